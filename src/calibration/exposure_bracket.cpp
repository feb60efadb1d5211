/*
 * Collects averaged grey levels at a grid of pixels for a series of exposures, then solves them
 * into an inverse response table. The caller applies pending_exposure to the camera, passes frames
 * to add_frame and calls poll with its clock; these two act only while a step is pending. Finished
 * steps pile up in order, and their number picks the next exposure. Once set, a refusal ends the
 * bracket for good and becomes the message of solve_camera_response, which otherwise checks,
 * solves and smooths the complete set.
 */
#include "calibration/exposure_bracket.hpp"

#include "camera/camera_frame_codec.hpp"
#include "camera/photometric_model.hpp"
#include "platform/text_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zavrin::desktop {

namespace {

// build_grid divides by the count minus one, so a count of 1 would divide by zero.
std::int32_t grid_count(std::int32_t configured) {
    return std::max<std::int32_t>(configured, 2);
}

}  // namespace

std::optional<camera::LumaImage> decode_luma(const camera::CameraFrame& frame) {
    const std::optional<camera::CameraFrame> decoded = camera::decode_camera_frame(frame);
    if (!decoded) {
        return std::nullopt;
    }
    return camera::frame_to_luma(*decoded);
}

// Too short a list does not throw: the refusal makes pending_exposure return nothing, which turns
// add_frame and poll into no-ops.
ExposureBracket::ExposureBracket(BracketConfig config) : config_(std::move(config)) {
    if (config_.exposures_us.size() < 3) {
        refusal_ = "an exposure bracket needs at least three exposures";
    }
}

std::optional<std::int32_t> ExposureBracket::pending_exposure() const {
    if (!refusal_.empty() || steps_.size() >= config_.exposures_us.size()) {
        return std::nullopt;
    }
    // The number of finished steps is the index of the current one: after three of the default
    // steps this is 2000.
    return config_.exposures_us[steps_.size()];
}

// Spreads the points from 5% to 95% of each side, keeping them off the borders: two columns on a
// width of 101 land at x = 5 and 95. positions_, sums_ and the levels of each step share this
// row-by-row order.
void ExposureBracket::build_grid(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
    const std::int32_t rows = grid_count(config_.grid_rows);
    const std::int32_t columns = grid_count(config_.grid_columns);
    for (std::int32_t i = 0; i < rows; ++i) {
        for (std::int32_t j = 0; j < columns; ++j) {
            positions_.emplace_back((0.05 + 0.9 * j / (columns - 1)) * (width - 1),
                                    (0.05 + 0.9 * i / (rows - 1)) * (height - 1));
        }
    }
    sums_.assign(positions_.size(), 0.0);
}

void ExposureBracket::add_frame(const camera::CameraFrame& frame) {
    const std::optional<std::int32_t> pending = pending_exposure();
    if (!pending) {
        return;
    }
    const std::optional<camera::LumaImage> luma = decode_luma(frame);
    if (!luma || luma->width <= 0 || luma->height <= 0) {
        return;
    }
    // The first decodable frame fixes the size, even if its exposure is then rejected. Later
    // frames must match it, because the solve compares the same pixels across steps.
    if (positions_.empty()) {
        build_grid(luma->width, luma->height);
    } else if (luma->width != width_ || luma->height != height_) {
        refusal_ = "the camera resolution changed during the bracket";
        return;
    }
    const double requested = *pending * 1e-6;
    const double reported = frame.exposure_time_s;
    // An exposure reported as zero or less counts as unknown and lets the frame through.
    // Otherwise, with the default tolerance, a request of 1000 µs accepts about 850 to 1150 µs.
    if (reported > 0.0 && !(std::abs(reported - requested) <= config_.exposure_tolerance * requested)) {
        return;
    }
    // Set before the settling check, so discarded settling frames also hold off the stall timeout,
    // while frames at the wrong exposure do not.
    progressed_ = true;
    if (settled_ < config_.settle_frames) {
        ++settled_;
        return;
    }
    accumulate(*luma, reported);
    // With the defaults, six frames are discarded and four averaged, so a step closes on its tenth
    // accepted frame.
    if (averaged_ >= std::max<std::uint64_t>(config_.frames_per_exposure, 1)) {
        complete_step(requested);
    }
}

// Reads the pixel nearest each position; the grid margins keep the index inside the image.
// Reported exposures have their own count because some frames may carry none.
void ExposureBracket::accumulate(const camera::LumaImage& luma, double reported_exposure) {
    for (std::size_t k = 0; k < positions_.size(); ++k) {
        const long x = std::lround(positions_[k].first);
        const long y = std::lround(positions_[k].second);
        sums_[k] += luma.values[std::size_t(y) * std::size_t(luma.width) + std::size_t(x)];
    }
    if (reported_exposure > 0.0) {
        exposure_sum_ += reported_exposure;
        ++exposure_count_;
    }
    ++averaged_;
}

// Prefers the mean reported exposure and falls back on the request when no averaged frame reported
// one. A sum of 514 over four frames is 128.5 and is stored as 129.
void ExposureBracket::complete_step(double requested_exposure) {
    BracketStep step;
    step.exposure = exposure_count_ > 0 ? exposure_sum_ / double(exposure_count_) : requested_exposure;
    step.levels.reserve(sums_.size());
    for (const double sum : sums_) {
        const long level = std::lround(sum / double(averaged_));
        step.levels.push_back(std::uint8_t(std::clamp<long>(level, 0, 255)));
    }
    steps_.push_back(std::move(step));
    std::fill(sums_.begin(), sums_.end(), 0.0);
    // Makes the next step discard its own settling frames, since the exposure is about to change.
    settled_ = 0;
    averaged_ = 0;
    exposure_sum_ = 0.0;
    exposure_count_ = 0;
}

void ExposureBracket::poll(std::uint64_t now_ns) {
    const std::optional<std::int32_t> pending = pending_exposure();
    if (!pending) {
        return;
    }
    // Restarts the wait on the first call, after progress, or when the clock went backwards, where
    // the unsigned subtraction below would wrap to a huge wait. The wait thus runs from the poll
    // that noticed the progress, not from the frame.
    if (!waiting_since_ns_ || progressed_ || now_ns < *waiting_since_ns_) {
        waiting_since_ns_ = now_ns;
        progressed_ = false;
        return;
    }
    const double waited_s = double(now_ns - *waiting_since_ns_) * 1e-9;
    if (waited_s >= config_.stall_timeout_s) {
        refusal_ = "the camera did not reach the requested exposure of " +
                   platform::format_fixed(*pending * 1e-3, 2) + " ms within " +
                   platform::format_fixed(config_.stall_timeout_s, 1) +
                   " s; check that the camera accepts a manual exposure and record the bracket again";
    }
}

// Compares neighbours only, so a run of small falls passes and is left to make_non_decreasing.
// With top = 200 a fall of 4 is the limit; 100 to 95 is refused as 2.5%.
std::string response_fall_refusal(const std::array<double, 256>& table, double top) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double drop = table[i - 1] - table[i];
        if (drop > 0.02 * top) {
            return "the solved response falls at grey level " + std::to_string(i) + " by " +
                   platform::format_fixed(100.0 * drop / top, 6) +
                   "% of full scale; re-record the bracket without scene or lighting changes";
        }
    }
    return {};
}

void make_non_decreasing(std::array<double, 256>& table) {
    struct Block {
        double sum;
        std::size_t count;
        double mean() const { return sum / double(count); }
    };
    std::vector<Block> blocks;
    for (const double value : table) {
        blocks.push_back({value, 1});
        // Merging lowers the block's mean, which may put it below the block before, hence a loop.
        // For 1, 3, 2, 2 the 3 and 2 merge to 2.5, then take in the last 2, giving 1 and three
        // times 2.33.
        while (blocks.size() >= 2 && blocks[blocks.size() - 2].mean() > blocks.back().mean()) {
            blocks[blocks.size() - 2].sum += blocks.back().sum;
            blocks[blocks.size() - 2].count += blocks.back().count;
            blocks.pop_back();
        }
    }
    std::size_t level = 0;
    // The block counts add up to the table size, so each entry is rewritten exactly once.
    for (const Block& block : blocks) {
        for (std::size_t i = 0; i < block.count; ++i) {
            table[level++] = block.mean();
        }
    }
}

namespace {

// Leaves the ends of the range out of the coverage count and the residual; the solver still gets
// all levels.
bool counted_level(std::uint8_t level) {
    return level >= 2 && level <= 250;
}

std::uint64_t distinct_levels(const std::vector<BracketStep>& steps) {
    std::array<bool, 256> seen{};
    for (const BracketStep& step : steps) {
        for (const std::uint8_t level : step.levels) {
            seen[level] = seen[level] || counted_level(level);
        }
    }
    return std::uint64_t(std::count(seen.begin(), seen.end(), true));
}

void fill_residual(CameraResponseResult& result, const std::vector<BracketStep>& steps, double top) {
    const std::array<double, 256>& f = result.inverse_response;
    const std::size_t positions = steps.empty() ? 0 : steps.front().levels.size();
    double total = 0.0;
    for (std::size_t k = 0; k < positions; ++k) {
        double te = 0.0;
        double tt = 0.0;
        for (const BracketStep& step : steps) {
            if (counted_level(step.levels[k])) {
                te += step.exposure * f[step.levels[k]];
                tt += step.exposure * step.exposure;
            }
        }
        // No step gave this position a counted level, so there is nothing to fit and the division
        // would be by zero.
        if (!(tt > 0.0)) {
            continue;
        }
        const double irradiance = te / tt;
        for (const BracketStep& step : steps) {
            if (counted_level(step.levels[k])) {
                const double misfit = (irradiance * step.exposure - f[step.levels[k]]) / top;
                total += misfit * misfit;
                ++result.residual_samples;
            }
        }
    }
    result.residual = result.residual_samples > 0 ? std::sqrt(total / double(result.residual_samples)) : 0.0;
}

}  // namespace

// Each check returns with ok still false and its reason in `message`; ok is set only at the very
// end.
CameraResponseResult solve_camera_response(const ExposureBracket& bracket) {
    CameraResponseResult result;
    if (!bracket.refusal().empty()) {
        result.message = bracket.refusal();
        return result;
    }
    const std::vector<BracketStep>& steps = bracket.steps();
    if (steps.size() < bracket.config().exposures_us.size()) {
        result.message = "the bracket is not complete";
        return result;
    }
    result.grey_levels = distinct_levels(steps);
    if (result.grey_levels < bracket.config().min_grey_levels) {
        result.message = "the scene lacked dynamic range (" + std::to_string(result.grey_levels) +
                         " grey levels observed); include both shadow and bright areas";
        return result;
    }
    std::vector<camera::BracketSamples> samples;
    for (const BracketStep& step : steps) {
        samples.push_back({step.exposure, step.levels});
    }
    std::vector<camera::SamplePosition> positions;
    for (const auto& [x, y] : bracket.sample_positions()) {
        positions.push_back({x, y});
    }
    const std::optional<camera::PhotometricModel> model = camera::solve_inverse_response(
        samples, positions, std::uint32_t(bracket.width()), std::uint32_t(bracket.height()), {50, 0.05});
    if (!model) {
        result.message = "the response solve was singular for this bracket";
        return result;
    }
    result.inverse_response = model->inverse_response;
    // Read before the table is smoothed, so the fall check and the residual use the same scale.
    const double top = result.inverse_response[255];
    if (!(top > 0.0)) {
        result.message = "the solved response is degenerate";
        return result;
    }
    // Has to come before make_non_decreasing, which removes every fall and would leave this check
    // nothing to find.
    result.message = response_fall_refusal(result.inverse_response, top);
    if (!result.message.empty()) {
        return result;
    }
    make_non_decreasing(result.inverse_response);
    // Runs on the smoothed table, so the residual describes the curve that is returned.
    fill_residual(result, steps, top);
    result.ok = true;
    return result;
}

}  // namespace zavrin::desktop
