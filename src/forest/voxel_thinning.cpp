/*
 * Averages the points that share a lattice cube, in one pass over the input. Both public functions
 * start from accumulate, which numbers the cubes, sums their points and notes each point's cube;
 * dividing sum by count then gives the centroids. The hash map only finds a cube's number and is
 * never iterated, so output order follows the input, not the hashing.
 */
#include "forest/voxel_thinning.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace zavrin::forest {

namespace {

struct Key {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    // The unsigned casts let negative indices wrap instead of overflowing a signed product;
    // colliding keys are still told apart by operator==.
    std::size_t operator()(const Key& k) const noexcept {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(k.x) * 73856093u) ^
                                        (static_cast<std::uint64_t>(k.y) * 19349663u) ^
                                        (static_cast<std::uint64_t>(k.z) * 83492791u));
    }
};

// Floor keeps cubes equal in width across zero: with s = 0.5, -0.2 gives -1 and 0.2 gives 0, where
// truncation would put both in 0. The clamp keeps huge or infinite quotients within int64 range,
// as converting them directly is undefined.
std::int64_t index_of(double value, double s) {
    const double c = std::floor(value / s);
    if (std::isnan(c)) return 0;
    return static_cast<std::int64_t>(std::clamp(c, -9.0e18, 9.0e18));
}

struct Accumulator {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    std::uint32_t count = 0;
};

struct Voxels {
    std::vector<Accumulator> cells;  // in the order each voxel was first reached
    std::vector<std::uint32_t> cell_of_point;
};

Voxels accumulate(std::span<const Eigen::Vector3d> points, double voxel_size_m) {
    const double s = std::max(1e-6, voxel_size_m);
    Voxels voxels;
    std::unordered_map<Key, std::uint32_t, KeyHash> index;
    index.max_load_factor(1.0f);
    index.reserve(points.size() / 4 + 1);
    voxels.cell_of_point.reserve(points.size());
    for (const Eigen::Vector3d& p : points) {
        const Key key{index_of(p.x(), s), index_of(p.y(), s), index_of(p.z(), s)};
        // The number offered is the next free position in cells; a known key keeps its old one, so
        // cells must grow exactly when inserted is true.
        const auto [it, inserted] = index.emplace(key, static_cast<std::uint32_t>(voxels.cells.size()));
        if (inserted) voxels.cells.emplace_back();
        Accumulator& cell = voxels.cells[it->second];
        cell.sum += p;
        ++cell.count;
        voxels.cell_of_point.push_back(it->second);
    }
    return voxels;
}

}  // namespace

std::vector<Eigen::Vector3d> voxel_downsample(std::span<const Eigen::Vector3d> points, double voxel_size_m) {
    const Voxels voxels = accumulate(points, voxel_size_m);
    std::vector<Eigen::Vector3d> centroids;
    centroids.reserve(voxels.cells.size());
    for (const Accumulator& cell : voxels.cells) centroids.push_back(cell.sum / cell.count);
    return centroids;
}

VoxelRepresentatives voxel_downsample_with_representatives(std::span<const Eigen::Vector3d> points,
                                                           double voxel_size_m) {
    const Voxels voxels = accumulate(points, voxel_size_m);
    VoxelRepresentatives out;
    out.centroids.reserve(voxels.cells.size());
    for (const Accumulator& cell : voxels.cells) out.centroids.push_back(cell.sum / cell.count);
    out.representatives.assign(voxels.cells.size(), 0);
    std::vector<double> nearest(voxels.cells.size(), std::numeric_limits<double>::infinity());
    // Needs a second pass, because a centroid is final only once all its points are summed.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint32_t cell = voxels.cell_of_point[i];
        const double d = (points[i] - out.centroids[cell]).squaredNorm();
        if (d < nearest[cell]) {
            nearest[cell] = d;
            out.representatives[cell] = i;
        }
    }
    return out;
}

}  // namespace zavrin::forest
