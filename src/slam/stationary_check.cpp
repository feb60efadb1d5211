/*
 * Reduces a batch of IMU samples to a mean and a population standard deviation per axis, then
 * holds the deviations against the limits. The tests run in the order count, gyro, accelerometer
 * and stop at the first failure, so a batch noisy in both sensors reports GyroNoisy. The means and
 * deviations stay filled in for a noisy batch.
 */
#include "slam/stationary_check.hpp"

#include <cmath>

namespace zavrin::slam {
namespace {

Eigen::Vector3d as_vector(const std::array<double, 3>& a) {
    return Eigen::Vector3d(a[0], a[1], a[2]);
}

// True unless every deviation is within the limit; NaN is never within.
bool exceeds(const Eigen::Vector3d& deviation, double limit) {
    for (int i = 0; i < 3; ++i) {
        if (!(deviation[i] <= limit)) {
            return true;
        }
    }
    return false;
}

}  // namespace

StationaryStats StationaryCheck::evaluate(std::span<const domain::ImuSample> samples) const {
    StationaryStats stats;
    stats.sample_count = samples.size();
    // The empty test stands apart because min_samples may be 0, and n below would then be a zero
    // divisor.
    if (samples.empty() || samples.size() < min_samples) {
        stats.failure = StationaryFailure::TooFewSamples;
        return stats;
    }
    const double n = static_cast<double>(samples.size());
    for (const domain::ImuSample& s : samples) {
        stats.gyro_mean += as_vector(s.gyro);
        stats.accel_mean += as_vector(s.accel);
    }
    stats.gyro_mean /= n;
    stats.accel_mean /= n;
    Eigen::Vector3d gyro_squares = Eigen::Vector3d::Zero();
    Eigen::Vector3d accel_squares = Eigen::Vector3d::Zero();
    // The deviations need the finished means, hence a second pass.
    for (const domain::ImuSample& s : samples) {
        gyro_squares += (as_vector(s.gyro) - stats.gyro_mean).cwiseAbs2();
        accel_squares += (as_vector(s.accel) - stats.accel_mean).cwiseAbs2();
    }
    stats.gyro_std = (gyro_squares / n).cwiseSqrt();
    stats.accel_std = (accel_squares / n).cwiseSqrt();
    if (exceeds(stats.gyro_std, max_gyro_std)) {
        stats.failure = StationaryFailure::GyroNoisy;
        return stats;
    }
    if (exceeds(stats.accel_std, max_accel_std)) {
        stats.failure = StationaryFailure::AccelNoisy;
        return stats;
    }
    stats.ok = true;
    return stats;
}

}  // namespace zavrin::slam
