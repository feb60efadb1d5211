/*
 * Marks ground points by letting a simulated cloth settle on the inverted cloud and measuring each
 * point's distance to it. classify_ground tiles the robust plan extent, runs
 * cloth_simulation_filter on each tile's points plus a buffer, and copies back the flags of the
 * points that tile owns. The filter lays a lattice, takes the lowest z per node, negates it, and
 * steps the cloth until it hardly moves. Cloth heights stay in the inverted frame, so adding one
 * to a point's z gives its height above the cloth. Points near the cloth become candidates, which
 * keep_lowest_returns then thins cell by cell.
 */
#include "forest/ground_classification.hpp"

#include "forest/plan_extent.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace zavrin::forest {

// Works in cell units from the origin: with origin 0 and 0.5 m cells, x = 1.3 gives fx = 2.6, so
// columns 2 and 3 are mixed with weights 0.4 and 0.6. The array must hold cols * rows values.
double ClothGrid::interpolate(std::span<const double> nodes, double x, double y) const {
    const double fx = std::clamp((x - origin_x) / cell_size_m, 0.0, double(cols - 1));
    const double fy = std::clamp((y - origin_y) / cell_size_m, 0.0, double(rows - 1));
    // The clamp above makes fx and fy non-negative, so truncation equals floor.
    const std::int32_t c0 = std::min(cols - 1, static_cast<std::int32_t>(fx));
    const std::int32_t r0 = std::min(rows - 1, static_cast<std::int32_t>(fy));
    // On the last column or row the second node falls back to the first, which keeps the read
    // inside the array; its weight is zero there anyway.
    const std::int32_t c1 = std::min(cols - 1, c0 + 1);
    const std::int32_t r1 = std::min(rows - 1, r0 + 1);
    const auto v = [&](std::int32_t c, std::int32_t r) {
        return nodes[static_cast<std::size_t>(r) * cols + c];
    };
    const double tx = fx - c0;
    const double ty = fy - r0;
    return ((1.0 - tx) * v(c0, r0) + tx * v(c1, r0)) * (1.0 - ty) +
           ((1.0 - tx) * v(c0, r1) + tx * v(c1, r1)) * ty;
}

namespace {

struct Bounds {
    // Starting inverted lets the first point set both corners; without points the box stays
    // infinite.
    Eigen::Vector3d min = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d max = Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity());
};

Bounds bounds_of(std::span<const Eigen::Vector3d> points) {
    Bounds b;
    for (const Eigen::Vector3d& p : points) {
        b.min = b.min.cwiseMin(p);
        b.max = b.max.cwiseMax(p);
    }
    return b;
}

// The lowest z under every node, each empty node taking the value of the occupied node nearest
// to it in breadth-first order.
std::vector<double> lowest_surface(std::span<const Eigen::Vector3d> points, const ClothGrid& grid) {
    const std::size_t count = static_cast<std::size_t>(grid.cols) * grid.rows;
    // Infinity marks a node that no point has reached.
    std::vector<double> lowest(count, std::numeric_limits<double>::infinity());
    for (const Eigen::Vector3d& p : points) {
        // Floor assigns a point to the node at the low corner of its cell, not to the nearest
        // node: with origin -0.5 and 0.5 m cells, x = 0.7 gives 2.4 and so column 2, which stands
        // at 0.5.
        const auto c = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((p.x() - grid.origin_x) / grid.cell_size_m)), 0,
            grid.cols - 1);
        const auto r = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((p.y() - grid.origin_y) / grid.cell_size_m)), 0,
            grid.rows - 1);
        double& node = lowest[static_cast<std::size_t>(r * grid.cols + c)];
        node = std::min(node, p.z());
    }
    // The occupied node each node takes its height from; -1 means the search has not reached it
    // yet.
    std::vector<std::int32_t> source(count, -1);
    std::deque<std::int32_t> queue;
    // All occupied nodes enter the queue first, so the search spreads from them at equal pace and
    // the first to arrive at an empty node is a nearest one in lattice steps.
    for (std::size_t i = 0; i < count; ++i) {
        if (lowest[i] != std::numeric_limits<double>::infinity()) {
            source[i] = static_cast<std::int32_t>(i);
            queue.push_back(static_cast<std::int32_t>(i));
        }
    }
    while (!queue.empty()) {
        const std::int32_t node = queue.front();
        queue.pop_front();
        const std::int32_t col = node % grid.cols;
        const std::int32_t row = node / grid.cols;
        const std::int32_t neighbours[4][2] = {
            {col + 1, row}, {col - 1, row}, {col, row + 1}, {col, row - 1}};
        for (const auto& [c, r] : neighbours) {
            if (c < 0 || c >= grid.cols || r < 0 || r >= grid.rows) continue;
            const std::int32_t next = r * grid.cols + c;
            if (source[next] != -1) continue;
            // Passing on the source rather than the node itself keeps every entry pointing at an
            // occupied node, however far the gap extends.
            source[next] = source[node];
            queue.push_back(next);
        }
    }
    // Filling in place works because an occupied node is its own source and keeps its value. At
    // least one node must be occupied, or the sources would still be -1; the filter returns early
    // on an empty point set.
    for (std::size_t i = 0; i < count; ++i) lowest[i] = lowest[source[i]];
    return lowest;
}

// State of the falling cloth, one entry per lattice node, row-major. Velocity is not stored: it is
// the difference between height and previous. A node with fixed set has landed and is never
// released.
struct Cloth {
    std::vector<double> height;
    std::vector<double> previous;
    std::vector<std::uint8_t> fixed;
};

// Pulls neighbouring nodes towards each other, in place, so later pairs already see the heights
// moved by earlier ones. More passes carry a height difference further across the lattice and make
// the cloth stiffer.
void apply_stiffness(Cloth& cloth, const ClothGrid& grid, int passes) {
    const auto relax = [&](std::size_t a, std::size_t b) {
        // Example: heights 1.0 at a and 0.0 at b give d = -0.35. If both are free they move to
        // 0.825 and 0.175; if b is fixed, a alone moves to 0.65.
        const double d = 0.35 * (cloth.height[b] - cloth.height[a]);
        const bool fixed_a = cloth.fixed[a] != 0;
        const bool fixed_b = cloth.fixed[b] != 0;
        if (fixed_a && fixed_b) return;
        if (!fixed_a && fixed_b) {
            cloth.height[a] += d;
        } else if (fixed_a && !fixed_b) {
            cloth.height[b] -= d;
        } else {
            cloth.height[a] += d / 2.0;
            cloth.height[b] -= d / 2.0;
        }
    };
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int32_t row = 0; row < grid.rows; ++row) {
            for (std::int32_t col = 0; col < grid.cols; ++col) {
                const std::size_t a = static_cast<std::size_t>(row) * grid.cols + col;
                // Linking each node just to its right and next-row neighbours handles every
                // adjacent pair once per pass.
                if (col + 1 < grid.cols) relax(a, a + 1);
                if (row + 1 < grid.rows) relax(a, a + static_cast<std::size_t>(grid.cols));
            }
        }
    }
}

// One iteration; returns the largest movement of a node that was free after the stiffness passes.
double settle_once(Cloth& cloth, const ClothGrid& grid, std::span<const double> surface,
                   const GroundConfig& config, int passes) {
    // The distance gravity adds in one step, constant for the whole run.
    const double fall = config.time_step * config.time_step * config.gravity;
    for (std::size_t i = 0; i < cloth.height.size(); ++i) {
        if (cloth.fixed[i] != 0) continue;
        // Verlet step: the last movement is repeated and the fall added. From rest an unhindered
        // node drops by one fall, then two, then three.
        const double next = 2.0 * cloth.height[i] - cloth.previous[i] - fall;
        // The height before the step is kept, so whatever the stiffness passes change afterwards
        // becomes part of the next step's velocity.
        cloth.previous[i] = cloth.height[i];
        cloth.height[i] = next;
    }
    apply_stiffness(cloth, grid, passes);
    double largest = 0.0;
    for (std::size_t i = 0; i < cloth.height.size(); ++i) {
        if (cloth.fixed[i] != 0) continue;
        // The contact test follows the stiffness passes because they too can push a node through
        // the surface.
        if (surface[i] >= cloth.height[i]) {
            // Setting both heights to the surface stops the node and makes it count as zero
            // movement in this iteration. Once every node is fixed the result is 0.
            cloth.height[i] = cloth.previous[i] = surface[i];
            cloth.fixed[i] = 1;
        }
        largest = std::max(largest, std::abs(cloth.height[i] - cloth.previous[i]));
    }
    return largest;
}

// The cloth sticks to the lowest returns, but its threshold has to allow for the slope and the
// roughness it cannot follow between its nodes, so under a tree the stem base, drooping branches
// and needles within that threshold counted as ground too. Where they outnumber the ground
// returns, the terrain built from them stood a few decimetres high, trees came out short and
// breast height was taken too high. Within each cloth cell, only the returns close above the
// lowest level of the candidates stay ground; the lowest level needs kLowestReturns returns
// within kLowestLevelM of each other, so a single stray return below the ground cannot set it.
constexpr double kLowestLevelM = 0.05;
constexpr std::size_t kLowestReturns = 3;
constexpr double kAboveLowestM = 0.1;

// Uses the same floor and clamp as lowest_surface, so a point's cell is the node whose lowest z it
// could have set.
std::size_t cloth_cell(const ClothGrid& grid, const Eigen::Vector3d& p) {
    const auto c = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor((p.x() - grid.origin_x) / grid.cell_size_m)), 0, grid.cols - 1);
    const auto r = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor((p.y() - grid.origin_y) / grid.cell_size_m)), 0, grid.rows - 1);
    return static_cast<std::size_t>(r * grid.cols + c);
}

// The lowest level among the sorted heights above the cloth: the first that kLowestReturns
// returns share; the lowest height when a cell has too few returns to tell.
double lowest_level(std::span<const double> sorted) {
    // Adding to i instead of subtracting from the size avoids unsigned wrap-around when there are
    // fewer than kLowestReturns heights.
    for (std::size_t i = 0; i + kLowestReturns <= sorted.size(); ++i) {
        // Sorted heights -0.60, 0.00, 0.02, 0.04 and 0.30: the first three span 0.62 and fail, the
        // next three span 0.04, so the level is 0.00 and the stray at -0.60 is passed over.
        if (sorted[i + kLowestReturns - 1] - sorted[i] <= kLowestLevelM) return sorted[i];
    }
    // Also reached when no kLowestReturns heights lie close enough together. The span must not be
    // empty; the caller skips empty cells.
    return sorted.front();
}

// Clears the ground flag of candidates standing more than kAboveLowestM above their cell's
// lowest level; `above` is each point's height above the cloth.
void keep_lowest_returns(std::span<const Eigen::Vector3d> points, std::span<const double> above,
                         const ClothGrid& grid, std::vector<std::uint8_t>& flags) {
    // The candidates grouped by cell with a counting sort: one pass to count, one to place.
    const std::size_t cells = static_cast<std::size_t>(grid.cols) * grid.rows;
    // Counts are stored one slot ahead so that the running sum turns them into start positions:
    // cells with 2, 0 and 3 candidates give 0, 2, 2, 5. The last entry is the total.
    std::vector<std::size_t> start(cells + 1, 0);
    std::vector<std::uint32_t> cell_of(points.size());  // a lattice has at most 2^26 cells
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (flags[i] == 0) continue;
        cell_of[i] = static_cast<std::uint32_t>(cloth_cell(grid, points[i]));
        ++start[cell_of[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<std::size_t> members(start[cells]);
    // Write positions that advance as members are placed; start itself must stay unchanged for the
    // loop over cells below.
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The flags must be the same here as in the counting pass, otherwise the positions would
        // run into the next cell.
        if (flags[i] != 0) members[next[cell_of[i]]++] = i;
    }
    std::vector<double> heights;
    for (std::size_t c = 0; c < cells; ++c) {
        if (start[c] == start[c + 1]) continue;
        heights.clear();
        // Heights are copied before sorting because members must keep its link to the point
        // indices.
        for (std::size_t k = start[c]; k < start[c + 1]; ++k) heights.push_back(above[members[k]]);
        std::sort(heights.begin(), heights.end());
        const double limit = lowest_level(heights) + kAboveLowestM;
        for (std::size_t k = start[c]; k < start[c + 1]; ++k) {
            // Only the upper side is cut, so a candidate below the lowest level keeps its flag.
            if (above[members[k]] > limit) flags[members[k]] = 0;
        }
    }
}

}  // namespace

std::vector<std::uint8_t> cloth_simulation_filter(std::span<const Eigen::Vector3d> points,
                                                  const GroundConfig& config) {
    // Every early return hands back these zeros, one per point.
    std::vector<std::uint8_t> flags(points.size(), 0);
    if (points.empty()) return flags;
    const Bounds b = bounds_of(points);
    ClothGrid grid;
    // The lower limit keeps the divisions by cell size away from zero.
    grid.cell_size_m = std::max(0.001, config.cloth_resolution_m);
    const double r = grid.cell_size_m;
    // The lattice starts one cell outside the points, so the border nodes lie beyond the cloud.
    grid.origin_x = b.min.x() - r;
    grid.origin_y = b.min.y() - r;
    // A 10 m span with 0.5 m cells gives 20 + 3 = 23 nodes; starting at -0.5, the last stands at
    // 10.5, one cell past the far edge.
    const auto cols =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil((b.max.x() - b.min.x()) / r)) + 3);
    const auto rows =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil((b.max.y() - b.min.y()) / r)) + 3);
    // An infinite or NaN bound makes the sum non-finite. The size check must come before the
    // narrowing to 32 bits, which also holds the node indices in lowest_surface.
    if (!std::isfinite(b.max.x() - b.min.x() + b.max.y() - b.min.y()) || !grid_size_allowed(cols, rows))
        return flags;
    grid.cols = static_cast<std::int32_t>(cols);
    grid.rows = static_cast<std::int32_t>(rows);

    std::vector<double> surface = lowest_surface(points, grid);
    // After negation the lowest points are the peaks, so the falling cloth meets the ground first.
    for (double& s : surface) s = -s;
    Cloth cloth;
    // One cell size above the highest inverted point, so no node starts in contact with the
    // surface.
    cloth.height.assign(surface.size(), r - b.min.z());
    // Equal heights mean the cloth starts at rest.
    cloth.previous = cloth.height;
    cloth.fixed.assign(surface.size(), 0);
    const int passes = std::clamp(config.rigidness, 1, 3);
    for (std::int32_t iteration = 0; iteration < config.max_iterations; ++iteration) {
        // The first iteration moves no node further than one fall, time_step squared times
        // gravity. convergence_m has to be smaller than that, or the loop ends with the cloth
        // still near its start: a step of 0.5 and gravity of 0.2 give 0.05.
        if (settle_once(cloth, grid, surface, config, passes) < config.convergence_m) break;
    }
    std::vector<double> above(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A point at z = 12.3 under a cloth height of -12.1 stands 0.2 above the cloth; negative
        // values lie below it.
        above[i] = points[i].z() + grid.interpolate(cloth.height, points[i].x(), points[i].y());
        flags[i] = std::abs(above[i]) <= config.class_threshold_m ? 1 : 0;
    }
    // Runs after all candidates are flagged, since a cell's lowest level depends on every
    // candidate in it.
    keep_lowest_returns(points, above, grid, flags);
    return flags;
}

std::vector<std::uint8_t> classify_ground(std::span<const Eigen::Vector3d> points, const GroundConfig& ground,
                                          const GroundTiling& tiling) {
    std::vector<std::uint8_t> flags(points.size(), 0);
    const auto extent = robust_plan_extent(points);
    if (!extent) return flags;
    const double t = std::max(1.0, tiling.tile_size_m);
    const double buffer = std::max(0.0, tiling.tile_buffer_m);
    // A 60 m span with 25 m tiles gives 3 tiles, the last reaching past the extent. A span of zero
    // would give none, hence the minimum of 1.
    const auto nx = std::max(1, static_cast<std::int32_t>(std::ceil((extent->max_x - extent->min_x) / t)));
    const auto ny = std::max(1, static_cast<std::int32_t>(std::ceil((extent->max_y - extent->min_y) / t)));
    // The direct call skips the gathering step and its tests, so it needs every point to be finite
    // and inside the extent; one far outlier would otherwise stretch the lattice.
    bool all_inside = true;
    for (const Eigen::Vector3d& p : points) {
        if (!extent->contains(p.x(), p.y()) || !std::isfinite(p.z())) {
            all_inside = false;
            break;
        }
    }
    if (nx == 1 && ny == 1 && all_inside) return cloth_simulation_filter(points, ground);

    std::vector<std::size_t> gathered;
    std::vector<Eigen::Vector3d> tile_points;
    for (std::int32_t i = 0; i < ny; ++i) {
        for (std::int32_t j = 0; j < nx; ++j) {
            // The buffer gives the cloth terrain beyond the tile's edge, so points near a seam are
            // not judged by the cloth's border.
            const double x0 = extent->min_x + j * t - buffer;
            const double x1 = extent->min_x + (j + 1) * t + buffer;
            const double y0 = extent->min_y + i * t - buffer;
            const double y1 = extent->min_y + (i + 1) * t + buffer;
            gathered.clear();
            tile_points.clear();
            // Each tile scans the whole cloud, so the cost grows with tiles times points.
            for (std::size_t k = 0; k < points.size(); ++k) {
                const Eigen::Vector3d& p = points[k];
                if (p.x() >= x0 && p.x() <= x1 && p.y() >= y0 && p.y() <= y1 && std::isfinite(p.z())) {
                    gathered.push_back(k);
                    tile_points.push_back(p);
                }
            }
            if (gathered.empty()) continue;
            const std::vector<std::uint8_t> tile_flags = cloth_simulation_filter(tile_points, ground);
            for (std::size_t g = 0; g < gathered.size(); ++g) {
                const Eigen::Vector3d& p = tile_points[g];
                // Finds the one tile that owns the point. The clamp gives the far edge to the last
                // tile: x = 50 with two 25 m tiles computes 2 and becomes 1. Points the buffer
                // picks up just outside the extent go to the nearest border tile.
                const auto col =
                    std::clamp(static_cast<std::int32_t>((p.x() - extent->min_x) / t), 0, nx - 1);
                const auto row =
                    std::clamp(static_cast<std::int32_t>((p.y() - extent->min_y) / t), 0, ny - 1);
                // With 25 m tiles and a 5 m buffer, a point at 26 is filtered in tiles 0 and 1,
                // but just tile 1 writes its flag.
                if (col == j && row == i) flags[gathered[g]] = tile_flags[g];
            }
        }
    }
    return flags;
}

}  // namespace zavrin::forest
