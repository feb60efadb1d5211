#include "cloud_tools/forest_tool.hpp"

#include "forest/forest_analysis.hpp"
#include "forest/voxel_thinning.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zavrin::desktop {

namespace {

constexpr double thinning_voxel_m = 0.02;
constexpr double class_voxel_m = 0.05;

}  // namespace

std::uint8_t forest_point_class(std::uint32_t tree_label, bool ground, double height_above_terrain) {
    if (tree_label != 0) return static_cast<std::uint8_t>(64 + (tree_label - 1) % 190);
    if (ground) return 2;
    if (!std::isfinite(height_above_terrain) || height_above_terrain < 0.0) return 1;
    if (height_above_terrain < 0.5) return 3;
    if (height_above_terrain < 2.0) return 4;
    return 5;
}

ForestToolOutcome run_forest_tool(std::span<const Vec3d> points, double min_tree_height_m,
                                  const forest::ForestProgress& progress) {
    std::vector<Eigen::Vector3d> input;
    input.reserve(points.size());
    for (const Vec3d& p : points) input.emplace_back(p[0], p[1], p[2]);
    const std::vector<Eigen::Vector3d> analysed = forest::voxel_downsample(input, thinning_voxel_m);
    input = {};

    Eigen::AlignedBox2d plot;
    for (const auto& p : analysed) plot.extend(Eigen::Vector2d(p.x(), p.y()));
    forest::ForestAnalysisConfig config;
    config.metrics.min_tree_height_m = min_tree_height_m;
    if (!analysed.empty()) config.metrics.plot_bounds = plot;

    auto result = std::make_shared<forest::ForestAnalysisResult>(
        forest::run_forest_analysis(analysed, config, progress, nullptr));
    ForestToolOutcome outcome;
    if (result->trees.empty() && result->ground_point_count == 0) return outcome;

    auto map = std::make_shared<VoxelClassMap>();
    map->voxel_size = class_voxel_m;
    for (std::size_t i = 0; i < analysed.size(); ++i) {
        const std::uint32_t tree = i < result->labels.size() ? result->labels[i] : 0;
        const bool ground = i < result->ground.size() && result->ground[i] != 0;
        const double height =
            i < result->heights.size() ? result->heights[i] : std::numeric_limits<double>::quiet_NaN();
        const std::uint8_t code = forest_point_class(tree, ground, height);
        const Vec3d p{analysed[i].x(), analysed[i].y(), analysed[i].z()};
        const auto [at, added] = map->classes.emplace(voxel_key(class_voxel_m, p), code);
        if (!added && code >= 64) at->second = code;
    }
    outcome.label = forest_history_label(result->trees);
    CloudEdit edit;
    edit.kind = CloudEditKind::ClassifyByMap;
    edit.class_map = std::move(map);
    edit.label = outcome.label;
    outcome.edit = std::move(edit);

    result->ground = {};
    result->labels = {};
    result->heights = {};
    outcome.plot_area_m2 = analysed.empty() ? 0.0 : plot.sizes().x() * plot.sizes().y();
    outcome.result = std::move(result);
    return outcome;
}

std::string forest_history_label(const std::vector<forest::Tree>& trees) {
    // Every tree found, small ones included: the entry names as many trees as the Trees tab lists
    // and the edit gives classes of their own. The plot's figures say how many of them count.
    const std::size_t found = trees.size();
    return "Forest analysis (" + std::to_string(found) + (found == 1 ? " tree)" : " trees)");
}

ForestPlotFigures forest_plot_figures(const std::vector<forest::Tree>& trees, double plot_area_m2) {
    ForestPlotFigures f;
    f.trees = trees.size();
    double dbh_sum = 0.0, basal_sum = 0.0;
    for (const forest::Tree& tree : trees) {
        if (tree.small) continue;
        ++f.counted;
        if (!tree.no_stem && tree.dbh_m > 0.0) {
            ++f.with_trunk;
            dbh_sum += tree.dbh_m;
            basal_sum += std::numbers::pi * tree.dbh_m * tree.dbh_m / 4.0;
        } else {
            ++f.canopy_only;
        }
    }
    f.area_ha = plot_area_m2 / 10'000.0;
    if (f.area_ha > 0.0) {
        // Stems per hectare are the stems measured at breast height: a tree known only by its
        // crown, or by a stem seen off breast height, may be a cluster of branches and is left to
        // the tables, which flag it.
        f.stems_per_ha = static_cast<double>(f.with_trunk) / f.area_ha;
        f.basal_area_m2_per_ha = basal_sum / f.area_ha;
    }
    f.mean_dbh_cm = f.with_trunk ? dbh_sum / static_cast<double>(f.with_trunk) * 100.0 : 0.0;
    return f;
}

}  // namespace zavrin::desktop
