#pragma once

#include "domain/decoded_packet.hpp"
#include "slam/lio_state.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::slam {

// The state of a time-ascending history at time t: the record at t, or the attitude, velocity
// and position blended between the two records around t. Biases, gravity, extrinsic, gain and
// time offset are those of the earlier record. Nothing outside [first, last].
std::optional<LioState> interpolate_state(std::span<const LioState> history, std::uint64_t t);

// Moves every point, each at its own time, into the IMU frame at t_ref. lidar_to_imu maps the
// LiDAR frame into the IMU frame. Fails as a whole (nothing) when any point, or t_ref, lies
// outside the history; otherwise the output has the input's order and count, with every field
// other than x, y, z copied through.
std::optional<std::vector<domain::DecodedPoint>> deskew_scan(std::span<const domain::DecodedPoint> points,
                                                             std::span<const LioState> history,
                                                             std::uint64_t t_ref,
                                                             const Eigen::Matrix4d& lidar_to_imu);

// Rigid inverse (transposed rotation, -R^T t) of a 4 x 4 transform.
Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& transform);

}  // namespace zavrin::slam
