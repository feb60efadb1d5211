#pragma once

// Horizontal extents of the grids the forest stages build. A single far outlier (a stray return
// kilometres away) would otherwise stretch a grid over empty land until it cannot be allocated,
// so the extent comes from the points near the bulk of the cloud and every grid has a cell limit.

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <span>

namespace zavrin::forest {

struct PlanExtent {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;

    bool contains(double x, double y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
};

// Most cells a forest grid (terrain grid, canopy raster, cloth lattice) may have: 2 km square at
// the terrain grid's default 0.25 m.
inline constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 26;

// The exact horizontal extent of the points with finite x and y (and, when heights are given, a
// height that is not NaN) that lie within the outlier window: the span between the 0.1 % and the
// 99.9 % quantile of each axis, widened on both sides by that span (at least 1 m). Nothing when
// no point qualifies. A cloud without far outliers gets its plain bounding box.
std::optional<PlanExtent> robust_plan_extent(std::span<const Eigen::Vector3d> points,
                                             std::span<const double> heights = {});

// Whether a grid of cols x rows cells, counted in 64 bits, stays within kMaxGridCells.
bool grid_size_allowed(std::int64_t cols, std::int64_t rows);

}  // namespace zavrin::forest
