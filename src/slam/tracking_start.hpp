#pragma once

#include "domain/decoded_packet.hpp"
#include "slam/lio_state.hpp"

#include <Eigen/Geometry>

#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::slam {

// How the odometry started: not yet, from a window of IMU samples taken at rest, or from one
// taken in motion because no still window came in time.
enum class StartMode : std::uint8_t {
    None = 0,
    StationaryWindow = 1,
    MovingWindow = 2,
};

struct TrackingStartParams {
    std::uint64_t stationary_min_samples = 200;
    double stationary_max_gyro_std = 0.02;  // rad/s, per axis
    double stationary_max_accel_std = 0.5;  // m/s^2, per axis
    std::uint64_t imu_buffer_limit = 400;   // newest samples kept while waiting
    std::uint64_t moving_start_samples = 600;
    Eigen::Quaterniond start_orientation = Eigen::Quaterniond::Identity();  // put before the levelling
};

// The odometry's first state and how it was found.
struct TrackingStart {
    LioState state;
    StartMode mode = StartMode::None;
    double accel_scale = 1.0;  // applies to every specific-force reading from now on
};

// Buffers IMU samples until they allow the odometry to start. A still window gives the gyro
// bias, and an accelerometer scale when its mean force lies within 5 % of gravity; without a
// still window the odometry starts in motion once enough samples have come, with no bias. The
// mean force levels the first orientation either way.
class TrackingStartWindow {
public:
    explicit TrackingStartWindow(const TrackingStartParams& params);

    // Buffers the sample; the start when the buffer now allows one (the buffer is then empty).
    // The buffered samples are not handed on to the filter.
    std::optional<TrackingStart> add(const domain::ImuSample& sample);
    std::size_t size() const { return imu_buffer.size(); }

private:
    std::optional<TrackingStart> tryInitialise();

    TrackingStartParams params_;
    std::vector<domain::ImuSample> imu_buffer;
    std::uint64_t imu_samples_seen = 0;
};

}  // namespace zavrin::slam
