#pragma once

#include "domain/decoded_packet.hpp"

#include <Eigen/Core>

#include <span>
#include <vector>

namespace zavrin::slam {

// One point per occupied voxel: the mean position and the mean reflectivity scaled to 0 ... 1.
// Entry i of points belongs to entry i of intensities; the order is otherwise unspecified.
struct DownsampledScan {
    std::vector<Eigen::Vector3d> points;
    std::vector<float> intensities;
};

// Voxel-grid mean of a scan, keyed like the voxels of VoxelMap. Points with a non-finite or
// out-of-range coordinate are skipped; a voxel size that is not positive gives an empty result.
DownsampledScan downsample_scan(std::span<const domain::DecodedPoint> points, double voxel_size);

}  // namespace zavrin::slam
