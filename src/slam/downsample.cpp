/*
 * Thins a scan by summing points per voxel in a hash map, then dividing the sums by their counts
 * in a second pass.
 */
#include "slam/downsample.hpp"

#include "spatial/voxel_key.hpp"

#include <cstdint>
#include <unordered_map>

namespace zavrin::slam {
namespace {

struct VoxelAccumulator {
    Eigen::Vector3d position_sum = Eigen::Vector3d::Zero();
    double intensity_sum = 0.0;
    std::uint64_t count = 0;
};

}  // namespace

DownsampledScan downsample_scan(std::span<const domain::DecodedPoint> points, double voxel_size) {
    DownsampledScan result;
    // The negated test also turns away a NaN voxel size.
    if (!(voxel_size > 0.0)) {
        return result;
    }
    std::unordered_map<VoxelKey, VoxelAccumulator, VoxelKeyHash> cells;
    cells.reserve(points.size());
    for (const domain::DecodedPoint& point : points) {
        const Eigen::Vector3d position(point.x, point.y, point.z);
        const std::optional<VoxelKey> key = voxel_key_of(position, voxel_size);
        if (!key) {
            continue;
        }
        // The first point of a voxel creates a zeroed accumulator here, so a stored cell has a
        // count of at least 1 and the later division is defined.
        VoxelAccumulator& cell = cells[*key];
        cell.position_sum += position;
        // Reflectivity 51 becomes 0.2 and 255 becomes 1.
        cell.intensity_sum += static_cast<double>(point.reflectivity) / 255.0;
        ++cell.count;
    }
    result.points.reserve(cells.size());
    result.intensities.reserve(cells.size());
    // Both vectors are filled in the same pass, which keeps their indices paired.
    for (const auto& entry : cells) {
        const double count = static_cast<double>(entry.second.count);
        result.points.push_back(entry.second.position_sum / count);
        result.intensities.push_back(static_cast<float>(entry.second.intensity_sum / count));
    }
    return result;
}

}  // namespace zavrin::slam
