/*
 * Rasterises the cloud in plan view and decides whether trees touch the plot's boundary.
 * plot_footprint marks the cells holding points, then mark_outside floods the empty ones inwards
 * from the border. flag_edge_trees asks circle_leaves about each tree, which tests the bounds
 * first and the flooded cells second. Without a raster, the bounds alone decide.
 */
#include "forest/plot_footprint.hpp"

#include "forest/plan_extent.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace zavrin::forest {

namespace {

// Fine enough to follow a plot's outline, coarse enough that the gaps between scan lines on
// the ground do not open channels from the border into the plot.
constexpr double kFootprintCellM = 0.5;

// The extra cell takes points on the far edge: 10 m gives 21 cells, and a point at 10.0 falls into
// cell 20.
std::int64_t cells_across(double extent_m) {
    return static_cast<std::int64_t>(std::floor(extent_m / kFootprintCellM)) + 1;
}

// Marks the empty cells that reach the border through empty cells.
void mark_outside(PlotFootprint& footprint, const std::vector<std::uint8_t>& occupied) {
    const std::int32_t cols = footprint.cols;
    const std::int32_t rows = footprint.rows;
    std::deque<std::int64_t> queue;
    const auto visit = [&](std::int32_t c, std::int32_t r) {
        const std::int64_t i = static_cast<std::int64_t>(r) * cols + c;
        // Cells are marked as they are queued, so each enters the queue at most once, even corners
        // seeded from two sides.
        if (occupied[i] != 0 || footprint.outside[i] != 0) return;
        footprint.outside[i] = 1;
        queue.push_back(i);
    };
    for (std::int32_t c = 0; c < cols; ++c) {
        visit(c, 0);
        visit(c, rows - 1);
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        visit(0, r);
        visit(cols - 1, r);
    }
    while (!queue.empty()) {
        const std::int64_t i = queue.front();
        queue.pop_front();
        const auto c = static_cast<std::int32_t>(i % cols);
        const auto r = static_cast<std::int32_t>(i / cols);
        // Spreading through sides but not corners means two occupied cells that meet diagonally
        // still block the flood.
        if (c + 1 < cols) visit(c + 1, r);
        if (c > 0) visit(c - 1, r);
        if (r + 1 < rows) visit(c, r + 1);
        if (r > 0) visit(c, r - 1);
    }
}

}  // namespace

PlotFootprint plot_footprint(std::span<const Eigen::Vector3d> points, const Eigen::AlignedBox2d& bounds) {
    PlotFootprint footprint;
    footprint.bounds = bounds;
    footprint.cell_size_m = kFootprintCellM;
    // An empty box leaves the raster at zero cells, and circle_leaves then reports every circle as
    // leaving.
    if (bounds.isEmpty()) return footprint;
    const Eigen::Vector2d size = bounds.sizes();
    const std::int64_t cols = cells_across(size.x());
    const std::int64_t rows = cells_across(size.y());
    if (!std::isfinite(size.x() + size.y()) || !grid_size_allowed(cols, rows)) return footprint;
    footprint.cols = static_cast<std::int32_t>(cols);
    footprint.rows = static_cast<std::int32_t>(rows);
    std::vector<std::uint8_t> occupied(static_cast<std::size_t>(cols * rows), 0);
    for (const Eigen::Vector3d& p : points) {
        // Points beyond the bounds are skipped, which also keeps the cell indices from going
        // negative.
        if (!bounds.contains(Eigen::Vector2d(p.x(), p.y()))) continue;
        const auto c = std::min<std::int64_t>(
            cols - 1, static_cast<std::int64_t>((p.x() - bounds.min().x()) / kFootprintCellM));
        const auto r = std::min<std::int64_t>(
            rows - 1, static_cast<std::int64_t>((p.y() - bounds.min().y()) / kFootprintCellM));
        occupied[static_cast<std::size_t>(r * cols + c)] = 1;
    }
    // mark_outside indexes this array, so it must have its full size before the call.
    footprint.outside.assign(occupied.size(), 0);
    mark_outside(footprint, occupied);
    return footprint;
}

bool PlotFootprint::circle_leaves(double x, double y, double radius_m) const {
    // A negative radius is treated as the bare centre point.
    const double r = std::max(0.0, radius_m);
    if (bounds.isEmpty() || x - r < bounds.min().x() || x + r > bounds.max().x() ||
        y - r < bounds.min().y() || y + r > bounds.max().y())
        return true;
    // Past the bounds test, a footprint without a raster has nothing further to check.
    if (cols <= 0 || rows <= 0) return false;
    // A cell counts when the circle reaches into its square.
    const auto index = [&](double v, double origin, std::int32_t count) {
        // The clamp is needed because x + r or y + r may lie exactly on the far bound.
        return std::clamp(static_cast<std::int32_t>(std::floor((v - origin) / cell_size_m)), 0, count - 1);
    };
    const std::int32_t c0 = index(x - r, bounds.min().x(), cols), c1 = index(x + r, bounds.min().x(), cols);
    const std::int32_t r0 = index(y - r, bounds.min().y(), rows), r1 = index(y + r, bounds.min().y(), rows);
    for (std::int32_t row = r0; row <= r1; ++row) {
        for (std::int32_t col = c0; col <= c1; ++col) {
            if (outside[static_cast<std::size_t>(row) * cols + col] == 0) continue;
            const double low_x = bounds.min().x() + col * cell_size_m;
            const double low_y = bounds.min().y() + row * cell_size_m;
            // Distance from the centre to the nearest point of the cell's square, zero within its
            // span. For x = 1.2 and a cell from 2.0 to 2.5, dx is 0.8; with dy = 0 a radius of 1.0
            // reaches it and 0.5 does not.
            const double dx = std::max({low_x - x, 0.0, x - (low_x + cell_size_m)});
            const double dy = std::max({low_y - y, 0.0, y - (low_y + cell_size_m)});
            if (dx * dx + dy * dy <= r * r) return true;
        }
    }
    return false;
}

void flag_edge_trees(std::vector<Tree>& trees, const PlotFootprint& footprint) {
    for (Tree& tree : trees) {
        // The larger circle contains the smaller one around the same centre, so one test covers
        // crown and stem.
        const double radius = 0.5 * std::max(tree.crown_diameter_m, tree.dbh_m);
        // A tree without a finite position is never an edge tree. A radius that is not finite
        // becomes 0, so just the tree's position is tested.
        tree.edge = std::isfinite(tree.x_m) && std::isfinite(tree.y_m) &&
                    footprint.circle_leaves(tree.x_m, tree.y_m, std::isfinite(radius) ? radius : 0.0);
    }
}

}  // namespace zavrin::forest
