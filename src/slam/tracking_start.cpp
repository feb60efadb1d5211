#include "slam/tracking_start.hpp"

#include "slam/levelling.hpp"
#include "slam/stationary_check.hpp"

namespace zavrin::slam {
namespace {

// The largest rate a gyro can read at rest from its own bias (rad/s, about 3 deg/s, well above
// what the rig's gyro drifts by). A steady turn reads as quiet as rest, so a quiet window whose
// mean rate is above this is the rig turning: taken for a bias it would cancel the turn.
constexpr double kLargestGyroBias = 0.05;

}  // namespace

TrackingStartWindow::TrackingStartWindow(const TrackingStartParams& params) : params_(params) {}

std::optional<TrackingStart> TrackingStartWindow::add(const domain::ImuSample& sample) {
    imu_buffer.push_back(sample);
    ++imu_samples_seen;
    const std::size_t limit = params_.imu_buffer_limit;
    if (imu_buffer.size() > limit) {
        imu_buffer.erase(imu_buffer.begin(), imu_buffer.end() - static_cast<std::ptrdiff_t>(limit));
    }
    return tryInitialise();
}

std::optional<TrackingStart> TrackingStartWindow::tryInitialise() {
    if (imu_buffer.empty()) {
        return std::nullopt;
    }
    const StationaryCheck detector{params_.stationary_min_samples, params_.stationary_max_gyro_std,
                                   params_.stationary_max_accel_std};
    StationaryStats window = detector.evaluate(imu_buffer);
    if (window.ok && !(window.gyro_mean.norm() <= kLargestGyroBias)) {
        window.ok = false;
        window.failure = StationaryFailure::GyroNoisy;
    }
    TrackingStart start;
    Eigen::Vector3d a = window.accel_mean;
    if (window.ok) {
        start.mode = StartMode::StationaryWindow;
        start.state.gyro_bias = window.gyro_mean;
        const double n = a.norm();
        if (n > 0.0) {
            const double s = domain::kGravityMps2 / n;
            if (s > 0.95 && s < 1.05) {
                start.accel_scale = s;
                a *= s;
            }
        }
    } else if (window.failure == StationaryFailure::TooFewSamples) {
        return std::nullopt;
    } else {
        if (imu_samples_seen < params_.moving_start_samples) {
            imu_buffer.clear();
            return std::nullopt;
        }
        start.mode = StartMode::MovingWindow;
        if (a.norm() > 1.0) {
            a = domain::kGravityMps2 * a / a.norm();
        }
    }
    const std::optional<Eigen::Quaterniond> levelling = rotation_to_vertical(a);
    if (!levelling) {
        imu_buffer.clear();
        return std::nullopt;
    }
    Eigen::Quaterniond q0 = params_.start_orientation * *levelling;
    if (q0.squaredNorm() > 0.0) {
        q0.normalize();
    }
    start.state.rotation = q0;
    start.state.time_ns = imu_buffer.back().device_time_ns;
    imu_buffer.clear();
    return start;
}

}  // namespace zavrin::slam
