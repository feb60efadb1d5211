/*
 * Finds trees from above in the points that no earlier step has labelled, by working on a raster
 * of the highest canopy height per cell. Local maxima of the raster become tree tops, crowns grow
 * outwards from them cell by cell, and each crown's unlabelled points are then measured as a tree.
 * Cells of trees already labelled block growth, and a crown lying too much in the buffer around
 * them is rejected. Top k of the list owns crown number k + 1 in the map, where 0 means no crown,
 * so the list must keep its order from growth to measurement.
 */
#include "forest/crown_topdown.hpp"

#include "forest/plan_extent.hpp"
#include "forest/tree_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <queue>

namespace zavrin::forest {

namespace {

// Tells measured cells from empty ones. The limit lies a little above the no-data marker, so no
// exact float comparison is needed.
bool valid(float v) {
    return v > -9998.0f;
}

// Row-major index without a bounds check; callers must test col and row against the grid first.
std::size_t at(const TerrainGrid& g, std::int64_t col, std::int64_t row) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(g.cols) + static_cast<std::size_t>(col);
}

double centre_x(const TerrainGrid& g, std::int64_t col) {
    return (static_cast<double>(col) + 0.5) * g.cell_size_m + g.origin_x;
}

double centre_y(const TerrainGrid& g, std::int64_t row) {
    return (static_cast<double>(row) + 0.5) * g.cell_size_m + g.origin_y;
}

// Runs one pass of filling small holes. It reads the old raster and writes to a copy, so a cell
// filled in this pass cannot help fill its neighbour until the next one.
void fill_canopy_gaps(TerrainGrid& raster) {
    std::vector<float> next = raster.z;
    for (std::int32_t row = 0; row < raster.rows; ++row) {
        for (std::int32_t col = 0; col < raster.cols; ++col) {
            if (valid(raster.z[at(raster, col, row)])) continue;
            int count = 0;
            float highest = kNoData;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    if (dr == 0 && dc == 0) continue;
                    const std::int64_t c = col + dc, r = row + dr;
                    if (c < 0 || r < 0 || c >= raster.cols || r >= raster.rows) continue;
                    const float v = raster.z[at(raster, c, r)];
                    if (!valid(v)) continue;
                    ++count;
                    highest = std::max(highest, v);
                }
            }
            // Six of the eight neighbours must hold data. A cell on the raster's border has at
            // most five, so the canopy never grows along the border.
            if (count >= 6) next[at(raster, col, row)] = highest;
        }
    }
    raster.z = std::move(next);
}

}  // namespace

TerrainGrid build_canopy_raster(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                                const CanopyRasterConfig& canopy) {
    TerrainGrid raster;
    // The lower limit keeps the divisions by the cell size below finite for a zero or negative
    // setting.
    raster.cell_size_m = std::max(0.001, canopy.cell_size_m);
    if (points.empty() || points.size() != heights.size()) return raster;
    const auto extent = robust_plan_extent(points, heights);
    if (!extent) return raster;
    const double cell = raster.cell_size_m;
    // The extra column holds points lying exactly on the far edge: a width of 10 m with 0.5 m
    // cells gives 21 columns, and a point at 10 m falls into column 20.
    const auto cols = static_cast<std::int64_t>(std::floor((extent->max_x - extent->min_x) / cell)) + 1;
    const auto rows = static_cast<std::int64_t>(std::floor((extent->max_y - extent->min_y) / cell)) + 1;
    // The size is checked while still in 64 bits, before it is narrowed to the grid's 32-bit
    // fields and before memory is taken for the cells. A refused size returns a raster with no
    // cells, which callers recognise by its dimensions.
    if (!grid_size_allowed(cols, rows)) return raster;
    raster.origin_x = extent->min_x;
    raster.origin_y = extent->min_y;
    raster.cols = static_cast<std::int32_t>(cols);
    raster.rows = static_cast<std::int32_t>(rows);
    raster.z.assign(static_cast<std::size_t>(cols * rows), kNoData);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Points outside the robust extent must be skipped here, or the clamp below would pile
        // them into the border cells and raise false tops there.
        if (std::isnan(heights[i]) || !extent->contains(points[i].x(), points[i].y())) continue;
        const auto col = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((points[i].x() - raster.origin_x) / cell)), 0, cols - 1);
        const auto row = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((points[i].y() - raster.origin_y) / cell)), 0, rows - 1);
        float& v = raster.z[at(raster, col, row)];
        v = std::max(v, static_cast<float>(heights[i]));
    }
    for (std::int32_t pass = 0; pass < canopy.fill_passes; ++pass) fill_canopy_gaps(raster);
    return raster;
}

// The window widens with height, so taller trees need more distance between tops. With a base of 1
// m, 0.1 per metre and a maximum of 3 m, a 15 m top gets 2.5 m and a 30 m top gets 3 m. The
// maximum is applied last and wins over the base.
double top_window_radius(double height_m, const TreeTopConfig& tree_tops) {
    return std::min(
        std::max(tree_tops.window_base_m + tree_tops.window_per_height * height_m, tree_tops.window_base_m),
        tree_tops.window_max_m);
}

// Works in two steps: the first collects cells that nothing within their own window exceeds, the
// second thins them from the highest down. The result is therefore sorted by falling height.
std::vector<TreeTop> find_tree_tops(const TerrainGrid& raster, const TreeTopConfig& tree_tops) {
    std::vector<TreeTop> candidates;
    if (raster.cols <= 0 || raster.rows <= 0) return candidates;
    const double cell = raster.cell_size_m;
    for (std::int32_t row = 0; row < raster.rows; ++row) {
        for (std::int32_t col = 0; col < raster.cols; ++col) {
            const float value = raster.z[at(raster, col, row)];
            if (!valid(value) || value < tree_tops.min_height_m) continue;
            const double radius = top_window_radius(value, tree_tops);
            // The reach is the half-width in cells of a square enclosing the window; the distance
            // test below cuts it to a circle. A radius of 1.2 m with 0.5 m cells gives a reach of
            // 3.
            const auto reach = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(radius / cell)));
            bool highest = true;
            for (std::int64_t dr = -reach; dr <= reach && highest; ++dr) {
                for (std::int64_t dc = -reach; dc <= reach; ++dc) {
                    if (dr == 0 && dc == 0) continue;
                    const std::int64_t c = col + dc, r = row + dr;
                    if (c < 0 || r < 0 || c >= raster.cols || r >= raster.rows) continue;
                    if ((dc * cell) * (dc * cell) + (dr * cell) * (dr * cell) > radius * radius) continue;
                    // Only a strictly higher cell disqualifies, so all cells of a flat top can
                    // pass; the thinning below reduces them. Empty cells lie below any valid value
                    // and never disqualify.
                    if (raster.z[at(raster, c, r)] > value) {
                        highest = false;
                        break;
                    }
                }
            }
            if (highest) candidates.push_back({centre_x(raster, col), centre_y(raster, row), double{value}});
        }
    }
    // The stable sort keeps equal heights in row and column order, which makes the choice among
    // the cells of a flat top repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TreeTop& a, const TreeTop& b) { return a.height_m > b.height_m; });
    std::vector<TreeTop> accepted;
    for (const TreeTop& candidate : candidates) {
        const double r_candidate = top_window_radius(candidate.height_m, tree_tops);
        const bool suppressed = std::any_of(accepted.begin(), accepted.end(), [&](const TreeTop& top) {
            // The larger of the two windows decides, so a low candidate inside the wide window of
            // a high tree is dropped even if its own window would not reach that tree.
            const double r = std::max(top_window_radius(top.height_m, tree_tops), r_candidate);
            const double dx = top.x_m - candidate.x_m, dy = top.y_m - candidate.y_m;
            return r * r >= dx * dx + dy * dy;
        });
        if (!suppressed) accepted.push_back(candidate);
    }
    return accepted;
}

namespace {

struct GrowEntry {
    float value = 0.0f;
    // Push counter that settles ties; a priority queue by itself does not define which of two
    // equal values comes out first, and the crown borders depend on it.
    std::uint64_t order = 0;
    std::int32_t col = 0;
    std::int32_t row = 0;
    std::int32_t crown = 0;
    // Largest value first; equal values in the order they were pushed.
    bool operator<(const GrowEntry& other) const {
        return value < other.value || (value == other.value && order > other.order);
    }
};

}  // namespace

// Grows all crowns together from a single queue, highest cell first, so neighbouring crowns meet
// in the lower canopy between them. A cell belongs to the first crown that reaches it and is never
// reassigned.
std::vector<std::int32_t> grow_crowns(const TerrainGrid& raster, const std::vector<TreeTop>& tops,
                                      const std::vector<std::uint8_t>& occupied, const CrownConfig& crowns) {
    std::vector<std::int32_t> map(
        static_cast<std::size_t>(std::max(0, raster.cols)) * std::max(0, raster.rows), 0);
    // A mask of another size could not be indexed by the raster's cells, so the map is returned
    // with no crowns.
    if (map.empty() || tops.empty() || occupied.size() != map.size()) return map;
    std::priority_queue<GrowEntry> queue;
    std::uint64_t pushed = 0;
    for (std::size_t k = 0; k < tops.size(); ++k) {
        const auto cell = raster.cell_index(tops[k].x_m, tops[k].y_m);
        if (!cell) continue;
        const std::size_t index = at(raster, cell->first, cell->second);
        // A top skipped here leaves its crown number without cells; the numbers of the other
        // crowns do not shift.
        if (occupied[index] != 0 || map[index] != 0) continue;
        map[index] = static_cast<std::int32_t>(k + 1);
        queue.push({raster.z[index], pushed++, cell->first, cell->second, static_cast<std::int32_t>(k + 1)});
    }
    const double limit = crowns.max_radius_m * crowns.max_radius_m;
    constexpr int kOffsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    while (!queue.empty()) {
        const GrowEntry entry = queue.top();
        queue.pop();
        if (map[at(raster, entry.col, entry.row)] != entry.crown) continue;
        const TreeTop& top = tops[static_cast<std::size_t>(entry.crown - 1)];
        for (const auto& [dc, dr] : kOffsets) {
            const std::int64_t c = entry.col + dc, r = entry.row + dr;
            if (c < 0 || r < 0 || c >= raster.cols || r >= raster.rows) continue;
            const std::size_t index = at(raster, c, r);
            const float v = raster.z[index];
            if (occupied[index] != 0 || map[index] != 0 || !valid(v)) continue;
            // The ratio is taken against the cell being grown from, not against the top, so height
            // may fall step by step: with 0.5, a 20 m cell admits one of 10 m, which in turn
            // admits one of 5 m. The radius limit from the top is what bounds such a chain.
            if (double{v} < crowns.min_height_ratio * double{entry.value}) continue;
            const double dx = centre_x(raster, c) - top.x_m, dy = centre_y(raster, r) - top.y_m;
            if (dx * dx + dy * dy > limit) continue;
            // The cell is claimed when pushed, not when popped, so it enters the queue only once.
            map[index] = entry.crown;
            queue.push(
                {v, pushed++, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r), entry.crown});
        }
    }
    return map;
}

// Marks the cells whose centres lie within the radius of a marked cell's centre. It reads the
// original mask and writes to the copy, so new marks do not spread further.
std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& mask, std::int32_t cols,
                                      std::int32_t rows, double cell_size_m, double radius_m) {
    std::vector<std::uint8_t> wide = mask;
    if (cols <= 0 || rows <= 0 || !(radius_m > 0.0)) return wide;
    const double cell = std::max(1e-6, cell_size_m);
    const auto k =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::min(std::ceil(radius_m / cell), 1.0e5)));
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t col = 0; col < cols; ++col) {
            if (mask[static_cast<std::size_t>(row * cols + col)] == 0) continue;
            for (std::int64_t dr = -k; dr <= k; ++dr) {
                for (std::int64_t dc = -k; dc <= k; ++dc) {
                    const std::int64_t c = col + dc, r = row + dr;
                    if (c < 0 || r < 0 || c >= cols || r >= rows) continue;
                    if ((dc * cell_size_m) * (dc * cell_size_m) + (dr * cell_size_m) * (dr * cell_size_m) >
                        radius_m * radius_m) {
                        continue;
                    }
                    wide[static_cast<std::size_t>(r * cols + c)] = 1;
                }
            }
        }
    }
    return wide;
}

namespace {

struct CrownCandidate {
    std::vector<std::size_t> points;
};

// Returns no value when the crown has too few points, is too low or is too narrow; the caller then
// leaves its points unlabelled.
std::optional<Tree> measure_topdown_tree(const TreeTop& top, const std::vector<std::size_t>& members,
                                         std::span<const Eigen::Vector3d> points,
                                         std::span<const double> heights, const TerrainGrid& dtm,
                                         const TreeMetricsConfig& metrics) {
    if (members.size() < 15) return std::nullopt;
    double height = 0.0;
    for (std::size_t i : members) {
        if (!std::isnan(heights[i])) height = std::max(height, heights[i]);
    }
    // When no member has a usable height above ground, the height of the raster top stands in.
    if (!(height > 0.0)) height = top.height_m;
    if (height < metrics.min_tree_height_m) return std::nullopt;
    std::vector<std::uint64_t> bins(crown_histogram_bins(height), 0);
    for (std::size_t i : members) {
        const double h = heights[i];
        if (std::isnan(h) || h < 1.3) continue;
        // Points close to the top's vertical axis may belong to the stem and would pull the crown
        // base down, so they stay out of the histogram.
        if (std::hypot(points[i].x() - top.x_m, points[i].y() - top.y_m) <= metrics.stem_clearance_m)
            continue;
        // Bins are half a metre high: 3.7 m falls into bin 7. The upper limit keeps a point at
        // full tree height inside the vector.
        ++bins[std::min(static_cast<std::size_t>(std::floor(2.0 * h)), bins.size() - 1)];
    }
    Tree tree;
    tree.x_m = top.x_m;
    tree.y_m = top.y_m;
    tree.ground_z_m =
        dtm.sample_or_nearest(top.x_m, top.y_m).value_or(std::numeric_limits<double>::quiet_NaN());
    tree.height_m = height;
    tree.crown_base_height_m = std::max(height > 1.3 ? 1.3 : 0.0, crown_base_from_histogram(bins, height));
    std::vector<Eigen::Vector2d> outline;
    for (std::size_t i : members) {
        if (!std::isnan(heights[i]) && heights[i] >= tree.crown_base_height_m)
            outline.emplace_back(points[i].x(), points[i].y());
    }
    tree.crown_area_m2 = convex_hull_area(std::move(outline));
    // Diameter of the circle with the same area as the hull: 12.57 m² gives about 4 m.
    tree.crown_diameter_m = 2.0 * std::sqrt(std::max(0.0, tree.crown_area_m2) / std::numbers::pi);
    if (tree.crown_diameter_m <
        std::max(height * metrics.min_crown_diameter_per_height, metrics.min_crown_diameter_m)) {
        return std::nullopt;
    }
    tree.point_count = members.size();
    tree.edge = false;  // the pipeline tells edge trees once their crowns are measured
    tree.small = height < metrics.min_tree_height_m;
    tree.no_stem = true;
    return tree;
}

}  // namespace

// Appends to the labelling of earlier steps: only points with label 0 can change, and only when
// their crown is accepted as a tree. Labels already present should not exceed existing_tree_count,
// since new ids start right after it.
std::vector<Tree> detect_topdown_trees(std::span<const Eigen::Vector3d> points,
                                       std::span<const double> heights, std::span<const std::uint8_t> ground,
                                       std::vector<std::uint32_t>& labels, const TerrainGrid& dtm,
                                       int existing_tree_count, const CanopyRasterConfig& canopy,
                                       const TreeTopConfig& tree_tops, const CrownConfig& crowns,
                                       const TreeMetricsConfig& metrics) {
    const std::size_t n = points.size();
    if (n == 0 || heights.size() != n || ground.size() != n || labels.size() != n) return {};
    std::vector<Eigen::Vector3d> above;
    std::vector<double> above_heights;
    for (std::size_t i = 0; i < n; ++i) {
        if (ground[i] != 0) continue;
        above.push_back(points[i]);
        above_heights.push_back(heights[i]);
    }
    // Points of labelled trees are left in the raster on purpose of the search below: their high
    // tops suppress lower maxima beside them, and are themselves dropped afterwards because their
    // cells are occupied.
    const TerrainGrid raster = build_canopy_raster(above, above_heights, canopy);
    above = {};
    above_heights = {};
    if (raster.cols <= 0 || raster.rows <= 0) return {};

    std::vector<std::uint8_t> occupied(raster.z.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (labels[i] == 0) continue;
        if (const auto cell = raster.cell_index(points[i].x(), points[i].y()))
            occupied[at(raster, cell->first, cell->second)] = 1;
    }
    std::vector<TreeTop> tops;
    for (const TreeTop& top : find_tree_tops(raster, tree_tops)) {
        const auto cell = raster.cell_index(top.x_m, top.y_m);
        if (cell && occupied[at(raster, cell->first, cell->second)] == 0) tops.push_back(top);
    }
    if (tops.empty()) return {};
    const std::vector<std::int32_t> crown_map = grow_crowns(raster, tops, occupied, crowns);
    const std::vector<std::uint8_t> widened =
        dilate_mask(occupied, raster.cols, raster.rows, raster.cell_size_m, crowns.occupied_buffer_m);

    // Index 0 stays unused in these vectors, so crown numbers index them directly.
    std::vector<std::size_t> cells(tops.size() + 1, 0);
    std::vector<std::size_t> covered(tops.size() + 1, 0);
    for (std::size_t i = 0; i < crown_map.size(); ++i) {
        if (crown_map[i] == 0) continue;
        ++cells[static_cast<std::size_t>(crown_map[i])];
        if (widened[i] != 0) ++covered[static_cast<std::size_t>(crown_map[i])];
    }
    std::vector<bool> rejected(tops.size() + 1, false);
    for (std::size_t k = 1; k <= tops.size(); ++k) {
        // Growth stops at occupied cells but may enter the buffer around them. With a limit of
        // 0.6, a crown with 26 of its 40 cells in the buffer (0.65) is rejected, and one with
        // exactly 24 is kept.
        rejected[k] = cells[k] > 0 && static_cast<double>(covered[k]) / static_cast<double>(cells[k]) >
                                          crowns.max_occupied_fraction;
    }
    std::vector<std::vector<std::size_t>> members(tops.size() + 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (ground[i] != 0 || labels[i] != 0) continue;
        const auto cell = raster.cell_index(points[i].x(), points[i].y());
        if (!cell) continue;
        const std::int32_t k = crown_map[at(raster, cell->first, cell->second)];
        if (k > 0 && !rejected[static_cast<std::size_t>(k)])
            members[static_cast<std::size_t>(k)].push_back(i);
    }

    std::vector<Tree> trees;
    auto next_id = static_cast<std::uint32_t>(std::max(0, existing_tree_count));
    for (std::size_t k = 1; k <= tops.size(); ++k) {
        auto tree = measure_topdown_tree(tops[k - 1], members[k], points, heights, dtm, metrics);
        if (!tree) continue;
        // The id advances only for accepted trees, so ids have no gaps: with 12 existing trees and
        // the second of three crowns refused, the new ids are 13 and 14.
        tree->id = next_id + 1;
        for (std::size_t i : members[k]) labels[i] = tree->id;
        next_id = tree->id;
        trees.push_back(*tree);
    }
    return trees;
}

}  // namespace zavrin::forest
