/*
 * Points off the ground are gathered into voxels, and labels spread from voxels near the stems
 * along the cheapest paths through neighbouring voxels. segment_trees runs this in order:
 * gathering, seeding, path search, then copying each voxel's label to its points. Label j + 1
 * stands for stem j, and 0 for no tree. reassign_points works on finished labels: it gives points
 * still at 0 the label of the nearest labelled column in plan view, if one is within reach.
 */
#include "forest/tree_segmentation.hpp"

#include "forest/forest_keys.hpp"

#include <algorithm>
#include <cmath>
#include <execution>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <tuple>
#include <unordered_map>

namespace zavrin::forest {

namespace {

// The three coordinates hold sums while points are gathered and become the mean position
// afterwards. The path search measures between these means, not between voxel centres.
struct SegmentVoxel {
    double cx = 0.0;
    double cy = 0.0;
    double cz = 0.0;
    std::uint32_t count = 0;
    std::vector<std::size_t> points;
    std::uint32_t label = 0;
};

// voxels and keys run in parallel, and index maps a key to its place in both.
struct VoxelGraph {
    std::vector<SegmentVoxel> voxels;  // in the order of their first point
    std::vector<VoxelKey> keys;
    std::unordered_map<VoxelKey, std::uint32_t, VoxelKeyHash> index;
};

VoxelGraph gather_voxels(std::span<const Eigen::Vector3d> points, std::span<const std::uint8_t> ground,
                         double s) {
    VoxelGraph graph;
    graph.index.max_load_factor(1.0f);
    // Assumes about eight points per voxel; a sparser cloud just makes the map grow.
    graph.index.reserve(points.size() / 8 + 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (ground[i] != 0) continue;
        const Eigen::Vector3d& p = points[i];
        const VoxelKey key{cell_index_32(p.x(), s), cell_index_32(p.y(), s), cell_index_32(p.z(), s)};
        // The next free number is stored only if the key is new; otherwise the iterator leads to
        // the number given earlier.
        const auto [it, inserted] = graph.index.emplace(key, static_cast<std::uint32_t>(graph.voxels.size()));
        if (inserted) {
            graph.voxels.emplace_back();
            graph.keys.push_back(key);
        }
        // Taken after the possible emplace_back, which may move the voxels and would leave an
        // earlier reference dangling.
        SegmentVoxel& v = graph.voxels[it->second];
        v.cx += p.x();
        v.cy += p.y();
        v.cz += p.z();
        ++v.count;
        v.points.push_back(i);
    }
    // A voxel is created together with its first point, so count is at least 1.
    for (SegmentVoxel& v : graph.voxels) {
        v.cx /= v.count;
        v.cy /= v.count;
        v.cz /= v.count;
    }
    return graph;
}

// A low voxel becomes a seed of the first stem in list order whose axis position lies within the
// seed radius in plan view. Where two radii overlap, the earlier stem takes it, so the order of
// the stems matters.
std::vector<std::optional<std::size_t>> seed_voxels(const VoxelGraph& graph, std::span<const double> heights,
                                                    const std::vector<Stem>& stems,
                                                    const SegmentationConfig& config) {
    std::vector<std::optional<std::size_t>> seeds(graph.voxels.size());
    const double limit = config.seed_radius_m * config.seed_radius_m;
    std::vector<std::size_t> order(graph.voxels.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Each task writes only its own element of seeds and reads the rest, so no locking is needed
    // and the result does not depend on the schedule.
    std::for_each(std::execution::par, order.begin(), order.end(), [&](std::size_t v) {
        const SegmentVoxel& voxel = graph.voxels[v];
        // The voxel's first point speaks for its height; without a terrain height there the voxel
        // is no seed.
        const double h = heights[voxel.points.front()];
        if (std::isnan(h) || h > config.seed_max_height_m) return;
        for (std::size_t j = 0; j < stems.size(); ++j) {
            const double dx = voxel.cx - stems[j].x_m;
            const double dy = voxel.cy - stems[j].y_m;
            if (dx * dx + dy * dy <= limit) {
                seeds[v] = j;
                return;
            }
        }
    });
    return seeds;
}

struct FrontierEntry {
    double cost = 0.0;
    std::uint32_t voxel = 0;  // sorted position
    // Smallest cost first; equal costs by position.
    bool operator>(const FrontierEntry& other) const {
        return cost > other.cost || (cost == other.cost && voxel > other.voxel);
    }
};

// The voxels sorted by column and height, so the 5 x 5 x 5 neighbourhood of a voxel is found with
// 25 column lookups and a short search up each column instead of 124 lookups in the voxel map, and
// the path search reads neighbours that lie close together in memory.
struct ColumnIndex {
    // Half-open range of sorted positions that make up one column.
    struct Range {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };
    std::vector<std::uint32_t> voxels;  // voxel list index at each sorted position
    std::vector<VoxelKey> keys;         // key at each sorted position
    std::unordered_map<ColumnKey, Range, ColumnKeyHash> columns;
};

ColumnIndex index_columns(const VoxelGraph& graph) {
    ColumnIndex index;
    index.voxels.resize(graph.keys.size());
    std::iota(index.voxels.begin(), index.voxels.end(), std::uint32_t{0});
    // Sorting by ix, iy and then iz makes each column one unbroken run with rising iz; the binary
    // search over a column depends on that.
    std::sort(index.voxels.begin(), index.voxels.end(), [&](std::uint32_t a, std::uint32_t b) {
        const VoxelKey& ka = graph.keys[a];
        const VoxelKey& kb = graph.keys[b];
        return std::tie(ka.ix, ka.iy, ka.iz) < std::tie(kb.ix, kb.iy, kb.iz);
    });
    index.keys.reserve(index.voxels.size());
    for (std::uint32_t v : index.voxels) index.keys.push_back(graph.keys[v]);
    // Walks the runs of equal ix and iy: a column of three voxels followed by one of five gives
    // the ranges 0 to 3 and 3 to 8.
    for (std::uint32_t i = 0; i < index.keys.size();) {
        const VoxelKey& key = index.keys[i];
        std::uint32_t end = i + 1;
        while (end < index.keys.size() && index.keys[end].ix == key.ix && index.keys[end].iy == key.iy) ++end;
        index.columns.emplace(ColumnKey{key.ix, key.iy}, ColumnIndex::Range{i, end});
        i = end;
    }
    return index;
}

// Calls visit(position) for every voxel at most two indices away on each axis from the voxel at
// `self`, itself excluded; positions are sorted positions.
template <typename Visit>
void for_each_neighbour(const ColumnIndex& index, std::uint32_t self, Visit&& visit) {
    const VoxelKey key = index.keys[self];
    // Widened to 64 bits so that a key near the end of the 32-bit range does not overflow.
    const auto low = static_cast<std::int64_t>(key.iz) - 2;
    const auto high = static_cast<std::int64_t>(key.iz) + 2;
    for (std::int64_t dy = -2; dy <= 2; ++dy) {
        for (std::int64_t dx = -2; dx <= 2; ++dx) {
            const auto found = index.columns.find(
                {static_cast<std::int32_t>(key.ix + dx), static_cast<std::int32_t>(key.iy + dy)});
            if (found == index.columns.end()) continue;
            const auto first = index.keys.begin() + found->second.begin;
            const auto last = index.keys.begin() + found->second.end;
            // Starts at the first voxel not below the lower bound and stops above the upper one;
            // since keys are unique, a column yields at most five.
            for (auto it = std::lower_bound(
                     first, last, low, [](const VoxelKey&k, std::int64_t bound) { return k.iz < bound; });
                 it != last && it->iz <= high; ++it) {
                const auto position = static_cast<std::uint32_t>(it - index.keys.begin());
                if (position != self) visit(position);
            }
        }
    }
}

// What the path search reads and writes of a voxel, stored in sorted order.
struct PathNode {
    double cx = 0.0;
    double cy = 0.0;
    double cz = 0.0;
    // Infinity means not reached yet, so the first path to arrive is accepted.
    double cost = std::numeric_limits<double>::infinity();
    std::uint32_t label = 0;
};

// Runs one shortest-path search from all seeds at once, so each reached voxel ends with the label
// of the stem whose path to it costs least. Path length is measured between voxel mean positions,
// with an optional surcharge for climbing.
void grow_from_seeds(VoxelGraph& graph, const std::vector<std::optional<std::size_t>>& seeds,
                     std::size_t stem_count, double climb_penalty) {
    std::vector<std::vector<std::uint32_t>> seeds_of_stem(stem_count);
    for (std::uint32_t v = 0; v < seeds.size(); ++v) {
        if (seeds[v]) seeds_of_stem[*seeds[v]].push_back(v);
    }
    // Without a seed the labels stay 0, and building the column index would be wasted.
    if (std::all_of(seeds_of_stem.begin(), seeds_of_stem.end(), [](const auto& s) { return s.empty(); }))
        return;
    const ColumnIndex columns = index_columns(graph);
    std::vector<PathNode> nodes(columns.voxels.size());
    // Inverse of columns.voxels: from voxel list index to sorted position. Seeds are known by the
    // former, while the search works with the latter.
    std::vector<std::uint32_t> position_of(columns.voxels.size());
    for (std::uint32_t position = 0; position < columns.voxels.size(); ++position) {
        const SegmentVoxel& voxel = graph.voxels[columns.voxels[position]];
        nodes[position] = {voxel.cx, voxel.cy, voxel.cz};
        position_of[columns.voxels[position]] = position;
    }
    std::priority_queue<FrontierEntry, std::vector<FrontierEntry>, std::greater<>> frontier;
    for (std::size_t j = 0; j < stem_count; ++j) {
        for (std::uint32_t v : seeds_of_stem[j]) {
            PathNode& node = nodes[position_of[v]];
            // A voxel holds at most one seed stem, so no start label is overwritten here.
            node.cost = 0.0;
            node.label = static_cast<std::uint32_t>(j + 1);
            frontier.push({0.0, position_of[v]});
        }
    }
    while (!frontier.empty()) {
        const FrontierEntry entry = frontier.top();
        frontier.pop();
        const PathNode from = nodes[entry.voxel];
        // Cheaper paths push a new entry without removing the old one. An entry that costs more
        // than its node is such a leftover and is skipped.
        if (entry.cost > from.cost) continue;
        // Each neighbour is relaxed on its own and the frontier orders equal costs by position,
        // so the order of the visits does not matter.
        for_each_neighbour(columns, entry.voxel, [&](std::uint32_t n) {
            PathNode& to = nodes[n];
            double step =
                std::sqrt((to.cx - from.cx) * (to.cx - from.cx) + (to.cy - from.cy) * (to.cy - from.cy) +
                          (to.cz - from.cz) * (to.cz - from.cz));
            // Only upward steps are dearer: with a penalty of 0.5, a step of 0.3 m costs 0.45
            // going up and 0.3 going down or level. Costs stay non-negative, which the search
            // needs to settle nodes in order.
            if (climb_penalty > 0.0 && to.cz > from.cz) step *= 1.0 + climb_penalty;
            const double candidate = entry.cost + step;
            // On equal cost the label already there stays.
            if (candidate < to.cost) {
                to.cost = candidate;
                to.label = from.label;
                frontier.push({candidate, n});
            }
        });
    }
    // Carries the labels from sorted positions back to the voxel list; voxels that no path reached
    // get 0.
    for (std::uint32_t position = 0; position < nodes.size(); ++position) {
        graph.voxels[columns.voxels[position]].label = nodes[position].label;
    }
}

}  // namespace

std::vector<std::uint32_t> segment_trees(std::span<const Eigen::Vector3d> points,
                                         std::span<const double> heights,
                                         std::span<const std::uint8_t> ground, const std::vector<Stem>& stems,
                                         const SegmentationConfig& config) {
    std::vector<std::uint32_t> labels(points.size(), 0);
    // Empty input or arrays of differing length yield labels that are all 0, one for each point.
    if (points.empty() || stems.empty() || heights.size() != points.size() ||
        ground.size() != points.size()) {
        return labels;
    }
    const double s = std::max(0.001, config.voxel_size_m);
    VoxelGraph graph = gather_voxels(points, ground, s);
    const auto seeds = seed_voxels(graph, heights, stems, config);
    grow_from_seeds(graph, seeds, stems.size(), config.climb_penalty);
    // Ground points belong to no voxel and so keep label 0.
    for (const SegmentVoxel& voxel : graph.voxels) {
        if (voxel.label == 0) continue;
        for (std::size_t i : voxel.points) labels[i] = voxel.label;
    }
    return labels;
}

namespace {

// A plan-view cell over all heights: position sums and count for the mean of its labelled points,
// and one label for the whole column.
struct ReassignColumn {
    double sum_x = 0.0;
    double sum_y = 0.0;
    std::uint32_t count = 0;
    std::uint32_t label = 0;
};

}  // namespace

// Works in two passes: the first builds columns from the points already labelled, the second looks
// up the unlabelled ones. Since the columns are finished by then, a point labelled here does not
// help to label another.
void reassign_points(std::span<const Eigen::Vector3d> points, std::span<const double> heights,
                     std::span<const std::uint8_t> ground, std::span<std::uint32_t> labels,
                     const ReassignConfig& config) {
    const std::size_t n = points.size();
    if (n == 0 || heights.size() != n || ground.size() != n || labels.size() != n) return;
    const double c = std::max(0.001, config.cell_size_m);
    std::unordered_map<ColumnKey, ReassignColumn, ColumnKeyHash> columns;
    for (std::size_t i = 0; i < n; ++i) {
        if (ground[i] != 0 || labels[i] == 0) continue;
        ReassignColumn& column = columns[{cell_index_32(points[i].x(), c), cell_index_32(points[i].y(), c)}];
        column.sum_x += points[i].x();
        column.sum_y += points[i].y();
        ++column.count;
        // The first labelled point in input order decides for the column, even if later ones carry
        // other labels.
        if (column.label == 0) column.label = labels[i];
    }
    if (columns.empty()) return;
    const double r = config.search_radius_m;
    // Cells to search on each side, at least 1: a radius of 0.5 m over 0.2 m cells gives 3, a
    // window of 7 by 7. The cap bounds both the cast and the work per point.
    const auto k = std::max<std::int64_t>(1, static_cast<std::int32_t>(std::min(std::ceil(r / c), 1.0e4)));
    std::vector<std::uint32_t> assigned(labels.begin(), labels.end());
    for (std::size_t i = 0; i < n; ++i) {
        // Ground points, points with a label and points that are too low or have no height keep
        // what they have.
        if (ground[i] != 0 || labels[i] != 0 || std::isnan(heights[i]) || heights[i] < config.min_height_m)
            continue;
        // Held in 64 bits so that adding or subtracting k cannot overflow.
        const std::int64_t px = cell_index_32(points[i].x(), c);
        const std::int64_t py = cell_index_32(points[i].y(), c);
        double best = r * r;
        std::uint32_t best_label = 0;
        bool found = false;
        for (std::int64_t y = py - k; y <= py + k; ++y) {
            for (std::int64_t x = px - k; x <= px + k; ++x) {
                const auto it = columns.find({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
                if (it == columns.end()) continue;
                // Distance to the mean of the column's labelled points, not to the cell centre, so
                // a near cell can lose to one farther off.
                const double dx = points[i].x() - it->second.sum_x / it->second.count;
                const double dy = points[i].y() - it->second.sum_y / it->second.count;
                const double d2 = dx * dx + dy * dy;
                if (d2 > r * r) continue;
                // The found flag lets in a column at exactly the search radius, which a strict
                // comparison with the starting value of best would refuse. Later columns must be
                // strictly nearer.
                if (!found || d2 < best) {
                    best = d2;
                    best_label = it->second.label;
                    found = true;
                }
            }
        }
        if (found) assigned[i] = best_label;
    }
    std::copy(assigned.begin(), assigned.end(), labels.begin());
}

}  // namespace zavrin::forest
