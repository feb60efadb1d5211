#pragma once

// Where the analysed cloud lies in plan view, for telling the trees whose crown or stem the
// plot's boundary cuts from those standing wholly inside it. The boundary is where the points
// end: the edge of the operator's selection or crop, or the edge of the cloud itself, so a round
// plot selected with a rectangle around it ends at its circle, not at the rectangle.

#include "forest/forest_records.hpp"

#include <Eigen/Geometry>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::forest {

// Cells of a raster over the plot's bounds; a cell is outside when it holds no point and an
// unbroken path of such cells leads from it to the raster's border. Gaps enclosed by points (a
// clearing, a hollow in the returns under a crown) stay inside.
struct PlotFootprint {
    Eigen::AlignedBox2d bounds;
    double cell_size_m = 0.5;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::vector<std::uint8_t> outside;  // row-major, 1 = beyond the plot's boundary

    // Whether the circle around (x, y) reaches beyond the plot's boundary: past its bounds, or
    // into a cell outside it.
    bool circle_leaves(double x, double y, double radius_m) const;
};

// The footprint of `points` within `bounds`. A bounds box that would need more cells than the
// forest grids allow gets no raster, and then only its sides count as the boundary.
PlotFootprint plot_footprint(std::span<const Eigen::Vector3d> points, const Eigen::AlignedBox2d& bounds);

// Sets each tree's edge flag: true when its crown circle (of its crown diameter) or its stem
// circle (of its DBH) reaches beyond the plot's boundary.
void flag_edge_trees(std::vector<Tree>& trees, const PlotFootprint& footprint);

}  // namespace zavrin::forest
