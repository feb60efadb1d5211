#include "cloud_tools/plane_outlier_tools.hpp"

#include "spatial/plane_fit.hpp"
#include "spatial/voxel_map.hpp"

#include <algorithm>
#include <cmath>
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

std::vector<std::uint8_t> outlier_mask(std::span<const Vec3d> points, const OutlierOptions& options) {
    std::vector<std::uint8_t> mask(points.size(), 0);
    if (points.empty() || options.k == 0) return mask;
    slam::VoxelMap map(std::max(options.radius, 0.05), 20);
    std::vector<Eigen::Vector3d> positions;
    positions.reserve(points.size());
    for (const Vec3d& p : points) positions.emplace_back(p[0], p[1], p[2]);
    map.insertAll(positions);
    const std::uint64_t wanted = std::min<std::uint64_t>(options.k <= 32 ? options.k + 1 : 33, 32);
    std::vector<Eigen::Vector3d> found(32);
    std::vector<double> means(points.size(), -1.0);
    double sum = 0.0, sum_sq = 0.0;
    std::uint64_t with_mean = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t got = map.neighbours(positions[i], wanted, options.radius, found);
        double distance_sum = 0.0;
        std::uint64_t counted = 0;
        for (std::uint64_t j = 0; j < got; ++j) {
            const double d = (found[j] - positions[i]).norm();
            if (d > 0.0) {
                distance_sum += d;
                ++counted;
            }
        }
        if (counted == 0) continue;
        means[i] = distance_sum / static_cast<double>(counted);
        sum += means[i];
        sum_sq += means[i] * means[i];
        ++with_mean;
    }
    if (with_mean == 0) return mask;
    const double mu = sum / static_cast<double>(with_mean);
    const double sigma = std::sqrt(std::max(0.0, sum_sq / static_cast<double>(with_mean) - mu * mu));
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (means[i] >= 0.0 && means[i] > mu + options.n_sigma * sigma) mask[i] = 1;
    }
    return mask;
}

}  // namespace zavrin::desktop
