#include "cloud_tools/plane_outlier_tools.hpp"

#include "platform/parallel_work.hpp"
#include "spatial/plane_fit.hpp"
#include "spatial/point_kd_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace zavrin::desktop {

namespace {

constexpr double degrees_per_radian = 180.0 / 3.141592653589793;

double dot(const Vec3d& a, const Vec3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

Plane plane_through_points(const Vec3d& a, const Vec3d& b, const Vec3d& c) {
    const Vec3d u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3d v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3d n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(dot(n, n));
    Plane plane;
    if (!(length > 1e-9)) return plane;
    plane.normal = {n[0] / length, n[1] / length, n[2] / length};
    plane.offset = dot(plane.normal, a);
    plane.valid = true;
    return plane;
}

std::uint64_t count_plane_inliers(std::span<const Vec3d> points, const Plane& plane, double threshold,
                                  std::vector<std::uint8_t>& mask) {
    mask.resize(points.size());
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool inlier = threshold >= std::abs(dot(plane.normal, points[i]) - plane.offset);
        mask[i] = inlier ? 1 : 0;
        count += inlier ? 1 : 0;
    }
    return count;
}

PlaneFitResult fit_plane_ransac(std::span<const Vec3d> points, const PlaneFitOptions& options) {
    const std::uint64_t n = points.size();
    PlaneFitResult result;
    result.inlier_mask.assign(n, 0);
    if (n < std::max<std::uint64_t>(3, options.min_inliers)) return result;
    std::mt19937_64 generator(options.seed);
    std::uniform_int_distribution<std::uint64_t> pick(0, n - 1);
    std::uint64_t best_count = 0;
    std::vector<std::uint8_t> best_mask(n, 0), mask;
    for (std::uint64_t iteration = 0; iteration < options.iterations; ++iteration) {
        const std::uint64_t i = pick(generator);
        std::uint64_t j = pick(generator);
        std::uint64_t k = pick(generator);
        if (j == i) j = (j + 1) % n;
        if (k == i || k == j) k = (k + 2) % n;
        if (i == j || j == k || i == k) continue;
        const Plane plane = plane_through_points(points[i], points[j], points[k]);
        if (!plane.valid) continue;
        const std::uint64_t count = count_plane_inliers(points, plane, options.threshold, mask);
        if (count > best_count) {
            best_count = count;
            best_mask = mask;
        }
    }
    if (best_count < options.min_inliers || best_count == 0) return result;
    std::vector<Eigen::Vector3d> inliers;
    inliers.reserve(best_count);
    for (std::size_t p = 0; p < n; ++p) {
        if (best_mask[p]) inliers.emplace_back(points[p][0], points[p][1], points[p][2]);
    }
    slam::PlaneFitParams params;
    params.min_points = std::max<std::uint64_t>(3, options.min_inliers);
    params.max_eigen_ratio = 1.0;
    const auto fit = slam::fit_plane(inliers, params);
    if (!fit) return result;
    Eigen::Vector3d normal = fit->normal;
    if (normal.z() < 0) normal = -normal;
    result.ok = true;
    result.normal = {normal.x(), normal.y(), normal.z()};
    result.offset = normal.dot(fit->centroid);
    double sum_sq = 0.0;
    for (const Eigen::Vector3d& p : inliers) {
        const double d = normal.dot(p - fit->centroid);
        sum_sq += d * d;
    }
    result.rms = std::sqrt(sum_sq / static_cast<double>(inliers.size()));
    const double horizontal = std::sqrt(normal.x() * normal.x() + normal.y() * normal.y());
    result.dip = std::atan2(horizontal, normal.z()) * degrees_per_radian;
    result.dip_direction =
        horizontal > 1e-9
            ? std::fmod(std::atan2(normal.x(), normal.y()) * degrees_per_radian + 180.0 + 360.0, 360.0)
            : 0.0;
    result.inlier_mask = std::move(best_mask);
    result.inlier_count = best_count;
    return result;
}

namespace {

// A point's mean takes at most this many neighbours, whatever k the operator types, which bounds
// the work per point.
constexpr std::size_t max_outlier_neighbours = 31;

// Mean neighbour distances are counted in steps of radius / 2^31, so that their sums are exact
// integers: the statistics, and with them the flags, are the same whatever order the points
// come in and however the work is split.
constexpr double mean_steps_per_radius = 0x1p31;

// Points per parallel task, taken in the tree's order so that a task's queries stay close.
constexpr std::size_t outlier_task_points = 4096;

// A sum of squares too large for 64 bits.
struct WideSum {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    void add(std::uint64_t value) {
        low += value;
        if (low < value) ++high;
    }
    void add(const WideSum& other) {
        add(other.low);
        high += other.high;
    }
    double value() const { return static_cast<double>(high) * 0x1p64 + static_cast<double>(low); }
};

// The mean and spread of the points' mean neighbour distances, in steps.
struct MeanStatistics {
    std::uint64_t count = 0;
    std::uint64_t sum = 0;
    WideSum squares;

    void add(std::uint32_t steps) {
        ++count;
        sum += steps;
        squares.add(static_cast<std::uint64_t>(steps) * steps);
    }
    void add(const MeanStatistics& other) {
        count += other.count;
        sum += other.sum;
        squares.add(other.squares);
    }
    // The mean above which a point is an outlier: mu + n sigma x sigma.
    double limit(double n_sigma) const {
        const double n = static_cast<double>(count);
        const double mu = static_cast<double>(sum) / n;
        const double sigma = std::sqrt(std::max(0.0, squares.value() / n - mu * mu));
        return mu + n_sigma * sigma;
    }
};

// A point's mean distance to its k nearest neighbours within the radius, in steps of
// mean_steps_per_radius. A neighbour missing within the radius counts as at the radius, the least
// it can be: a point with few neighbours is as far from the rest as they allow, and one with none
// at all has the largest mean there is.
struct NeighbourMean {
    std::uint32_t steps = 0;
    bool isolated = false;
};

NeighbourMean mean_neighbour_distance(const slam::PointKdTree& tree, const Eigen::Vector3d& point,
                                      double radius, std::span<double> squared) {
    const std::size_t found = tree.neighbourDistances(point, radius, squared);
    double sum = static_cast<double>(squared.size() - found) * radius;
    for (std::size_t j = 0; j < found; ++j) sum += std::sqrt(squared[j]);
    const double mean = std::min(sum / static_cast<double>(squared.size()), radius);
    return {static_cast<std::uint32_t>(std::llround(mean / radius * mean_steps_per_radius)), found == 0};
}

}  // namespace

std::vector<std::uint8_t> outlier_mask(std::span<const Vec3d> points, const OutlierOptions& options) {
    std::vector<std::uint8_t> mask(points.size(), 0);
    const double radius = options.radius;
    if (points.empty() || options.k == 0 || !(radius > 0.0) || !std::isfinite(radius)) return mask;
    // Every point's neighbours come from all points, so no point's mean depends on which others
    // happened to come first. Points without a place (a non-finite coordinate) are not in the
    // tree and keep no mean.
    const slam::PointKdTree tree(points);
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(options.k, max_outlier_neighbours));
    constexpr std::uint32_t no_mean = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> steps(points.size(), no_mean);
    std::vector<MeanStatistics> task_statistics((tree.size() + outlier_task_points - 1) /
                                                outlier_task_points);
    platform::parallel_each(task_statistics.size(), [&](std::size_t task) {
        std::array<double, max_outlier_neighbours> squared{};
        const std::size_t end = std::min(tree.size(), (task + 1) * outlier_task_points);
        for (std::size_t i = task * outlier_task_points; i < end; ++i) {
            const NeighbourMean mean =
                mean_neighbour_distance(tree, tree.point(i), radius, std::span(squared).first(k));
            const std::uint32_t at = tree.inputIndex(i);
            steps[at] = mean.steps;
            // A point with no neighbour inside the radius is an outlier outright.
            if (mean.isolated) mask[at] = 1;
            task_statistics[task].add(mean.steps);
        }
    });
    MeanStatistics statistics;
    for (const MeanStatistics& part : task_statistics) statistics.add(part);
    if (statistics.count == 0) return mask;
    const double limit = statistics.limit(options.n_sigma);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (steps[i] != no_mean && static_cast<double>(steps[i]) > limit) mask[i] = 1;
    }
    return mask;
}

}  // namespace zavrin::desktop
