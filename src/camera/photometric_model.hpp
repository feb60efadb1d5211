#pragma once

// The camera's photometric model (inverse response and vignetting) and the solve that recovers
// the response curve from an exposure bracket.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::camera {

struct PhotometricModel {
    std::array<double, 256> inverse_response{};       // relative irradiance x exposure per grey level
    std::array<double, 3> vignetting{1.0, 0.0, 0.0};  // c0 + c1 r^2 + c2 r^4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double half_diagonal = 0.0;  // the radius that normalises r

    // Takes the table and the image size; vignetting back to (1, 0, 0).
    void init(const std::array<double, 256>& table, std::uint32_t image_width, std::uint32_t image_height);
    void set_vignetting(double c0, double c1, double c2);

    static PhotometricModel from_gamma(double power, std::uint32_t image_width, std::uint32_t image_height);
    static PhotometricModel linear(std::uint32_t image_width, std::uint32_t image_height);

    // Response-corrected irradiance of `grey` (its low eight bits) at pixel (u, v), divided by
    // the lens falloff there; the table value alone when there is no size or the falloff is at
    // most 1e-6.
    double irradiance(int grey, double u, double v) const;
};

// One frame of an exposure bracket: the grey levels at the same sample positions in every frame.
struct BracketSamples {
    double exposure = 0.0;  // proportional to the exposure time; its unit cancels out
    std::vector<std::uint8_t> values;
};

struct ResponseSolveOptions {
    std::int64_t iterations = 50;
    double smoothness = 0.05;  // weight of the first-difference penalty between grey levels
};

struct SamplePosition {
    double u = 0.0;
    double v = 0.0;
};

// Alternating least squares for g[grey] ~ exposure x irradiance, normalised so that the most
// frequent grey level maps to 1. Only the length of `positions` is used: every frame must carry
// that many values. Empty when the bracket is unusable or a solve step fails.
std::optional<PhotometricModel> solve_inverse_response(std::span<const BracketSamples> frames,
                                                       std::span<const SamplePosition> positions,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const ResponseSolveOptions& options);

// The two half-steps of the solve: the least-squares irradiance per position for a fixed
// response, and the response for fixed irradiances. Empty when a step has no unique answer.
std::optional<std::vector<double>> estimate_irradiance(const std::array<double, 256>& response,
                                                       std::span<const BracketSamples> frames,
                                                       std::size_t positions);
std::optional<std::array<double, 256>> update_inverse_response(std::span<const double> irradiance,
                                                               std::span<const BracketSamples> frames,
                                                               double smoothness);

}  // namespace zavrin::camera
