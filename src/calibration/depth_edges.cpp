/*
 * Finds straight creases in a point cloud: points in range are sorted into cubic voxels, each
 * voxel is split into planes by repeated RANSAC, and pairs of planes at a wide enough angle are
 * intersected. The intersection line is then sampled, and a sample survives only where inliers of
 * both planes come close to it, so planes that would meet only if extended give nothing. Voxels
 * share no state but the result's counters and point list, whose order follows the hash map's
 * iteration order.
 */
#include "calibration/depth_edges.hpp"

#include "spatial/plane_fit.hpp"
#include "spatial/voxel_key.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <unordered_map>

namespace zavrin::desktop {

namespace {

// Repeats the same planes for the same points in the same order. How std::uniform_int_distribution
// maps to indices is left to the standard library, so another library may pick other triples.
constexpr std::uint32_t kVoxelSeed = 0x5EED5EED;

struct Hypothesis {
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    double offset = 0.0;
    std::uint64_t count = 0;
};

std::uint64_t count_within(std::span<const Eigen::Vector3d> points, const Eigen::Vector3d& n, double d,
                           double limit) {
    std::uint64_t count = 0;
    for (const auto& p : points)
        if (std::abs(n.dot(p) + d) <= limit) ++count;
    return count;
}

Hypothesis best_hypothesis(std::span<const Eigen::Vector3d> points, const PlanePairEdgeConfig& config,
                           std::mt19937& random) {
    Hypothesis best;
    std::uniform_int_distribution<std::size_t> index(0, points.size() - 1);
    for (std::uint64_t i = 0; i < config.ransac_iterations; ++i) {
        const auto& p1 = points[index(random)];
        const auto& p2 = points[index(random)];
        const auto& p3 = points[index(random)];
        Eigen::Vector3d n = (p2 - p1).cross(p3 - p1);
        // The three draws may repeat an index or lie on a line; the cross product, whose length is
        // twice the triangle's area, is then near zero and the iteration is spent without a
        // candidate.
        if (!(n.norm() >= 1e-9)) continue;
        n.normalize();
        const double d = -n.dot(p1);
        const std::uint64_t count = count_within(points, n, d, config.plane_inlier_m);
        if (count > best.count) best = {n, d, count};
    }
    return best;
}

void add_pair_edges(const VoxelPlane& a, const VoxelPlane& b, const Eigen::Vector3d& centre,
                    const PlanePairEdgeConfig& config, std::uint64_t samples, PlanePairEdges& result) {
    Eigen::Vector3d point;
    Eigen::Vector3d direction;
    if (!intersect_planes(a, b, point, direction)) return;
    ++result.usable_pairs;
    // Sampling is centred on the line's point nearest the voxel centre. The part of the line
    // inside the cube reaches at most half the space diagonal from there, about 0.87 of a voxel,
    // so one voxel size each way covers it.
    const Eigen::Vector3d foot = point + (centre - point).dot(direction) * direction;
    const double half = config.voxel_size_m;
    const double step = config.edge_step_m;
    const auto mask = [&](const VoxelPlane& plane, double radius) {
        return line_support_mask(plane.inliers, foot, direction, half, step, radius, samples);
    };
    const auto near_a = mask(a, config.edge_support_near_m);
    const auto far_a = mask(a, config.edge_support_far_m);
    const auto near_b = mask(b, config.edge_support_near_m);
    const auto far_b = mask(b, config.edge_support_far_m);
    std::vector<DepthEdgePoint> emitted;
    // One plane has to meet the near radius and the other only the far one, in either role.
    for (std::uint64_t k = 0; k < samples; ++k)
        if ((near_a[k] && far_b[k]) || (far_a[k] && near_b[k]))
            emitted.push_back({foot + (static_cast<double>(k) * step - half) * direction, direction});
    if (emitted.size() < config.min_edge_samples) return;
    ++result.edge_pairs;
    result.points.insert(result.points.end(), emitted.begin(), emitted.end());
}

// Replaces the three-point hypothesis with a fit to all its inliers. The offset makes the plane
// pass through their centroid; the inliers are not selected again for the refitted plane.
bool refit_voxel_plane(std::span<const Eigen::Vector3d> points, VoxelPlane& plane) {
    // The inliers already lie within the RANSAC band, so no flatness limit applies; only a line
    // or a single spot has no plane.
    const slam::PlaneFitParams any_plane{3, std::numeric_limits<double>::infinity(), 0.0};
    const std::optional<slam::PlaneFit> fit = slam::fit_plane(points, any_plane);
    if (!fit) return false;
    plane.normal = fit->normal;
    plane.offset = -fit->normal.dot(fit->centroid);
    plane.centroid = fit->centroid;
    return true;
}

}  // namespace

std::vector<VoxelPlane> extract_voxel_planes(std::span<const Eigen::Vector3d> points,
                                             const PlanePairEdgeConfig& config) {
    std::vector<VoxelPlane> planes;
    if (points.size() < config.min_plane_points || points.empty()) return planes;
    std::vector<Eigen::Vector3d> remaining(points.begin(), points.end());
    std::mt19937 random(kVoxelSeed);
    for (std::uint64_t round = 0; round < config.max_planes_per_voxel; ++round) {
        if (remaining.size() < config.min_plane_points || remaining.size() < 3) break;
        const Hypothesis best = best_hypothesis(remaining, config, random);
        if (best.count < config.min_plane_points || best.count == 0) break;
        VoxelPlane plane;
        std::vector<Eigen::Vector3d> outliers;
        for (const auto& p : remaining)
            (std::abs(best.normal.dot(p) + best.offset) <= config.plane_inlier_m ? plane.inliers : outliers)
                .push_back(p);
        // When the refit fails the plane is dropped, but its inliers still leave the remaining
        // set, so each round works on fewer points.
        if (refit_voxel_plane(plane.inliers, plane)) planes.push_back(std::move(plane));
        remaining = std::move(outliers);
    }
    return planes;
}

bool intersect_planes(const VoxelPlane& a, const VoxelPlane& b, Eigen::Vector3d& point,
                      Eigen::Vector3d& direction) {
    // The length of u is the sine of the angle between the planes, hence the parallel test and the
    // division by its square. For x = 2 and y = 3 the offsets are -2 and -3, u is (0, 0, 1), and
    // the point is 2 * (1, 0, 0) + 3 * (0, 1, 0) = (2, 3, 0).
    const Eigen::Vector3d u = a.normal.cross(b.normal);
    const double length = u.norm();
    if (!(length >= 1e-6)) return false;
    direction = u / length;
    point = ((-a.offset) * b.normal.cross(u) + (-b.offset) * u.cross(a.normal)) / (length * length);
    return true;
}

std::vector<bool> line_support_mask(std::span<const Eigen::Vector3d> inliers, const Eigen::Vector3d& foot,
                                    const Eigen::Vector3d& direction, double half_length, double step,
                                    double radius, std::uint64_t samples) {
    std::vector<bool> mask(samples, false);
    const auto widening = static_cast<std::int64_t>(std::ceil(radius / step));
    const std::int64_t w = widening < 2 ? 1 : widening;
    const auto count = static_cast<std::int64_t>(samples);
    for (const auto& p : inliers) {
        const double t = (p - foot).dot(direction);
        if (t < -(half_length + radius) || t > half_length + radius) continue;
        if ((p - foot - t * direction).squaredNorm() > radius * radius) continue;
        // One inlier marks its own sample and w on each side. With half_length 0.5, step 0.25 and
        // radius 0.25, an inlier at t = 0.1 gives o = floor(2.4) = 2 and w = 1, so samples 1 to 3
        // are set; the clamps drop indices past the ends.
        const auto o = static_cast<std::int64_t>(std::floor((t + half_length) / step));
        for (std::int64_t k = std::max<std::int64_t>(0, o - w); k <= std::min(count - 1, o + w); ++k)
            mask[static_cast<std::size_t>(k)] = true;
    }
    return mask;
}

PlanePairEdges extract_plane_pair_edges(std::span<const CapturePoint> cloud,
                                        const PlanePairEdgeConfig& config) {
    PlanePairEdges result;
    if (cloud.empty()) {
        result.message = "this capture contains no LiDAR points";
        return result;
    }
    const double cos_limit = std::cos(config.min_crease_angle_deg * std::numbers::pi / 180.0);
    std::unordered_map<slam::VoxelKey, std::vector<Eigen::Vector3d>, slam::VoxelKeyHash> voxels;
    voxels.reserve(cloud.size() / 64 + 1);
    const double min_r2 = config.min_range_m * config.min_range_m;
    const double max_r2 = config.max_range_m * config.max_range_m;
    for (const auto& c : cloud) {
        const Eigen::Vector3d p(c.x, c.y, c.z);
        const double r2 = p.squaredNorm();
        if (!(r2 >= min_r2 && r2 <= max_r2)) continue;  // a non-finite point is never used
        if (const std::optional<slam::VoxelKey> voxel = slam::voxel_key_of(p, config.voxel_size_m))
            voxels[*voxel].push_back(p);
    }
    const double half = config.voxel_size_m;
    // The extra one counts both end points: a 0.5 m voxel with a 0.25 m step gives 4 + 1 samples,
    // at -0.5, -0.25, 0, 0.25 and 0.5.
    const auto samples = static_cast<std::uint64_t>(std::ceil(2.0 * half / config.edge_step_m)) + 1;
    for (const auto& [key, points] : voxels) {
        ++result.voxels;
        // Planes take disjoint inliers of at least min_plane_points each, so a voxel with fewer
        // than twice that cannot yield a pair.
        if (points.size() < 2 * config.min_plane_points) continue;
        const auto planes = extract_voxel_planes(points, config);
        result.planes += planes.size();
        if (planes.size() < 2) continue;
        const double s = config.voxel_size_m;
        const Eigen::Vector3d centre((key.x + 0.5) * s, (key.y + 0.5) * s, (key.z + 0.5) * s);
        // The absolute value is needed because the normals' signs are arbitrary: with a 30 degree
        // limit, normals 170 degrees apart are a 10 degree crease, and |cos| 0.98 exceeds 0.87, so
        // the pair is skipped.
        for (std::size_t i = 0; i < planes.size(); ++i)
            for (std::size_t j = i + 1; j < planes.size(); ++j)
                if (std::abs(planes[i].normal.dot(planes[j].normal)) <= cos_limit)
                    add_pair_edges(planes[i], planes[j], centre, config, samples, result);
    }
    if (result.points.empty())
        result.message =
            "no depth-continuous edges were found in this capture: " + std::to_string(result.voxels) +
            " voxels yielded " + std::to_string(result.planes) + " planes and " +
            std::to_string(result.usable_pairs) +
            " usable plane pairs. Record facing structure where flat surfaces MEET at an angle -- a "
            "wall-to-wall corner, a door frame in its wall, a desk against a wall, a wall-to-ceiling "
            "join. A single flat wall, or a room of rounded objects, cannot constrain the calibration.";
    return result;
}

}  // namespace zavrin::desktop
