#pragma once

#include "cloud_edit/cloud_selection.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

struct ClusterParams {
    double tolerance_m = 0.1;
    std::uint64_t min_cluster_size = 1;
    std::uint64_t max_cluster_size = UINT64_MAX;
};

struct ClusterSummary {
    std::uint64_t point_count = 0;
    Vec3d centroid{};
    Vec3d min_corner{};
    Vec3d max_corner{};
};

struct ClusterResult {
    std::vector<std::int32_t> labels;  // cluster index per point, -1 for none
    std::vector<ClusterSummary> clusters;
};

VoxelKey cell_of(const Vec3d& point, double tolerance);

// Groups points linked by chains of steps of at most the tolerance. Points with a non-finite
// coordinate belong to no cluster and link nothing.
ClusterResult euclidean_clusters(std::span<const Vec3d> points, const ClusterParams& params);

}  // namespace zavrin::desktop
