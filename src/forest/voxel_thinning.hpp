#pragma once

// Voxel thinning: every occupied cube of a regular lattice is replaced by the centroid of its
// points.

#include <Eigen/Core>

#include <cstddef>
#include <span>
#include <vector>

namespace zavrin::forest {

struct VoxelRepresentatives {
    std::vector<Eigen::Vector3d> centroids;
    // Input index of the point nearest each centroid (the first of equally near points).
    std::vector<std::size_t> representatives;
};

// One centroid per occupied voxel, in the order each voxel was first reached; an edge of zero or
// below behaves as 1e-6 m.
std::vector<Eigen::Vector3d> voxel_downsample(std::span<const Eigen::Vector3d> points, double voxel_size_m);
VoxelRepresentatives voxel_downsample_with_representatives(std::span<const Eigen::Vector3d> points,
                                                           double voxel_size_m);

}  // namespace zavrin::forest
