#pragma once

// The records every stage of the forest analysis shares: one configuration sub-record per stage,
// the stem and tree records and the result of one analysis. Lengths are metres in the frame of
// the input cloud (x, y horizontal, z up); heights are metres above the terrain grid.

#include <Eigen/Geometry>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zavrin::forest {

struct GroundConfig {
    double cloth_resolution_m = 0.5;
    double class_threshold_m = 0.5;
    std::int32_t rigidness = 2;
    double time_step = 0.65;
    std::int32_t max_iterations = 500;
    double convergence_m = 0.001;
    double gravity = 0.2;
};

struct GroundTiling {
    double tile_size_m = 40.0;
    double tile_buffer_m = 5.0;
};

struct DtmConfig {
    double cell_size_m = 0.25;
    double fill_radius_m = 2.0;
};

struct StemConfig {
    double band_min_m = 1.2;
    double band_max_m = 1.4;
    double cluster_distance_m = 0.1;
    std::int32_t min_points = 10;
    double min_diameter_m = 0.05;
    double max_diameter_m = 1.5;
    double max_fit_rms_m = 0.02;
    double min_angular_coverage_deg = 70.0;
    std::int32_t ransac_iterations = 300;
    double inlier_tolerance_m = 0.02;
    double height_search_radius_m = 1.0;
    double slice_start_m = 0.5;
    double slice_end_m = 3.0;
    double slice_thickness_m = 0.2;
    double slice_step_m = 0.2;
    double max_link_distance_m = 0.15;
    std::int32_t min_slices = 3;
    double max_breast_height_offset_m = 0.4;
    double breast_height_tolerance_m = 0.11;
    double curve_step_m = 0.5;
    double max_base_height_m = 0.8;
    double merge_distance_m = 0.15;
    double merge_dbh_factor = 1.5;
};

struct SegmentationConfig {
    double voxel_size_m = 0.1;
    double seed_radius_m = 0.3;
    double seed_max_height_m = 1.0;
    double climb_penalty = 0.25;
};

struct ReassignConfig {
    double min_height_m = 1.3;
    double search_radius_m = 1.5;
    double cell_size_m = 0.3;
};

struct CanopyRasterConfig {
    double cell_size_m = 0.35;
    std::int32_t fill_passes = 2;
};

struct TreeTopConfig {
    double min_height_m = 2.0;
    double window_base_m = 0.35;
    double window_per_height = 0.05;
    double window_max_m = 2.0;
};

struct CrownConfig {
    double max_radius_m = 3.0;
    double min_height_ratio = 0.65;
    double occupied_buffer_m = 0.75;
    double max_occupied_fraction = 0.5;
};

struct TreeMetricsConfig {
    double min_tree_height_m = 5.0;
    double min_crown_diameter_m = 1.5;
    double min_crown_diameter_per_height = 0.0;
    double stem_clearance_m = 0.15;
    // The bounds of the operator's plot; with them, a tree whose crown or stem reaches beyond the
    // plot's boundary (these bounds, or where the points end within them) is an edge tree.
    std::optional<Eigen::AlignedBox2d> plot_bounds;
};

struct ForestAnalysisConfig {
    GroundConfig ground;
    GroundTiling tiling;
    DtmConfig dtm;
    StemConfig stems;
    SegmentationConfig segmentation;
    ReassignConfig reassign;
    CanopyRasterConfig canopy;
    TreeTopConfig tree_tops;
    CrownConfig crowns;
    TreeMetricsConfig metrics;
};

// The value every node of a terrain grid or canopy raster holds when it has no data; compared
// by exact float equality.
inline constexpr float kNoData = -9999.0f;

// A regular grid of heights: node (col, row) stands at (origin_x + col * cell, origin_y + row *
// cell); row 0 is the lowest y, column 0 the lowest x; values row-major.
struct TerrainGrid {
    double cell_size_m = 0.25;
    double origin_x = 0.0;
    double origin_y = 0.0;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::vector<float> z;

    // The bilinear terrain height at (x, y), nothing outside the node lines or next to a hole.
    std::optional<double> sample(double x, double y) const;
    // The (col, row) of the cell holding (x, y), nothing outside the grid.
    std::optional<std::pair<std::int32_t, std::int32_t>> cell_index(double x, double y) const;
    // The value of the cell holding (x, y), nothing outside the grid or in an empty cell.
    std::optional<double> cell_value(double x, double y) const;
    // The terrain height under a tree: the bilinear height where the grid answers, else the value
    // of the data node nearest to (x, y) (a tree at the plot's edge stands just beyond the last
    // node line); nothing only when the grid holds no data at all.
    std::optional<double> sample_or_nearest(double x, double y) const;
};

struct StemCurvePoint {
    double height_m = 0.0;
    double diameter_m = 0.0;
};

struct Stem {
    double x_m = 0.0;
    double y_m = 0.0;
    double dbh_m = 0.0;
    std::int32_t point_count = 0;
    double fit_rms_m = 0.0;
    double angular_coverage_deg = 0.0;
    double height_m = 0.0;
    std::vector<StemCurvePoint> curve;
    double curve_top_m = 0.0;
    double volume_m3 = 0.0;
    std::int32_t slice_count = 0;
    bool dbh_at_breast_height = true;
};

struct Tree {
    std::uint32_t id = 0;
    double x_m = 0.0;
    double y_m = 0.0;
    double ground_z_m = 0.0;
    double dbh_m = 0.0;
    double fit_rms_m = 0.0;
    double angular_coverage_deg = 0.0;
    double height_m = 0.0;
    double crown_base_height_m = 0.0;
    double crown_area_m2 = 0.0;
    double crown_diameter_m = 0.0;
    double stem_volume_m3 = 0.0;
    std::uint64_t point_count = 0;
    bool edge = false;
    bool small = false;
    bool no_stem = false;
};

struct ForestAnalysisResult {
    std::vector<std::uint8_t> ground;
    TerrainGrid dtm;
    std::vector<double> heights;
    std::vector<Stem> stems;
    // One per input point: 0 = no tree, k = the tree whose id is k.
    std::vector<std::uint32_t> labels;
    std::vector<Tree> trees;
    std::size_t ground_point_count = 0;
    std::size_t point_count = 0;
};

// Called with a fixed fraction and the name of the stage about to run; may be empty.
using ForestProgress = std::function<void(double fraction, std::string_view stage)>;
// Read between stages; may be null.
using ForestCancelFlag = const std::atomic<bool>*;

}  // namespace zavrin::forest
