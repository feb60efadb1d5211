#pragma once

// Checks and the twelve-number text form of the rig's rigid transforms. A transform named
// a_from_b maps coordinates of frame b into frame a: p_a = R * p_b + t (metres).

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>
#include <string>
#include <string_view>

namespace zavrin::desktop {

using RigidTransform = Eigen::Isometry3d;

// Empty when the rotation is finite, orthonormal and right-handed; otherwise the label followed
// by the fault, finiteness tested first.
std::string check_rotation(const Eigen::Matrix3d& rotation, std::string_view label);

// Further from each other than two sensors on one rig can be.
inline constexpr double kMaxMountDistanceM = 5.0;
bool beyond_mount_distance(const Eigen::Vector3d& offset);

// Empty when the translation is finite and at most kMaxMountDistanceM long; otherwise the label followed by
// the fault, finiteness tested first.
std::string check_translation(const Eigen::Vector3d& translation, std::string_view label);

// Twelve numbers: the rotation row by row, then the translation. Absent when fewer than twelve
// read, when a thirteenth number follows, or when the transform fails the checks above.
std::optional<RigidTransform> parse_rigid_transform(std::string_view text);

// The twelve numbers with 17 significant digits, single blanks between them; reads back exactly.
std::string format_rigid_transform(const RigidTransform& transform);

// True when every element of the 4x4 matrix is within a relative tolerance of the identity:
// the squared differences add up to at most tolerance^2 * min(|M|^2, 4).
bool is_identity_within(const Eigen::Matrix4d& matrix, double relative_tolerance);

}  // namespace zavrin::desktop
