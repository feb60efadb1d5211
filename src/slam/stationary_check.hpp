#pragma once

#include "domain/decoded_packet.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>

namespace zavrin::slam {

enum class StationaryFailure : std::uint8_t {
    None = 0,
    TooFewSamples = 1,
    GyroNoisy = 2,
    AccelNoisy = 3,
};

struct StationaryStats {
    bool ok = false;
    StationaryFailure failure = StationaryFailure::None;
    Eigen::Vector3d gyro_mean = Eigen::Vector3d::Zero();   // rad/s
    Eigen::Vector3d accel_mean = Eigen::Vector3d::Zero();  // m/s^2
    Eigen::Vector3d gyro_std = Eigen::Vector3d::Zero();    // rad/s, population
    Eigen::Vector3d accel_std = Eigen::Vector3d::Zero();   // m/s^2, population
    std::uint64_t sample_count = 0;
};

// Decides whether a batch of IMU samples was taken while the rig stood still.
struct StationaryCheck {
    std::uint64_t min_samples = 0;
    double max_gyro_std = 0.0;   // rad/s, per axis
    double max_accel_std = 0.0;  // m/s^2, per axis

    // An empty batch is always TooFewSamples. A deviation that is not a number (a NaN or
    // infinite reading) counts as noisy, so such a batch never passes.
    StationaryStats evaluate(std::span<const domain::ImuSample> samples) const;
};

}  // namespace zavrin::slam
