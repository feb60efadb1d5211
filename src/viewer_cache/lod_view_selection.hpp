#pragma once

#include "pointfiles/point_stream.hpp"
#include "viewer_cache/lod_cache_reader.hpp"
#include "viewer_cache/view_matrix.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace zavrin::desktop {

struct LodView {
    Vec3d eye{};
    Matrix4d view_projection = identity_matrix();  // column-major, source coordinates to clip space
    double viewport_height = 0.0;                  // pixels
    double vertical_fov = 0.7853981633974483;      // radians
    double ortho_height = 0.0;                     // > 0 selects an orthographic view
    Vec3d clip_min{};
    Vec3d clip_max{};
    bool clip_enabled = false;
};

struct LodSelectionLimits {
    std::uint64_t point_budget = 8'000'000;
    double min_node_pixels = 30.0;
    std::uint64_t max_nodes = 20'000;
};

struct LodSelection {
    std::vector<std::uint32_t> nodes;  // in the order taken
    std::uint64_t total_points = 0;
    bool truncated = false;
};

using FrustumPlanes = std::array<std::array<double, 4>, 6>;

double node_screen_size(const LodNode& node, const LodView& view);
FrustumPlanes frustum_planes(const Matrix4d& view_projection);
bool node_in_frustum(const LodNode& node, const FrustumPlanes& planes);
bool node_overlaps_box(const LodNode& node, const Vec3d& box_min, const Vec3d& box_max);

// Nodes to show for a view: largest on screen first, within the point budget and node limit.
LodSelection select_lod_nodes(const CloudLodTree& tree, const LodView& view,
                              const LodSelectionLimits& limits);

}  // namespace zavrin::desktop
