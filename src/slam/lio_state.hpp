#pragma once

#include "domain/decoded_packet.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace zavrin::slam {

using Vector3d = Eigen::Vector3d;
using Vector25d = Eigen::Matrix<double, 25, 1>;
using Matrix25d = Eigen::Matrix<double, 25, 25>;

// Offsets of the blocks of the 25-dimensional error state. Every covariance, Jacobian row and
// information matrix of the odometry and the loop closure uses this order.
namespace error_index {
inline constexpr int kPosition = 0;
inline constexpr int kVelocity = 3;
inline constexpr int kRotation = 6;
inline constexpr int kGyroBias = 9;
inline constexpr int kAccelBias = 12;
inline constexpr int kGravity = 15;  // two sphere coordinates
inline constexpr int kExtrinsicRotation = 17;
inline constexpr int kExtrinsicTranslation = 20;
inline constexpr int kLogGain = 23;
inline constexpr int kTimeOffset = 24;
inline constexpr int kSize = 25;
}  // namespace error_index

// Nominal state of the rig. Quaternions are stored x, y, z, w and perturbed on the right.
struct LioState {
    Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();  // body (IMU) to world
    Vector3d velocity = Vector3d::Zero();                          // m/s, world
    Vector3d position = Vector3d::Zero();                          // m, world
    Vector3d gyro_bias = Vector3d::Zero();                         // rad/s
    Vector3d accel_bias = Vector3d::Zero();                        // m/s^2
    Vector3d gravity = Vector3d(0.0, 0.0, -domain::kGravityMps2);  // m/s^2, world
    Eigen::Quaterniond imu_from_lidar_rotation = Eigen::Quaterniond::Identity();
    Vector3d imu_from_lidar_translation = Vector3d::Zero();  // m
    double photometric_gain = 1.0;                           // strictly positive
    double camera_time_offset = 0.0;                         // s
    std::uint64_t time_ns = 0;                               // sensor device clock
};

// Rotation vector (angle times axis, rad) to quaternion.
Eigen::Quaterniond so3_exp(const Vector3d& rotation_vector);
// Quaternion to rotation vector with the angle in [0, pi].
Vector3d so3_log(const Eigen::Quaterniond& q);

// Columns b1, b2 spanning the plane perpendicular to x.
Eigen::Matrix<double, 3, 2> s2_tangent_basis(const Vector3d& x);
// Moves x on its sphere by the tangent coordinates d; keeps the length of x.
Vector3d s2_boxplus(const Vector3d& x, const Eigen::Vector2d& d);
// Tangent coordinates of the direction of x seen from the reference y.
Eigen::Vector2d s2_boxminus(const Vector3d& x, const Vector3d& y);

// x becomes x [+] d; time_ns is untouched.
void boxplus(LioState& x, const Vector25d& d);
// The d with b [+] d = a.
Vector25d boxminus(const LioState& a, const LioState& b);

// World-from-body rigid transform of the state's attitude and position.
Eigen::Matrix4d state_pose(const LioState& state);

}  // namespace zavrin::slam
