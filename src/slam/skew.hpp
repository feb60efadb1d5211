#pragma once

#include <Eigen/Core>

namespace zavrin::slam {

// [a]x, the matrix with [a]x b = a x b.
Eigen::Matrix3d skew(const Eigen::Vector3d& a);

}  // namespace zavrin::slam
