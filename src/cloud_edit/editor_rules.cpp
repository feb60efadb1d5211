/*
 * Turns the operator's input and a cloud's bounds into crop boxes, words and counts for the
 * editor. The crop functions give no box for unusable input, and the framing box weighs leaf nodes
 * by their point counts instead of reading points. Both tallies feed a CloudTally piece by piece,
 * one from cache nodes and one from strides of a cloud in memory, and check for a cancel before
 * each piece. A cancelled tally returns without a summary.
 */
#include "cloud_edit/editor_rules.hpp"

#include "pointfiles/point_file_opening.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace zavrin::desktop {

bool bounds_empty(const LodBounds& bounds) {
    for (std::size_t a = 0; a < 3; ++a) {
        // Written as a negation so that a NaN bound also counts as empty. A flat axis with equal
        // ends does not.
        if (!(bounds.min[a] <= bounds.max[a])) return true;
    }
    return false;
}

std::optional<CropBox> crop_from_fractions(const LodBounds& bounds, const std::array<double, 6>& fractions) {
    if (bounds_empty(bounds)) return std::nullopt;
    // NaN is caught first because std::clamp would pass it through; it becomes 0, the low end of
    // the bounds.
    auto clamp01 = [](double f) { return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0); };
    CropBox box;
    box.enabled = true;
    for (std::size_t a = 0; a < 3; ++a) {
        const double span = bounds.max[a] - bounds.min[a];
        const double lo = bounds.min[a] + clamp01(fractions[a]) * span;
        const double hi = bounds.min[a] + clamp01(fractions[a + 3]) * span;
        // Fractions given the wrong way round still make a valid box: on bounds 10 to 20, 0.8 and
        // 0.3 give 18 and 13, stored as 13 to 18.
        box.min[a] = std::min(lo, hi);
        box.max[a] = std::max(lo, hi);
    }
    return box;
}

std::optional<CropBox> height_band_crop(const LodBounds& bounds, const CropBox& current, double from_m,
                                        double to_m) {
    // The negated comparison refuses NaN heights along with empty or reversed bands.
    if (bounds_empty(bounds) || !(from_m < to_m)) return std::nullopt;
    CropBox box;
    box.enabled = true;
    for (std::size_t a = 0; a < 2; ++a) {
        box.min[a] = current.enabled ? current.min[a] : bounds.min[a];
        box.max[a] = current.enabled ? current.max[a] : bounds.max[a];
    }
    // Heights count from the lowest z and are not clamped to the bounds: with a lowest z of 100, a
    // band of 2 to 5 becomes 102 to 105.
    box.min[2] = bounds.min[2] + from_m;
    box.max[2] = bounds.min[2] + to_m;
    return box;
}

LodBounds robust_tree_box(const CloudLodTree& tree) {
    struct Leaf {
        Vec3d centre;
        double weight;
    };
    std::vector<Leaf> leaves;
    double total = 0.0;
    for (const LodNode& node : tree.nodes) {
        // A negative child index means no child. Only leaves are weighed, so inner nodes add
        // nothing to the total.
        const bool leaf =
            std::all_of(node.children.begin(), node.children.end(), [](std::int32_t c) { return c < 0; });
        if (!leaf || node.point_count == 0) continue;
        const double half = node.edge / 2.0;
        leaves.push_back({{node.origin[0] + half, node.origin[1] + half, node.origin[2] + half},
                          static_cast<double>(node.point_count)});
        total += node.point_count;
    }
    if (leaves.size() < 8 || !(total > 0.0)) return tree.bounds;
    LodBounds box;
    for (std::size_t a = 0; a < 3; ++a) {
        std::sort(leaves.begin(), leaves.end(),
                  [a](const Leaf& l, const Leaf& r) { return l.centre[a] < r.centre[a]; });
        // The whole weight of a leaf sits at its cube's centre, so the result is only as fine as
        // the leaf size.
        double lo = leaves.front().centre[a], hi = leaves.back().centre[a];
        double running = 0.0;
        bool lo_found = false;
        // Walks the leaves in order along this axis, adding up points. With 1000 points, lo is the
        // centre where the sum reaches 10 and hi the one where it reaches 990; a single heavy leaf
        // can supply both.
        for (const Leaf& leaf : leaves) {
            running += leaf.weight;
            if (!lo_found && running >= 0.01 * total) {
                lo = leaf.centre[a];
                lo_found = true;
            }
            if (running >= 0.99 * total) {
                hi = leaf.centre[a];
                break;
            }
        }
        // A leaf's centre can lie outside the cloud's bounds, since its cube may reach past the
        // points. Each end is limited on one side only, so lo can end up above hi and the pair is
        // ordered below.
        lo = std::max(lo, tree.bounds.min[a]);
        hi = std::min(hi, tree.bounds.max[a]);
        box.min[a] = std::min(lo, hi);
        box.max[a] = std::max(lo, hi);
    }
    return box;
}

std::string units_sentence(const std::string& declared_units, const std::string& declared_crs,
                           const std::string& file_crs_wkt) {
    // Either declared value is enough to set the file's own system aside. A declared system
    // without units reads "units unspecified, " followed by its name.
    if (!declared_units.empty() || !declared_crs.empty()) {
        std::string text = declared_units.empty() ? "units unspecified" : declared_units;
        if (!declared_crs.empty()) text += ", " + declared_crs;
        return text + " (declared here, not read from the file)";
    }
    if (!file_crs_wkt.empty()) {
        std::string text = crs_units_from_wkt(file_crs_wkt) ? "metres" : "units unspecified";
        const std::string name = crs_name_from_wkt(file_crs_wkt);
        if (!name.empty()) return text + ", " + name + " (from the file)";
        return text + " (file declares a coordinate system with no name)";
    }
    return "unspecified (native source coordinates)";
}

std::optional<MapExportFormat> editor_export_format(const std::filesystem::path& path) {
    const std::optional<MapExportFormat> format = map_export_format_from_path(path);
    // E57 is recognised by the path lookup but not written here, so it gives the same empty answer
    // as an unknown extension.
    if (format == MapExportFormat::E57) return std::nullopt;
    return format;
}

std::vector<std::pair<std::uint64_t, int>> ordered_class_counts(
    const std::array<std::uint64_t, 256>& counts) {
    std::vector<std::pair<std::uint64_t, int>> pairs;
    for (int code = 0; code < 256; ++code) {
        if (counts[static_cast<std::size_t>(code)] != 0)
            pairs.emplace_back(counts[static_cast<std::size_t>(code)], code);
    }
    // Pairs compare by count, then code: (9, 1), (50, 2), (50, 6) come out as (50, 6), (50, 2),
    // (9, 1).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a > b; });
    return pairs;
}

std::string box_text(const Vec3d& min, const Vec3d& max) {
    // Very large coordinates can need more room than this; snprintf then cuts the text and still
    // terminates it.
    char text[256];
    std::snprintf(text, sizeof text, "[%.3f, %.3f, %.3f] \u2013 [%.3f, %.3f, %.3f]", min[0], min[1], min[2],
                  max[0], max[1], max[2]);
    return text;
}

TreeTally tally_lod_tree(const CloudLodTree& tree, std::span<const CloudEdit> edits,
                         const CloudSelection* selection, const Vec3d& render_origin,
                         std::uint64_t sample_limit, const std::atomic<bool>* cancel) {
    TreeTally out;
    CloudTally tally(edits, selection, render_origin, sample_limit);
    PointChunk chunk;
    for (std::uint32_t node = 0; node < tree.nodes.size(); ++node) {
        if (cancel && cancel->load()) {
            out.cancelled = true;
            return out;
        }
        if (tree.nodes[node].point_count == 0) continue;
        chunk.clear();
        std::string error;
        if (!tree.read_node(node, chunk, error)) {
            // An unreadable node does not stop the tally. The summary then covers the nodes that
            // were read and error keeps the last failure, so callers need to look at both.
            out.error = error;
            continue;
        }
        tally.add(chunk.positions, chunk.classes);
    }
    out.summary = tally.take();
    return out;
}

TreeTally tally_positions(const PositionColumn& positions, std::span<const std::uint8_t> classes,
                          std::span<const CloudEdit> edits, const CloudSelection* selection,
                          const Vec3d& render_origin, std::uint64_t sample_limit,
                          const std::atomic<bool>* cancel, std::size_t stride, const KnownSelection* known) {
    TreeTally out;
    // Made only for a selection with content. The tally gets a raw pointer to it, so it is
    // declared first and outlives the tally.
    std::shared_ptr<KnownSelection> selected;
    if (selection != nullptr && selection->has_content())
        selected = std::make_shared<KnownSelection>(positions.size());
    CloudTally tally(edits, selection, render_origin, sample_limit, known, selected.get());
    // Classes are used only when there is one per position; otherwise each piece goes in with an
    // empty span, which also keeps subspan within range.
    const bool with_classes = classes.size() == positions.size();
    // A stride of 0 would never advance the loop.
    stride = std::max<std::size_t>(stride, 1);
    std::vector<Vec3d> piece;
    for (std::size_t first = 0; first < positions.size(); first += stride) {
        if (cancel && cancel->load()) {
            out.cancelled = true;
            return out;
        }
        const std::size_t n = std::min(stride, positions.size() - first);
        positions.copy_out(first, n, piece);
        // Passing first ties the piece to its place in the whole cloud, which the per-point
        // selections are sized for. With 2.5 million points and a stride of 1 million, pieces
        // start at 0, 1 and 2 million, the last one half full.
        tally.add(piece, with_classes ? classes.subspan(first, n) : std::span<const std::uint8_t>(), first);
    }
    out.summary = tally.take();
    // The totals are known only after take(). A cancel returns earlier, so a half-filled selection
    // is never handed out.
    if (selected) {
        selected->kept_points = out.summary.kept_points;
        selected->selected_points = out.summary.selected_points;
        selected->kept_classes = out.summary.class_counts;
        selected->selected_classes = out.summary.selected_class_counts;
    }
    out.selected = std::move(selected);
    return out;
}

}  // namespace zavrin::desktop
