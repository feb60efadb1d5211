/*
 * Groups points into clusters by flood filling over a hash grid. Finite points are first filed by
 * cell, with the tolerance as the cell's edge; each unvisited point then seeds a search that pulls
 * in neighbours from the surrounding cells until no more can be reached. The visited flags are
 * shared by all searches, so a point joins at most one group. Groups within the size limits are
 * summarised and numbered in the order of their first point in the input.
 */
#include "cloud_tools/euclidean_clusters.hpp"

#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

namespace zavrin::desktop {

// With the tolerance as cell edge, two points within tolerance lie at most one cell apart on each
// axis. The search over 27 cells in euclidean_clusters relies on this.
VoxelKey cell_of(const Vec3d& point, double tolerance) {
    return voxel_key(tolerance, point);
}

namespace {

bool finite(const Vec3d& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The members must not be empty, since the centroid divides by their count; the caller's list
// holds at least the seed.
ClusterSummary summarise(std::span<const Vec3d> points, const std::vector<std::uint32_t>& members) {
    ClusterSummary s;
    s.point_count = members.size();
    constexpr double huge = std::numeric_limits<double>::max();
    s.min_corner = {huge, huge, huge};
    s.max_corner = {-huge, -huge, -huge};
    Vec3d sum{};
    for (std::uint32_t m : members) {
        for (std::size_t a = 0; a < 3; ++a) {
            sum[a] += points[m][a];
            s.min_corner[a] = std::min(s.min_corner[a], points[m][a]);
            s.max_corner[a] = std::max(s.max_corner[a], points[m][a]);
        }
    }
    for (std::size_t a = 0; a < 3; ++a) s.centroid[a] = sum[a] / static_cast<double>(members.size());
    return s;
}

}  // namespace

// Membership is by chain, not by distance to the seed: with a tolerance of 0.1, points at x = 0,
// 0.08 and 0.16 form one cluster although the ends are 0.16 apart.
ClusterResult euclidean_clusters(std::span<const Vec3d> points, const ClusterParams& params) {
    ClusterResult result;
    result.labels.assign(points.size(), -1);
    const double tolerance = params.tolerance_m;
    // The negated comparison also turns away a NaN tolerance; every label is then still -1.
    if (points.empty() || !(tolerance > 0.0)) return result;
    std::unordered_map<VoxelKey, std::vector<std::uint32_t>, VoxelKeyHash> cells;
    cells.reserve(points.size());
    std::vector<bool> visited(points.size(), false);
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        if (finite(points[i])) {
            cells[cell_of(points[i], tolerance)].push_back(i);
        } else {
            visited[i] = true;  // no meaningful cell or distance
        }
    }
    const double tolerance_sq = tolerance * tolerance;
    std::deque<std::uint32_t> queue;
    std::vector<std::uint32_t> members;
    for (std::uint32_t seed = 0; seed < points.size(); ++seed) {
        if (visited[seed]) continue;
        visited[seed] = true;
        queue.assign(1, seed);
        members.assign(1, seed);
        while (!queue.empty()) {
            const std::uint32_t p = queue.front();
            queue.pop_front();
            const VoxelKey c = cell_of(points[p], tolerance);
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                for (std::int64_t dy = -1; dy <= 1; ++dy) {
                    for (std::int64_t dz = -1; dz <= 1; ++dz) {
                        const auto found = cells.find(VoxelKey{c.x + dx, c.y + dy, c.z + dz});
                        if (found == cells.end()) continue;
                        for (std::uint32_t q : found->second) {
                            if (visited[q]) continue;
                            const double ex = points[q][0] - points[p][0];
                            const double ey = points[q][1] - points[p][1];
                            const double ez = points[q][2] - points[p][2];
                            if ((ex * ex + ey * ey) + ez * ez > tolerance_sq) continue;
                            // Marked when queued, not when taken out, so that a point within reach
                            // of several members enters the queue and the member list once.
                            visited[q] = true;
                            queue.push_back(q);
                            members.push_back(q);
                        }
                    }
                }
            }
        }
        const std::uint64_t n = members.size();
        // A group outside the limits stays visited with label -1 and uses up no index. With a
        // minimum of 3, groups of 5, 2 and 7 points get the labels 0, -1 and 1, which keeps each
        // label a valid index into the clusters.
        if (n < params.min_cluster_size || n > params.max_cluster_size) continue;
        const auto index = static_cast<std::int32_t>(result.clusters.size());
        for (std::uint32_t m : members) result.labels[m] = index;
        result.clusters.push_back(summarise(points, members));
    }
    return result;
}

}  // namespace zavrin::desktop
