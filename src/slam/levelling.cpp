/*
 * Builds the quaternion in half-angle form: with c the cosine between v and +z, s / 2 is the
 * cosine of half the turn and the cross product over s its vector part.
 */
#include "slam/levelling.hpp"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace zavrin::slam {

std::optional<Eigen::Quaterniond> rotation_to_vertical(const Eigen::Vector3d& v) {
    const double n = v.norm();
    // Written as a negated comparison so that a NaN norm is refused too.
    if (!(n >= 1e-6) || !std::isfinite(n)) {
        return std::nullopt;
    }
    const Eigen::Vector3d a = v / n;
    const Eigen::Vector3d b = Eigen::Vector3d::UnitZ();
    double c = a.dot(b);
    // Near c = -1 both s and the cross product vanish, so their quotient is useless there.
    if (c >= -1.0 + 1e-12) {
        const Eigen::Vector3d axis = a.cross(b);
        const double s = std::sqrt((1.0 + c) * 2.0);
        const Eigen::Vector3d vec = axis / s;
        return Eigen::Quaterniond(s / 2.0, vec.x(), vec.y(), vec.z());
    }
    // a points straight down: a half turn about any horizontal axis perpendicular to a.
    c = std::max(c, -1.0);
    Eigen::Matrix<double, 2, 3> rows;
    rows.row(0) = a.transpose();
    rows.row(1) = b.transpose();
    // The full V is needed: its third column spans the null space of the two rows.
    const Eigen::JacobiSVD<Eigen::Matrix<double, 2, 3>> svd(rows, Eigen::ComputeFullV);
    const Eigen::Vector3d w = svd.matrixV().col(2);
    const double half = (1.0 + c) / 2.0;
    const Eigen::Vector3d vec = w * std::sqrt(1.0 - half);
    return Eigen::Quaterniond(std::sqrt(half), vec.x(), vec.y(), vec.z());
}

}  // namespace zavrin::slam
