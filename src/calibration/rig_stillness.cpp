#include "calibration/rig_stillness.hpp"

#include "platform/text_numbers.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kMaxSampleGapS = 0.5;

Eigen::Vector3d gyro_of(const domain::ImuSample& s) {
    return {s.gyro[0], s.gyro[1], s.gyro[2]};
}

Eigen::Vector3d accel_of(const domain::ImuSample& s) {
    return {s.accel[0], s.accel[1], s.accel[2]};
}

// Integrates the bias-free rate, keeping the peak rate and the largest rotation from the start.
void integrate_rotation(std::span<const domain::ImuSample> imu, const Eigen::Vector3d& bias,
                        StillnessReport& report) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    double peak_rate = 0.0;
    double largest_rotation = 0.0;
    for (std::size_t k = 1; k < imu.size(); ++k) {
        const double dt =
            (static_cast<double>(imu[k].device_time_ns) - static_cast<double>(imu[k - 1].device_time_ns)) *
            1e-9;
        if (!(dt > 0.0) || dt > kMaxSampleGapS) continue;
        const Eigen::Vector3d w = gyro_of(imu[k]) - bias;
        peak_rate = std::max(peak_rate, w.norm());
        const Eigen::Vector3d theta = w * dt;
        const double angle = theta.norm();
        if (angle > 1e-12) {
            const Eigen::Vector3d axis = theta / angle;
            const Eigen::Quaterniond step(std::cos(angle / 2), axis.x() * std::sin(angle / 2),
                                          axis.y() * std::sin(angle / 2), axis.z() * std::sin(angle / 2));
            q = (q * step).normalized();
        }
        const double rotation = 2.0 * std::asin(std::clamp(q.vec().norm(), -1.0, 1.0));
        largest_rotation = std::max(largest_rotation, rotation);
    }
    report.peak_rate_deg_s = peak_rate * kDegreesPerRadian;
    report.rotation_deg = largest_rotation * kDegreesPerRadian;
}

// Mean acceleration direction of each eighth of the capture; eighths without any are left out.
std::vector<Eigen::Vector3d> gravity_directions(std::span<const domain::ImuSample> imu) {
    std::vector<Eigen::Vector3d> directions;
    const std::size_t group = imu.size() / 8;
    for (std::size_t g = 0; g < 8 && group > 0; ++g) {
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        for (std::size_t k = g * group; k < (g + 1) * group; ++k) sum += accel_of(imu[k]);
        const Eigen::Vector3d mean = sum / static_cast<double>(group);
        if (mean.norm() >= 1e-6) directions.push_back(mean.normalized());
    }
    return directions;
}

double largest_angle_deg(const std::vector<Eigen::Vector3d>& directions) {
    double largest = 0.0;
    for (std::size_t a = 0; a < directions.size(); ++a)
        for (std::size_t b = a + 1; b < directions.size(); ++b)
            largest = std::max(largest, std::acos(std::clamp(directions[a].dot(directions[b]), -1.0, 1.0)));
    return largest * kDegreesPerRadian;
}

// A limit holds only for a finite figure: a NaN from a corrupt sample must not read as still.
bool exceeds(double value, double limit) {
    return !std::isfinite(value) || !(value <= limit);
}

std::string first_exceeded_limit(const StillnessReport& r, const CalibrationCaptureConfig& c) {
    using platform::format_fixed;
    if (exceeds(r.gyro_bias_deg_s, c.max_gyro_bias_deg_s))
        return "the rig turned steadily at " + format_fixed(r.gyro_bias_deg_s, 2) +
               " degrees per second throughout this capture, which is too fast to be the gyro's own offset "
               "-- "
               "set the rig down on something that does not move and record again";
    if (exceeds(r.peak_rate_deg_s, c.max_rate_deg_s))
        return "the rig was knocked during this capture -- it turned at up to " +
               format_fixed(r.peak_rate_deg_s, 1) +
               " degrees per second. Set it down where nothing can touch it and record again";
    if (exceeds(r.rotation_deg, c.max_rotation_deg))
        return "the rig rotated " + format_fixed(r.rotation_deg, 1) + " degrees during this capture (limit " +
               format_fixed(c.max_rotation_deg, 1) + ", after removing " +
               format_fixed(r.gyro_bias_deg_s, 2) +
               " deg/s of gyro bias) -- rest it on a table or tripod and record again without touching it";
    if (exceeds(r.lean_deg, c.max_lean_deg))
        return "the rig leaned " + format_fixed(r.lean_deg, 1) + " degrees during this capture (limit " +
               format_fixed(c.max_lean_deg, 1) +
               ") -- rest it on a table or tripod and record again without touching it";
    return {};
}

}  // namespace

StillnessReport check_rig_stillness(std::span<const domain::ImuSample> imu,
                                    const CalibrationCaptureConfig& config) {
    StillnessReport report;
    if (imu.size() <= 7) {
        report.message =
            "this capture has no usable IMU, so there is no way to tell whether the rig was still -- record "
            "the "
            "calibration capture with the LiDAR attached";
        return report;
    }
    Eigen::Vector3d bias = Eigen::Vector3d::Zero();
    for (const auto& sample : imu) bias += gyro_of(sample);
    bias /= static_cast<double>(imu.size());
    report.gyro_bias_deg_s = bias.norm() * kDegreesPerRadian;
    integrate_rotation(imu, bias, report);
    const auto directions = gravity_directions(imu);
    if (directions.size() < 2) {
        report.message =
            "this capture's IMU reports no acceleration at all, so the rig's attitude cannot be checked -- "
            "record "
            "the calibration capture with the LiDAR attached";
        return report;
    }
    report.lean_deg = largest_angle_deg(directions);
    report.message = first_exceeded_limit(report, config);
    report.still = report.message.empty();
    return report;
}

}  // namespace zavrin::desktop
