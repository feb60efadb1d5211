/*
 * addImu keeps a sliding window of samples and, during a quiet stretch, integrates acceleration
 * into a velocity of its own; observeScan opens and closes the stretch and compares that velocity
 * with the filter's.
 */
#include "mapping/imu_rest_check.hpp"

#include <vector>

namespace zavrin::desktop {

ImuRestCheck::ImuRestCheck(const slam::StationaryCheck& quiet) : quiet_(quiet) {}

void ImuRestCheck::addImu(const domain::ImuSample& sample, const slam::LioState& state) {
    if (!window_.empty()) {
        const std::uint64_t last = window_.back().device_time_ns;
        // Repeated or late samples are ignored, which also keeps the unsigned time differences
        // below from wrapping.
        if (sample.device_time_ns <= last) {
            return;
        }
        if (sample.device_time_ns - last > max_gap_ns) {
            reset();
        } else if (stretch_) {
            const Eigen::Vector3d reading(sample.accel[0], sample.accel[1], sample.accel[2]);
            // At rest the rotated, bias-free reading and gravity cancel, leaving about zero.
            const Eigen::Vector3d acceleration =
                state.rotation.toRotationMatrix() * (reading - state.accel_bias) + state.gravity;
            stretch_->imu_velocity +=
                acceleration * (static_cast<double>(sample.device_time_ns - last) * 1e-9);
        }
    }
    window_.push_back(sample);
    // Cannot empty the window, as the sample just added has age zero.
    while (sample.device_time_ns - window_.front().device_time_ns > window_ns) {
        window_.pop_front();
    }
}

bool ImuRestCheck::quiet() const {
    // Requires at least 0.9 s of samples, so a freshly reset window never counts as quiet.
    if (window_.empty() ||
        window_.back().device_time_ns - window_.front().device_time_ns < window_ns * 9 / 10) {
        return false;
    }
    const std::vector<domain::ImuSample> samples(window_.begin(), window_.end());
    return quiet_.evaluate(samples).ok;
}

std::optional<ImuDisagreement> ImuRestCheck::observeScan(const slam::LioState& state) {
    if (!quiet()) {
        stretch_.reset();
        disagreeing_scans_ = 0;
        return std::nullopt;
    }
    if (!stretch_) {
        // Seeded with the filter's own velocity, so the disagreement starts at zero.
        stretch_ = Stretch{state.time_ns, state.velocity};
        return std::nullopt;
    }
    ImuDisagreement found;
    found.quiet_seconds = state.time_ns > stretch_->start_ns
                              ? static_cast<double>(state.time_ns - stretch_->start_ns) * 1e-9
                              : 0.0;
    found.speed_mps = (state.velocity - stretch_->imu_velocity).norm();
    // After 10 quiet seconds the limit is 0.5 + 0.05 * 10 = 1.0 m/s.
    if (found.speed_mps <= allowed_speed_mps + allowed_growth_mps2 * found.quiet_seconds) {
        disagreeing_scans_ = 0;
        return std::nullopt;
    }
    // The fifth disagreeing scan in a row reports, and so does each one after it until the count
    // is cleared.
    if (++disagreeing_scans_ < persist_scans) {
        return std::nullopt;
    }
    return found;
}

void ImuRestCheck::reset() {
    window_.clear();
    stretch_.reset();
    disagreeing_scans_ = 0;
}

}  // namespace zavrin::desktop
