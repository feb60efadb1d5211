#pragma once

// The camera's response curve from an exposure bracket: a still scene seen at a series of fixed
// exposure times, a grid of pixels averaged over a few frames per step, then the inverse response
// solved, checked and made non-decreasing. Stepped by camera frames; no Qt, no threads.

#include "camera/camera_frame.hpp"
#include "camera/luma_image.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {

struct BracketConfig {
    std::vector<std::int32_t> exposures_us{250, 500, 1000, 2000, 4000, 8000, 16000, 32000};
    std::uint64_t settle_frames = 6;        // discarded at the start of every step
    std::uint64_t frames_per_exposure = 4;  // below 2 acts as 1
    std::int32_t grid_columns = 40;         // below 3 acts as 2
    std::int32_t grid_rows = 30;            // below 3 acts as 2
    double exposure_tolerance = 0.15;       // relative, reported against requested
    std::uint64_t min_grey_levels = 128;    // distinct levels among 2..250
    // A camera that ignores the requested exposure would leave the bracket waiting for ever.
    double stall_timeout_s = 5.0;
};

struct BracketStep {
    double exposure = 0.0;             // s
    std::vector<std::uint8_t> levels;  // one per sample position
};

class ExposureBracket {
public:
    explicit ExposureBracket(BracketConfig config);

    // Microseconds of the next step; nothing once refused or complete.
    std::optional<std::int32_t> pending_exposure() const;
    void add_frame(const camera::CameraFrame& frame);
    // now_ns is the caller's own steady clock, never a frame stamp: frames carry camera or
    // host-receive times that need not share its epoch. Refuses the bracket when no frame at the
    // requested exposure arrived for stall_timeout_s.
    void poll(std::uint64_t now_ns);

    const BracketConfig& config() const { return config_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const std::vector<std::pair<double, double>>& sample_positions() const { return positions_; }
    const std::vector<BracketStep>& steps() const { return steps_; }
    const std::string& refusal() const { return refusal_; }

private:
    void build_grid(std::int32_t width, std::int32_t height);
    void accumulate(const camera::LumaImage& luma, double reported_exposure);
    void complete_step(double requested_exposure);

    BracketConfig config_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<std::pair<double, double>> positions_;
    std::vector<BracketStep> steps_;
    std::vector<double> sums_;
    std::uint64_t settled_ = 0;
    std::uint64_t averaged_ = 0;
    double exposure_sum_ = 0.0;
    std::uint64_t exposure_count_ = 0;
    std::string refusal_;
    std::optional<std::uint64_t> waiting_since_ns_;
    bool progressed_ = false;
};

struct CameraResponseResult {
    bool ok = false;
    std::string message;
    std::array<double, 256> inverse_response{};
    double residual = 0.0;  // RMS misfit as a fraction of the top value
    std::uint64_t grey_levels = 0;
    std::uint64_t residual_samples = 0;
};

// Only reads the bracket, so a job may run it on a copy off the GUI thread.
CameraResponseResult solve_camera_response(const ExposureBracket& bracket);

std::optional<camera::LumaImage> decode_luma(const camera::CameraFrame& frame);

// Empty when no level falls below its predecessor by more than 2 % of `top`; else the refusal
// naming the first level that does.
std::string response_fall_refusal(const std::array<double, 256>& table, double top);

// The non-decreasing sequence closest in least squares (pooled adjacent violators).
void make_non_decreasing(std::array<double, 256>& table);

}  // namespace zavrin::desktop
