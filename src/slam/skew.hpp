#pragma once

#include <Eigen/Core>

namespace zavrin::slam {

// [a]x, the matrix with [a]x b = a x b.
inline Eigen::Matrix3d skew(const Eigen::Vector3d& a) {
    Eigen::Matrix3d m;
    m << 0.0, -a.z(), a.y(), a.z(), 0.0, -a.x(), -a.y(), a.x(), 0.0;
    return m;
}

}  // namespace zavrin::slam
