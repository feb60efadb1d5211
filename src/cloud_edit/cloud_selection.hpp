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
    // False only when no point inside the box [low, high] can be selected; an empty box (low
    // above high on an axis) holds none.
    bool may_select_within(const Vec3d& low, const Vec3d& high) const;
    bool has_content() const;
    bool operator==(const CloudSelection& other) const;

private:
    bool outline_contains(const Vec3d& point) const;
};

// A selection made ready to test many points, with selects()'s answers: its numbers are checked
// once, and the outline's edges and the brush stamps are filed by the bands of screen height they
// reach, so that a point looks only at those of its own band. A freehand lasso keeps a vertex
// every few pixels, and every point of a large cloud went past all of its hundreds of edges.
// Holds the selection by reference.
class SelectionTest {
public:
    explicit SelectionTest(const CloudSelection& selection);
    bool operator()(const Vec3d& point) const;

private:
    bool outline_contains(const Vec3d& point) const;
    std::size_t band_of(double v) const;

    const CloudSelection* selection_;
    bool usable_ = false;
    // The bands split [low_, high_] evenly; nothing outside it reaches a point.
    double low_ = 0.0, high_ = 0.0, band_height_ = 1.0;
    // Band b lists entries_[starts_[b]] .. entries_[starts_[b + 1] - 1]: the edges from vertex i
    // to the one before it as i, then the stamps k as stamp_entry | k, each in the selection's order.
    static constexpr std::uint32_t stamp_entry = 0x80000000u;
    static constexpr std::size_t few_entries = 16;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> entries_;
};

}  // namespace zavrin::desktop
