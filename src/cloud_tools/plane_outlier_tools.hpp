#pragma once

#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

struct PlaneFitOptions {
    double threshold = 0.05;
    std::uint64_t iterations = 2000;
    std::uint64_t min_inliers = 3;
    std::uint64_t seed = 42;
};

struct PlaneFitResult {
    bool ok = false;
    Vec3d normal{0, 0, 1};
    double offset = 0.0;
    double rms = 0.0;
    double dip = 0.0;
    double dip_direction = 0.0;
    std::vector<std::uint8_t> inlier_mask;
    std::uint64_t inlier_count = 0;
};

struct OutlierOptions {
    std::uint64_t k = 16;
    double n_sigma = 2.0;
    double radius = 1.0;
};

struct Plane {
    Vec3d normal{0, 0, 1};
    double offset = 0.0;
    bool valid = false;
};

Plane plane_through_points(const Vec3d& a, const Vec3d& b, const Vec3d& c);
std::uint64_t count_plane_inliers(std::span<const Vec3d> points, const Plane& plane, double threshold,
                                  std::vector<std::uint8_t>& mask);

// Dominant plane by random sampling and a least-squares refit of the best sample's inliers.
PlaneFitResult fit_plane_ransac(std::span<const Vec3d> points, const PlaneFitOptions& options);

// 1 for points whose mean distance to their k nearest neighbours within the radius is unusually
// large, and for points with no neighbour within the radius at all.
std::vector<std::uint8_t> outlier_mask(std::span<const Vec3d> points, const OutlierOptions& options);

}  // namespace zavrin::desktop
