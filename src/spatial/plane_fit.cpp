/*
 * Fits a plane by eigen-decomposition of a covariance, taking the axis of least spread as normal;
 * point lists are first reduced to mean and covariance, so they pass the same tests as ready-made
 * moments.
 */
#include "spatial/plane_fit.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>

namespace zavrin::slam {

std::optional<PlaneFit> fit_plane_from_moments(const Eigen::Vector3d& centroid,
                                               const Eigen::Matrix3d& covariance, std::uint64_t point_count,
                                               const PlaneFitParams& params) {
    if (point_count < params.min_points) {
        return std::nullopt;
    }
    if (!covariance.allFinite() || !centroid.allFinite()) {
        return std::nullopt;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
    if (solver.info() != Eigen::Success) {
        return std::nullopt;
    }
    const Eigen::Vector3d& lambda = solver.eigenvalues();
    // Eigenvalues come in ascending order. The absolute floor rejects a line or a spot and keeps
    // the division below away from zero. With min_spread_ratio 0.1, values 0.0001, 0.05 and 1.0
    // fail, since 0.05 < 0.1.
    if (lambda[1] < 1e-12 || lambda[1] < params.min_spread_ratio * lambda[2]) {
        return std::nullopt;
    }
    const double ratio = lambda[0] / lambda[1];
    if (ratio > params.max_eigen_ratio) {
        return std::nullopt;
    }
    Eigen::Vector3d normal = solver.eigenvectors().col(0);
    const double length = normal.norm();
    if (length > 0.0) {
        normal /= length;
    }
    // Rounding can leave the smallest eigenvalue of a flat set slightly negative, hence the clamp
    // for the variance.
    return PlaneFit{normal, centroid, std::max(0.0, lambda[0]), ratio, point_count};
}

std::optional<PlaneFit> fit_plane(std::span<const Eigen::Vector3d> points, const PlaneFitParams& params) {
    if (points.empty()) {
        return std::nullopt;
    }
    const double n = static_cast<double>(points.size());
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : points) {
        mean += p;
    }
    // Subtracting the mean before forming products keeps precision for points far from the origin.
    mean /= n;
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (const Eigen::Vector3d& p : points) {
        const Eigen::Vector3d d = p - mean;
        covariance += d * d.transpose();
    }
    covariance /= n;
    return fit_plane_from_moments(mean, covariance, points.size(), params);
}

}  // namespace zavrin::slam
