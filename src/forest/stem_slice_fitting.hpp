#pragma once

// The stem cross-sections of one height slice: the slice's points are clustered in plan view and
// a circle is fitted to every cluster that may be a trunk (random three-point circles scored by
// their inliers, then two Gauss-Newton refinements). The draws come from a generator seeded from
// the slice index alone, so results do not depend on how the slices are spread over threads.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace zavrin::forest {

struct SliceCircle {
    double x_m = 0.0;
    double y_m = 0.0;
    double radius_m = 0.0;
    double fit_rms_m = 0.0;
    double angular_coverage_deg = 0.0;
    std::int32_t point_count = 0;
};

struct Circle2d {
    double x_m = 0.0;
    double y_m = 0.0;
    double radius_m = 0.0;
};

using Point2d = Eigen::Vector2d;

// The seed of the generator of slice `index`: (12345 + index * 2654435761) mod 2^32.
std::uint32_t slice_seed(std::size_t index);

// (x, y) of the points of the slice bottom_m <= height < top_m, in input order, that stand on
// an upright surface: the cloud around them reaches well above and below them within a few
// centimetres in plan view. Points on branches and needles are left out.
std::vector<Point2d> upright_slice_points(std::span<const Eigen::Vector3d> points,
                                          std::span<const double> heights, double bottom_m, double top_m);

// (x, y) of every point of the slice bottom_m <= height < top_m, in input order.
std::vector<Point2d> slice_points(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                                  double bottom_m, double top_m);

// The circles of the slice's upright points, cluster by cluster.
std::vector<SliceCircle> fit_slice_circles(std::span<const Eigen::Vector3d> points,
                                           std::span<const double> heights, double bottom_m, double top_m,
                                           const StemConfig& config, std::mt19937& generator);

// The circles of the given slice points, cluster by cluster.
std::vector<SliceCircle> fit_circles(std::span<const Point2d> slice, const StemConfig& config,
                                     std::mt19937& generator);

// Clusters in the order of their lowest point index; each lists its points in the order they
// left the search stack (that order decides which points the random draws pick).
std::vector<std::vector<std::size_t>> cluster_points_2d(std::span<const Point2d> points,
                                                        double link_distance_m);

std::optional<SliceCircle> fit_stem_circle(std::span<const Point2d> points, const StemConfig& config,
                                           std::mt19937& generator);

Circle2d fit_circle_algebraic(std::span<const Point2d> points);
Circle2d refine_circle(std::span<const Point2d> points, Circle2d start, std::int32_t max_iterations);
bool circle_through_points(const Point2d& p1, const Point2d& p2, const Point2d& p3, Circle2d& out);
double circle_rms(std::span<const Point2d> points, const Circle2d& circle);
double circle_angular_coverage(std::span<const Point2d> points, const Circle2d& circle);
// An index uniformly distributed in 0 .. n - 1 (n >= 1), by Lemire's nearly divisionless method.
std::uint64_t uniform_index(std::mt19937& generator, std::uint64_t n);

}  // namespace zavrin::forest
