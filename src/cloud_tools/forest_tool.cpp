/*
 * Carries a cloud through the forest analysis and back. Points are scaled to metres and thinned,
 * the analysis runs on the thinned set, and its per-point findings become a voxel map of classes
 * that a single edit applies to the cloud. Positions in the result are then scaled back to the
 * cloud's units while measures stay in metres, so code that mixes the two, such as the tree frame,
 * has to convert. The length unit is worked out beforehand from the coordinate system, and its
 * refusal has to be checked before a run.
 */
#include "cloud_tools/forest_tool.hpp"

#include "forest/forest_analysis.hpp"
#include "forest/voxel_thinning.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>

namespace zavrin::desktop {

namespace {

constexpr double thinning_voxel_m = 0.02;
// Wider than the thinning voxel, so that points dropped by the thinning can share a class voxel
// with a thinned point and receive its class.
constexpr double class_voxel_m = 0.05;

}  // namespace

// The order of the tests sets the priority: a tree label beats ground, and ground beats the height
// bands. Tree classes run from 64 to 253 and then repeat, so label 1 gives 64, label 190 gives 253
// and label 191 gives 64 again. A height that is unknown or below the terrain gives 1; a band's
// upper bound belongs to the next band, so 0.5 m gives 4.
std::uint8_t forest_point_class(std::uint32_t tree_label, bool ground, double height_above_terrain) {
    if (tree_label != 0) return static_cast<std::uint8_t>(64 + (tree_label - 1) % 190);
    if (ground) return 2;
    if (!std::isfinite(height_above_terrain) || height_above_terrain < 0.0) return 1;
    if (height_above_terrain < 0.5) return 3;
    if (height_above_terrain < 2.0) return 4;
    return 5;
}

namespace {

std::string unknown_length(const std::string& name) {
    return "The forest analysis cannot tell how long the unit \"" + name +
           "\" of this cloud's coordinate system is";
}

bool is_metre(const CrsUnit& unit) {
    std::string name = unit.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "metre" || name == "meter";
}

}  // namespace

// A refusal does not reset the lengths, which may still hold 1 or a factor already read, so
// callers must test the refusal and not the numbers.
CloudLengthUnit forest_length_unit(const std::string& crs_wkt) {
    CloudLengthUnit length;
    const std::optional<CrsUnit> unit = crs_horizontal_unit(crs_wkt);
    if (unit && !crs_units_from_wkt(crs_wkt)) {
        if (unit->angular) {
            length.refusal = "The forest analysis measures lengths; this cloud's coordinate system is in " +
                             (unit->name.empty() ? std::string("angles") : unit->name) +
                             " -- declare a projected one";
            return length;
        }
        if (!(unit->factor > 0.0)) {
            length.refusal = unknown_length(unit->name);
            return length;
        }
        length.metres = unit->factor;
    }
    // Heights follow the horizontal unit until a vertical one gives its own: 0.3048 across also
    // holds upwards, unless the vertical part says metre, which makes it 1.
    length.height_metres = length.metres;
    if (const std::optional<CrsUnit> up = crs_vertical_unit(crs_wkt)) {
        // A vertical unit without a usable factor is still accepted when its name is metre in
        // either spelling; another name is refused, as its length would be a guess.
        if (up->factor > 0.0) {
            length.height_metres = up->factor;
        } else if (is_metre(*up)) {
            length.height_metres = 1.0;
        } else {
            length.refusal = unknown_length(up->name);
        }
    }
    return length;
}

namespace {

// Places go back to the cloud's units; measures stay in metres.
void place_in_cloud_units(forest::ForestAnalysisResult& result, const CloudLengthUnit& unit) {
    if (unit.metres == 1.0 && unit.height_metres == 1.0) return;
    // Undoes the scaling done before the analysis: with units of 0.3048 m, a place at 3.048 m
    // returns to 10.
    const double across = 1.0 / unit.metres;
    const double up = 1.0 / unit.height_metres;
    for (forest::Tree& tree : result.trees) {
        tree.x_m *= across;
        tree.y_m *= across;
        tree.ground_z_m *= up;
    }
    for (forest::Stem& stem : result.stems) {
        stem.x_m *= across;
        stem.y_m *= across;
    }
    forest::TerrainGrid& grid = result.dtm;
    grid.origin_x *= across;
    grid.origin_y *= across;
    grid.cell_size_m *= across;
    for (float& z : grid.z) {
        // The no-data marker is compared by exact value, so it must not be scaled; a scaled marker
        // would pass for a terrain height.
        if (z != forest::kNoData) z = static_cast<float>(z * up);
    }
}

}  // namespace

// Expects a tree already placed in cloud units, whose crown and height are still in metres; hence
// only those and the margins are divided. A 6 m crown gives a half width of 4 m, and a 1 m crown
// is widened from 1.5 to the minimum of 2 m.
TreeFrame tree_frame(const forest::Tree& tree, const CloudLengthUnit& unit) {
    const double w = std::max(tree.crown_diameter_m * 0.5 + 1.0, 2.0) / unit.metres;
    return {{tree.x_m - w, tree.y_m - w, tree.ground_z_m - 1.0 / unit.height_metres},
            {tree.x_m + w, tree.y_m + w, tree.ground_z_m + (tree.height_m + 1.0) / unit.height_metres}};
}

ForestToolOutcome run_forest_tool(std::span<const Vec3d> points, double min_tree_height_m,
                                  const forest::ForestProgress& progress, const CloudLengthUnit& unit) {
    std::vector<Eigen::Vector3d> input;
    input.reserve(points.size());
    const Eigen::Vector3d to_metres(unit.metres, unit.metres, unit.height_metres);
    for (const Vec3d& p : points)
        input.emplace_back(Eigen::Vector3d(p[0], p[1], p[2]).cwiseProduct(to_metres));
    const std::vector<Eigen::Vector3d> analysed = forest::voxel_downsample(input, thinning_voxel_m);
    // Frees the full scaled copy before the analysis starts; only the thinned points are needed
    // from here on.
    input = {};

    Eigen::AlignedBox2d plot;
    for (const auto& p : analysed) plot.extend(Eigen::Vector2d(p.x(), p.y()));
    forest::ForestAnalysisConfig config;
    config.metrics.min_tree_height_m = min_tree_height_m;
    // A box that no point has extended is inverted, so it is not handed over as plot bounds.
    if (!analysed.empty()) config.metrics.plot_bounds = plot;

    auto result = std::make_shared<forest::ForestAnalysisResult>(
        forest::run_forest_analysis(analysed, config, progress, nullptr));
    ForestToolOutcome outcome;
    if (result->trees.empty() && result->ground_point_count == 0) return outcome;

    auto map = std::make_shared<VoxelClassMap>();
    // The class voxels stay 5 cm wide in a cloud of other units, so that they hold the thinned
    // points' neighbours as in a metric one.
    map->voxel_size = class_voxel_m / unit.metres;
    // Per-point arrays shorter than the thinned points fall back to no tree, no ground and an
    // unknown height, which gives class 1.
    for (std::size_t i = 0; i < analysed.size(); ++i) {
        const std::uint32_t tree = i < result->labels.size() ? result->labels[i] : 0;
        const bool ground = i < result->ground.size() && result->ground[i] != 0;
        const double height =
            i < result->heights.size() ? result->heights[i] : std::numeric_limits<double>::quiet_NaN();
        const std::uint8_t code = forest_point_class(tree, ground, height);
        // The voxel keys must be in the cloud's own units, because the edit is applied to the
        // cloud's coordinates and not to the scaled ones.
        const Eigen::Vector3d in_cloud = analysed[i].cwiseQuotient(to_metres);
        const Vec3d p{in_cloud.x(), in_cloud.y(), in_cloud.z()};
        // The first point in a voxel sets its class, and later ones change it only with a tree
        // class. Ground 2 followed by tree 64 ends as 64, and so does the reverse order; between
        // two trees the later point wins.
        const auto [at, added] = map->classes.emplace(voxel_key(map->voxel_size, p), code);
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
    // The box was built from points in metres, so its area is in square metres whatever the
    // cloud's unit.
    outcome.plot_area_m2 = analysed.empty() ? 0.0 : plot.sizes().x() * plot.sizes().y();
    // Has to happen before the result is handed over, since the outcome holds it as const.
    place_in_cloud_units(*result, unit);
    outcome.result = std::move(result);
    return outcome;
}

std::string forest_history_label(const std::vector<forest::Tree>& trees) {
    // Every tree found, small ones included: the entry names as many trees as the Trees tab lists
    // and the edit gives classes of their own. The plot's figures say how many of them count.
    const std::size_t found = trees.size();
    return "Forest analysis (" + std::to_string(found) + (found == 1 ? " tree)" : " trees)");
}

// Small trees appear in the total only; the rest split into those with a trunk and those known by
// their canopy, so the two add up to the counted ones. On a plot of 2,500 m2, or 0.25 ha, 50
// trunks make 200 stems per hectare. Without an area the per-hectare figures stay 0, while the
// mean diameter is still given.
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
