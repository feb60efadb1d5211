/*
 * Runs the stages in sequence, each reading what earlier ones stored in the shared result: ground
 * flags give the terrain grid, the grid gives heights, and heights feed stems, labels and trees.
 * Trees seen only from above are added last, since their ids follow the stem trees. An early
 * return hands back the partly filled result without reporting "done".
 */
#include "forest/forest_analysis.hpp"

#include "forest/crown_topdown.hpp"
#include "forest/ground_classification.hpp"
#include "forest/plot_footprint.hpp"
#include "forest/stem_detection.hpp"
#include "forest/terrain_grid.hpp"
#include "forest/tree_metrics.hpp"
#include "forest/tree_segmentation.hpp"

namespace zavrin::forest {

ForestAnalysisResult run_forest_analysis(std::span<const Eigen::Vector3d> points,
                                         const ForestAnalysisConfig& config, const ForestProgress& progress,
                                         ForestCancelFlag cancel) {
    ForestAnalysisResult result;
    result.point_count = points.size();
    if (points.empty()) return result;
    const auto report = [&](double fraction, std::string_view stage) {
        if (progress) progress(fraction, stage);
    };
    // A null flag means the run cannot be cancelled.
    const auto cancelled = [&] { return cancel != nullptr && cancel->load(); };

    report(0.0, "ground");
    result.ground = classify_ground(points, config.ground, config.tiling);
    if (cancelled()) return result;

    {
        // The inner scope frees this copy of the ground points before the later stages allocate
        // their own data.
        std::vector<Eigen::Vector3d> ground_points;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (result.ground[i] != 0) ground_points.push_back(points[i]);
        }
        result.ground_point_count = ground_points.size();
        report(0.25, "dtm");
        result.dtm = rasterize_dtm(ground_points, config.dtm);
    }
    if (cancelled()) return result;

    report(0.35, "normalize");
    result.heights = normalize_heights(points, result.dtm);
    if (cancelled()) return result;

    report(0.45, "stems");
    result.stems = detect_stems_stacked(points, result.heights, config.stems);
    if (cancelled()) return result;

    report(0.7, "segmentation");
    result.labels = segment_trees(points, result.heights, result.ground, result.stems, config.segmentation);
    if (cancelled()) return result;

    report(0.85, "reassign");
    reassign_points(points, result.heights, result.ground, result.labels, config.reassign);
    if (cancelled()) return result;

    report(0.95, "metrics");
    result.trees =
        compute_tree_metrics(points, result.heights, result.dtm, result.stems, result.labels, config.metrics);

    report(0.97, "topdown");
    // Needs the finished stem trees for their count: with 12 of them, the new ids start at 13. The
    // labels are updated in place, so points and trees stay matched.
    std::vector<Tree> topdown =
        detect_topdown_trees(points, result.heights, result.ground, result.labels, result.dtm,
                             static_cast<int>(result.trees.size()), config.canopy, config.tree_tops,
                             config.crowns, config.metrics);
    result.trees.insert(result.trees.end(), topdown.begin(), topdown.end());
    // Runs after the append so that stem trees and top-down trees are both tested against the
    // plot; without bounds this step is skipped.
    if (config.metrics.plot_bounds)
        flag_edge_trees(result.trees, plot_footprint(points, *config.metrics.plot_bounds));

    report(1.0, "done");
    return result;
}

}  // namespace zavrin::forest
