#pragma once

#include "pointfiles/point_stream.hpp"
#include "viewer_cache/view_matrix.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace zavrin::desktop {

struct VoxelKey {
    std::int64_t x = 0, y = 0, z = 0;
    bool operator==(const VoxelKey&) const = default;
};

struct VoxelKeyHash {
    std::size_t operator()(const VoxelKey& key) const noexcept;
};

// floor(coordinate / voxel_size) per axis; non-finite or out-of-range values saturate.
VoxelKey voxel_key(double voxel_size, const Vec3d& point);

struct VoxelSet {
    double voxel_size = 0.05;
    std::unordered_set<VoxelKey, VoxelKeyHash> keys;

    bool contains(const Vec3d& point) const { return keys.count(voxel_key(voxel_size, point)) != 0; }
};

struct BrushStamp {
    double x = 0.0, y = 0.0;
    double radius = 0.0;
    bool additive = true;
    bool operator==(const BrushStamp&) const = default;
};

struct PlaneBand {
    Vec3d normal{0, 0, 1};
    Vec3d origin{};
    double half_width = 0.0;
    bool operator==(const PlaneBand&) const = default;
};

struct NdcVertex {
    double x = 0.0, y = 0.0;
    bool operator==(const NdcVertex&) const = default;
};

// A region drawn in normalised device coordinates of one view, or a set of voxels chosen by a tool.
struct CloudSelection {
    Matrix4d view_projection = identity_matrix();
    std::vector<NdcVertex> polygon;
    std::vector<BrushStamp> brush;
    std::optional<PlaneBand> band;
    std::optional<VoxelSet> voxels;
    bool inverted = false;

    bool is_usable() const;
    bool contains(const Vec3d& point) const;  // polygon and brush only
    bool selects(const Vec3d& point) const;   // the full membership test
    // As selects, for a caller that asked is_usable() once for many points: it looks at every
    // number of the selection, which cost as much as the test itself. A voxel selection ignores
    // `usable`.
    bool selects(const Vec3d& point, bool usable) const;
    // False only when no point inside the box [low, high] can be selected; an empty box (low
    // above high on an axis) holds none.
    bool may_select_within(const Vec3d& low, const Vec3d& high) const;
    bool has_content() const;
    bool operator==(const CloudSelection& other) const;

private:
    bool outline_contains(const Vec3d& point) const;
};

}  // namespace zavrin::desktop
