#pragma once

// The editor's forest run without Qt: thinning, the analysis, the per-voxel classes that carry
// its result into the edit list, and the plot figures the editor shows.

#include "cloud_edit/cloud_edit_ops.hpp"
#include "forest/forest_records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct ForestToolOutcome {
    // Null when the analysis found neither ground nor a tree; per-point arrays already released.
    std::shared_ptr<const forest::ForestAnalysisResult> result;
    std::optional<CloudEdit> edit;
    std::string label;
    double plot_area_m2 = 0.0;
};

// The class a thinned point gets: its tree's, ground, or a height band above the terrain.
std::uint8_t forest_point_class(std::uint32_t tree_label, bool ground, double height_above_terrain);

// The length of one unit of a cloud's coordinates, from its coordinate system's WKT, for a
// forest run that measures in metres: across (x, y) and up (z, the vertical part's unit when a
// compound system has one). 1 without a coordinate system or a unit; a refusal naming the unit
// when it is no length (a geographic system's degrees) or its length is not given.
struct CloudLengthUnit {
    double metres = 1.0;
    double height_metres = 1.0;
    std::string refusal;
};
CloudLengthUnit forest_length_unit(const std::string& crs_wkt);

// Analyses the points in metres, taking them from a cloud in `unit`. The result gives positions
// (tree and stem places, the terrain grid, the class map) in the cloud's own units and every
// measure (heights, diameters, areas, volumes, the plot's area) in metres.
ForestToolOutcome run_forest_tool(std::span<const Vec3d> points, double min_tree_height_m,
                                  const forest::ForestProgress& progress, const CloudLengthUnit& unit = {});

// A box in the cloud's units that frames a tree: its crown and a margin around, from a metre
// below its foot to a metre above its top.
struct TreeFrame {
    Vec3d low{};
    Vec3d high{};
};
TreeFrame tree_frame(const forest::Tree& tree, const CloudLengthUnit& unit);

struct ForestPlotFigures {
    std::uint64_t trees = 0;
    std::uint64_t counted = 0;
    std::uint64_t with_trunk = 0;
    std::uint64_t canopy_only = 0;
    double area_ha = 0.0;
    double stems_per_ha = 0.0;
    double basal_area_m2_per_ha = 0.0;
    double mean_dbh_cm = 0.0;
};

ForestPlotFigures forest_plot_figures(const std::vector<forest::Tree>& trees, double plot_area_m2);

// The history entry of a forest analysis that found `trees`: "Forest analysis (N trees)" with N
// the trees found, small ones included ("1 tree" for one).
std::string forest_history_label(const std::vector<forest::Tree>& trees);

}  // namespace zavrin::desktop
