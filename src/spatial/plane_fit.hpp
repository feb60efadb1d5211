#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <span>

namespace zavrin::slam {

// A local plane fitted to a set of points.
struct PlaneFit {
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();    // unit; sign as the eigen-solver gives it
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();  // mean of the points
    double normal_variance = 0.0;                        // m^2, smallest covariance eigenvalue, >= 0
    double eigen_ratio = 0.0;                            // smallest / middle eigenvalue; 0 = perfectly flat
    std::uint64_t point_count = 0;
};

struct PlaneFitParams {
    std::uint64_t min_points = 5;
    double max_eigen_ratio = 0.05;
    // Smallest share of the largest spread that the middle one must reach (0 = no check).
    // Points along one scan line fit infinitely many planes about that line; whenever their
    // noise is anisotropic (range noise across a wall, almost none within it) they still pass
    // the flatness test, and the "plane" then takes an arbitrary orientation about the line.
    double min_spread_ratio = 0.0;
};

// The middle-to-largest spread share that local-surface fits of LiDAR points ask for.
inline constexpr double kScanLineSpreadRatio = 0.1;

// Plane from a mean and a population covariance; nothing for too few points, a line or a
// single spot, a blob that is not flat enough, a strip narrower than min_spread_ratio asks, or
// a non-finite input.
std::optional<PlaneFit> fit_plane_from_moments(const Eigen::Vector3d& centroid,
                                               const Eigen::Matrix3d& covariance, std::uint64_t point_count,
                                               const PlaneFitParams& params);

// Two-pass mean and population covariance of the points, then fit_plane_from_moments.
std::optional<PlaneFit> fit_plane(std::span<const Eigen::Vector3d> points, const PlaneFitParams& params);

}  // namespace zavrin::slam
