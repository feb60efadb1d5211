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

ForestToolOutcome run_forest_tool(std::span<const Vec3d> points, double min_tree_height_m,
                                  const forest::ForestProgress& progress);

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
