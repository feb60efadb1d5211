#pragma once

#include "spatial/plane_fit.hpp"
#include "spatial/voxel_key.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zavrin::slam {

using Vector3d = Eigen::Vector3d;

// One occupied cell: its points and running moments, taken relative to the first point so
// that they stay well conditioned far from the map origin.
struct Voxel {
    std::vector<Vector3d> points;
    Vector3d origin = Vector3d::Zero();
    Vector3d offset_sum = Vector3d::Zero();
    Eigen::Matrix3d offset_outer_sum = Eigen::Matrix3d::Zero();
    std::uint64_t count = 0;         // always points.size()
    std::uint64_t fitted_count = 0;  // count at the last fit attempt; 0 = never
    std::optional<PlaneFit> plane;
};

// Sparse hash of cubic voxels holding points and a plane per voxel. Queries are read-only and
// may run concurrently with each other, never with insert, insertAll or cropAround.
//
// Registration looks up to 27 cells per scan point and iteration, so lookups go through an
// open-addressing index of the voxels (key and address, probed linearly in one array) instead of
// the node table's bucket division and pointer chain. The node table stays the owner: its
// elements never move, and its order is the order points() and pointsWithin() give.
class VoxelMap {
public:
    VoxelMap(double voxel_size, std::uint64_t max_points_per_voxel);
    VoxelMap(const VoxelMap& other);
    VoxelMap& operator=(const VoxelMap& other);
    VoxelMap(VoxelMap&&) noexcept = default;
    VoxelMap& operator=(VoxelMap&&) noexcept = default;

    // Nothing when a coordinate is not finite or lies beyond the key range.
    std::optional<VoxelKey> keyOf(const Vector3d& point) const;

    // Adds the point; false when it was dropped (full voxel, or a non-finite or out-of-range
    // coordinate, which never enters the map).
    bool insert(const Vector3d& point);
    void insertAll(std::span<const Vector3d> points);

    // The closest map point strictly closer than radius.
    std::optional<Vector3d> nearest(const Vector3d& query, double radius) const;
    // Writes the up to min(k, out.size(), 32) closest points within radius, nearest first;
    // returns how many were written.
    std::uint64_t neighbours(const Vector3d& query, std::uint64_t k, double radius,
                             std::span<Vector3d> out) const;
    std::vector<Vector3d> nearestK(const Vector3d& query, std::uint64_t k, double radius) const;
    // Every map point at a distance of at most radius (a pass over all voxels).
    std::vector<Vector3d> pointsWithin(const Vector3d& query, double radius) const;
    std::optional<PlaneFit> planeAt(const Vector3d& point) const;
    // Removes every voxel more than ceil(radius / voxel_size) cells from the query's cell on any
    // axis; returns the number of points removed.
    std::uint64_t cropAround(const Vector3d& query, double radius);
    std::vector<Vector3d> points() const;
    // The first map point met along the ray at least one hit radius ahead of the origin.
    std::optional<Vector3d> raycast(const Vector3d& origin, const Vector3d& direction, double max_range,
                                    double hit_radius) const;

    // The voxel of a cell, or null when the cell is empty.
    const Voxel* voxelAt(const VoxelKey& key) const;
    // Every occupied cell; read-only, as the lookup index follows it.
    const std::unordered_map<VoxelKey, Voxel, VoxelKeyHash>& voxels() const { return voxels_; }

    double voxel_size;
    std::uint64_t max_points_per_voxel;  // 0 = no cap
    std::uint64_t point_count = 0;

private:
    struct IndexSlot {
        VoxelKey key;
        Voxel* voxel = nullptr;  // null: free slot
    };

    // Cells of a neighbourhood walk waiting to be looked up and scanned together.
    struct CellBatch {
        static constexpr std::size_t kCapacity = 32;
        struct Cell {
            VoxelKey key;
            double box_squared = 0.0;
        };
        std::array<Cell, kCapacity> cells;
        std::size_t size = 0;
    };

    // Scans the voxels of the batch's cells, in order, whose box still lies within best (which
    // the scan may lower); empties the batch.
    template <typename Scan>
    void scanBatch(CellBatch& batch, const double& best, Scan& scan) const;
    Voxel& voxelFor(const VoxelKey& key);
    void addToIndex(const VoxelKey& key, Voxel* voxel);
    void rebuildIndex();
    std::int64_t searchCells(double radius) const;
    bool blockIsSparse(std::int64_t cells) const;
    std::vector<VoxelKey> occupiedKeysInBlock(const VoxelKey& centre, std::int64_t cells) const;
    double axisGap(double coordinate, std::int64_t index) const;
    double boxDistanceSquared(const Vector3d& query, const VoxelKey& key) const;
    static void refitPlane(Voxel& voxel);

    std::unordered_map<VoxelKey, Voxel, VoxelKeyHash> voxels_;
    std::vector<IndexSlot> index_;  // size a power of two, at most half full
};

}  // namespace zavrin::slam
