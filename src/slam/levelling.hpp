#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>

namespace zavrin::slam {

// The shortest-arc rotation that turns the direction of v (the specific force measured at
// rest, pointing away from the ground) onto +z. Nothing when |v| < 1e-6 or v is not finite.
std::optional<Eigen::Quaterniond> rotation_to_vertical(const Eigen::Vector3d& v);

}  // namespace zavrin::slam
