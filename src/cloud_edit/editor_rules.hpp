#pragma once

// Rules of the static-cloud editor that need no Qt: crop boxes from the operator's fractions and
// height bands, the framing box of a streamed cloud, the units sentence, the export formats the
// editor writes, the class list order and the whole-cloud tally of a level-of-detail cache.

#include "cloud_edit/selection_tally.hpp"
#include "cloud_edit/viewer_export.hpp"
#include "pointfiles/map_export_format.hpp"
#include "pointfiles/position_column.hpp"
#include "viewer_cache/lod_cache_reader.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {

bool bounds_empty(const LodBounds& bounds);

// Fractions (minX, minY, minZ, maxX, maxY, maxZ) of the bounds, each clamped to 0..1 and each
// axis ordered; none for empty bounds.
std::optional<CropBox> crop_from_fractions(const LodBounds& bounds, const std::array<double, 6>& fractions);

// A band from_m..to_m above the lowest point, keeping the current crop's x and y when one is set.
std::optional<CropBox> height_band_crop(const LodBounds& bounds, const CropBox& current, double from_m,
                                        double to_m);

// The box holding the middle 98 % of the leaves' points on each axis; the full bounds when fewer
// than eight leaves hold points.
LodBounds robust_tree_box(const CloudLodTree& tree);

// Where the editor's coordinates come from, in words.
std::string units_sentence(const std::string& declared_units, const std::string& declared_crs,
                           const std::string& file_crs_wkt);

// The formats the editor writes: PLY, PCD, LAS and LAZ by the last extension, any letter case.
std::optional<MapExportFormat> editor_export_format(const std::filesystem::path& path);

// (count, class code) of every class present, largest count first, equal counts by higher code.
std::vector<std::pair<std::uint64_t, int>> ordered_class_counts(const std::array<std::uint64_t, 256>& counts);

// "[x, y, z] – [x, y, z]" with three decimals.
std::string box_text(const Vec3d& min, const Vec3d& max);

struct TreeTally {
    ResidentSummary summary;
    bool cancelled = false;
    std::string error;
    // Over a cloud in memory with a selection: which of its points the selection holds.
    std::shared_ptr<const KnownSelection> selected;
};

// Tallies every point the cache holds (all nodes), so a streamed cloud's selection counts and
// bounds cover the whole selection, not only the pages on screen. Stops when cancel is set.
TreeTally tally_lod_tree(const CloudLodTree& tree, std::span<const CloudEdit> edits,
                         const CloudSelection* selection, const Vec3d& render_origin,
                         std::uint64_t sample_limit, const std::atomic<bool>* cancel);

// The same tally over a cloud held in memory (`classes` empty or one per position), taken in
// strides of `stride` points so that a cancel is noticed between them. A known selection of
// these points that answers for the last edit stands in for its test.
TreeTally tally_positions(const PositionColumn& positions, std::span<const std::uint8_t> classes,
                          std::span<const CloudEdit> edits, const CloudSelection* selection,
                          const Vec3d& render_origin, std::uint64_t sample_limit,
                          const std::atomic<bool>* cancel, std::size_t stride = 1'000'000,
                          const KnownSelection* known = nullptr);

}  // namespace zavrin::desktop
