/*
 * Thins points to one per cube in a single pass, using a set of the cubes already taken.
 */
#include "calibration/calibration_capture.hpp"

#include "spatial/voxel_key.hpp"

#include <optional>
#include <unordered_set>

namespace zavrin::desktop {

std::vector<CapturePoint> thin_points_to_cells(std::span<const CapturePoint> points, double cell_m) {
    // The negated test also sends a NaN side down the path that keeps everything.
    if (!(cell_m > 0.0)) return {points.begin(), points.end()};
    std::unordered_set<slam::VoxelKey, slam::VoxelKeyHash> seen;
    seen.reserve(points.size() / 4 + 1);
    std::vector<CapturePoint> kept;
    for (const auto& p : points) {
        const std::optional<slam::VoxelKey> key = slam::voxel_key_of({p.x, p.y, p.z}, cell_m);
        if (key && seen.insert(*key).second) kept.push_back(p);
    }
    return kept;
}

}  // namespace zavrin::desktop
