#pragma once

#include "spatial/voxel_key.hpp"

#include <Eigen/Core>

#include <span>
#include <unordered_set>

namespace zavrin::slam {

// Where a point set stops: the cells of a grid in which its surface runs out (the edge of what a
// scan covered, the top of a wall, the end of a kerb) rather than going on all round. A point of
// another scan near such an edge sees neighbours on one side only, so a pair with it pulls that
// scan over the edge unless the other scan's own surface stops there too. A cell is inside when
// the points around its centroid balance about it. Built once; queries are read-only and may run
// concurrently.
class CoverageEdges {
public:
    // `cell` is the grid's edge length in metres; the points are thinned to a fifth of it first.
    CoverageEdges(std::span<const Eigen::Vector3d> points, double cell);

    // True unless the point lies in a cell inside the coverage (a cell without points included).
    bool at_edge(const Eigen::Vector3d& point) const;

private:
    double cell_;
    std::unordered_set<VoxelKey, VoxelKeyHash> inside_;
};

}  // namespace zavrin::slam
