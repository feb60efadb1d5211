#include "spatial/coverage_edges.hpp"

#include <unordered_map>
#include <vector>

namespace zavrin::slam {
namespace {

// Fewer points than this in a cell are stray returns, not a surface.
constexpr std::size_t kFewestInCell = 4;
// The neighbourhood weighed around a cell's centroid, in cells: wide enough that a surface going
// on past the cell shows on every side, narrow enough to follow a kerb or a post.
constexpr double kReachCells = 1.5;
// A surface that runs out within the neighbourhood moves the neighbourhood's centroid towards the
// side it goes on: by 0.42 of the reach when it ends at the cell's centroid.
constexpr double kLargestImbalance = 0.2;

using Cells = std::unordered_map<VoxelKey, std::vector<Eigen::Vector3d>, VoxelKeyHash>;

Cells thinned_cells(std::span<const Eigen::Vector3d> points, double cell) {
    std::unordered_set<VoxelKey, VoxelKeyHash> taken;
    Cells cells;
    for (const Eigen::Vector3d& p : points) {
        const auto fine = voxel_key_of(p, cell / 5.0);
        const auto coarse = voxel_key_of(p, cell);
        if (!fine || !coarse || !taken.insert(*fine).second) continue;
        cells[*coarse].push_back(p);
    }
    return cells;
}

bool balanced(const Cells& cells, const VoxelKey& key, const std::vector<Eigen::Vector3d>& own, double cell) {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : own) centre += p - own.front();
    centre = own.front() + centre / static_cast<double>(own.size());
    const double reach = kReachCells * cell;
    Eigen::Vector3d offset_sum = Eigen::Vector3d::Zero();
    std::size_t count = 0;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dz = -1; dz <= 1; ++dz) {
                const auto found = cells.find(VoxelKey{key.x + dx, key.y + dy, key.z + dz});
                if (found == cells.end()) continue;
                for (const Eigen::Vector3d& p : found->second) {
                    const Eigen::Vector3d offset = p - centre;
                    if (offset.squaredNorm() >= reach * reach) continue;
                    offset_sum += offset;
                    ++count;
                }
            }
        }
    }
    return count > 0 && (offset_sum / static_cast<double>(count)).norm() <= kLargestImbalance * reach;
}

}  // namespace

CoverageEdges::CoverageEdges(std::span<const Eigen::Vector3d> points, double cell) : cell_(cell) {
    if (!(cell > 0.0)) return;
    const Cells cells = thinned_cells(points, cell);
    for (const auto& [key, own] : cells) {
        if (own.size() >= kFewestInCell && balanced(cells, key, own, cell)) inside_.insert(key);
    }
}

bool CoverageEdges::at_edge(const Eigen::Vector3d& point) const {
    const auto key = voxel_key_of(point, cell_);
    return !key || !inside_.contains(*key);
}

}  // namespace zavrin::slam
