#include "forest/crown_topdown.hpp"
#include "forest/plot_footprint.hpp"
#include "forest/tree_metrics.hpp"
#include "forest/tree_segmentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace zavrin::forest {
namespace {

using Points = std::vector<Eigen::Vector3d>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Stem stem_at(double x, double y, double dbh = 0.3) {
    Stem stem;
    stem.x_m = x;
    stem.y_m = y;
    stem.dbh_m = dbh;
    stem.height_m = 9.0;
    return stem;
}

// ---- Segmentation and reassignment ------------------------------------------------------------

// A vertical column of points every 5 cm at (x, y) from z0 to z1 (terrain at z = 0).
void add_column(Points& points, double x, double y, double z0, double z1) {
    for (double z = z0; z <= z1 + 1e-9; z += 0.05) points.emplace_back(x, y, z);
}

TEST(TreeSegmentation, VoxelsGoToTheStemWhoseSeedsReachThem) {
    Points points;
    add_column(points, 0.0, 0.0, 0.1, 3.0);  // stem 1
    add_column(points, 2.0, 0.0, 0.1, 3.0);  // stem 2
    // A bridge from stem 1 towards stem 2 at 3 m, nearer stem 1's voxels than stem 2's.
    for (double x = 0.05; x < 0.75; x += 0.05) points.emplace_back(x, 0.0, 3.0);
    const std::size_t isolated = points.size();
    points.emplace_back(1.2, 0.0, 3.0);  // three voxels from the bridge's end: unreachable
    points.emplace_back(5.0, 5.0, 0.0);  // ground
    std::vector<double> heights;
    for (const auto& p : points) heights.push_back(p.z());
    std::vector<std::uint8_t> ground(points.size(), 0);
    ground.back() = 1;
    const std::vector<Stem> stems{stem_at(0.0, 0.0), stem_at(2.0, 0.0)};
    const auto labels = segment_trees(points, heights, ground, stems, SegmentationConfig{});
    EXPECT_EQ(labels[0], 1u);
    EXPECT_EQ(labels[60], 2u);
    EXPECT_EQ(labels[isolated - 1], 1u);
    EXPECT_EQ(labels[isolated], 0u);
    EXPECT_EQ(labels.back(), 0u);

    // Overlapping seed discs: the first stem in the vector takes the shared voxels.
    const auto overlapping =
        segment_trees(points, heights, ground, {stem_at(0.1, 0.0), stem_at(0.0, 0.0)}, SegmentationConfig{});
    EXPECT_EQ(overlapping[0], 1u);

    heights.pop_back();
    const auto mismatched = segment_trees(points, heights, ground, stems, SegmentationConfig{});
    EXPECT_TRUE(std::all_of(mismatched.begin(), mismatched.end(), [](auto l) { return l == 0; }));
}

TEST(PointReassignment, UnlabelledPointsTakeTheNearestColumnWithinTheRadius) {
    const Points points{
        {0.0, 0.0, 2.0},   // labelled 1
        {0.05, 0.0, 2.0},  // labelled 2, same column: the column keeps label 1
        {3.0, 0.0, 2.0},   // labelled 3
        {1.0, 0.0, 2.0},   // nearest centroid (0.025, 0) -> 1
        {2.0, 0.0, 2.0},   // 1.0 to tree 3, 1.975 to tree 1 -> 3
        {1.0, 0.0, 1.0},   // below 1.3 m: stays 0
        {1.0, 0.1, 2.0},   // ground: stays 0
        {1.0, 0.2, kNaN},  // no height: stays 0
        {5.0, 0.0, 2.0},   // 2.0 m from tree 3's centroid: stays 0
    };
    std::vector<double> heights;
    for (const auto& p : points) heights.push_back(p.z());
    std::vector<std::uint8_t> ground(points.size(), 0);
    ground[6] = 1;
    std::vector<std::uint32_t> labels{1, 2, 3, 0, 0, 0, 0, 0, 0};
    reassign_points(points, heights, ground, labels, ReassignConfig{});
    EXPECT_EQ(labels, (std::vector<std::uint32_t>{1, 2, 3, 1, 3, 0, 0, 0, 0}));
}

// ---- Tree metrics ------------------------------------------------------------------------------

struct CrownBaseCase {
    const char* name;
    std::vector<std::uint64_t> bins;
    double height;
    double expected;
};

class CrownBase : public ::testing::TestWithParam<CrownBaseCase> {};

TEST_P(CrownBase, FromTheHeightHistogram) {
    EXPECT_EQ(crown_base_from_histogram(GetParam().bins, GetParam().height), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrownBase,
    ::testing::Values(CrownBaseCase{"no_bins", {}, 7.0, 7.0}, CrownBaseCase{"all_zero", {0, 0, 0}, 1.2, 1.2},
                      CrownBaseCase{"first_pair_at_thirty_percent", {0, 0, 3, 3, 10, 10}, 3.0, 1.0},
                      CrownBaseCase{"higher_pair", {1, 0, 0, 0, 5, 6, 10}, 3.5, 2.0},
                      CrownBaseCase{"walk_down_from_the_peak", {0, 0, 10, 1, 0, 2, 5}, 3.4, 1.0},
                      CrownBaseCase{"run_below_the_peak", {0, 1, 1, 10, 0, 0, 0}, 3.4, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvexHull, AreaOfDistinctPointsOnly) {
    using V = Eigen::Vector2d;
    EXPECT_DOUBLE_EQ(convex_hull_area({V(0, 0), V(1, 0), V(1, 1), V(0, 1), V(0.5, 0.5)}), 1.0);
    EXPECT_EQ(convex_hull_area({V(0, 0), V(1, 1), V(2, 2)}), 0.0);
    EXPECT_EQ(convex_hull_area({V(0, 0), V(0, 0), V(1, 1), V(1, 1)}), 0.0);
    EXPECT_DOUBLE_EQ(convex_hull_area({V(0, 0), V(4, 0), V(2, 0), V(0, 3), V(1, 1)}), 6.0);
}

TEST(TreeMetrics, MeasuresEachStemTreeFromItsLabelledPoints) {
    Points points;
    std::vector<std::uint32_t> labels;
    for (double z = 0.1; z < 4.0; z += 0.1) {  // the stem itself, within the clearance
        points.emplace_back(0.0, 0.0, z);
        labels.push_back(1);
    }
    for (double z = 4.0; z <= 8.0; z += 0.25) {  // a crown of 2 m x 2 m from 4 m up
        for (const auto& [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
            points.emplace_back(x, y, z);
            labels.push_back(1);
        }
    }
    points.emplace_back(0.0, 0.0, 30.0);
    labels.push_back(7);  // a label above the stem count is ignored
    std::vector<double> heights;
    for (const auto& p : points) heights.push_back(p.z());
    TerrainGrid dtm;
    dtm.cols = dtm.rows = 2;
    dtm.origin_x = dtm.origin_y = -1.0;
    dtm.cell_size_m = 2.0;
    dtm.z = {5.0f, 5.0f, 5.0f, 5.0f};

    Stem stem = stem_at(0.0, 0.0, 0.3);
    stem.curve = {{0.6, 0.3}, {2.6, 0.3}};
    stem.curve_top_m = 2.6;
    stem.volume_m3 = 0.1;
    Stem leaning = stem_at(20.0, 0.0, 0.4);
    leaning.dbh_at_breast_height = false;
    TreeMetricsConfig config;
    const auto trees = compute_tree_metrics(points, heights, dtm, {stem, leaning}, labels, config);
    ASSERT_EQ(trees.size(), 2u);
    const Tree& t = trees[0];
    EXPECT_EQ(t.id, 1u);
    EXPECT_EQ(t.ground_z_m, 5.0);
    EXPECT_EQ(t.height_m, 8.0);
    EXPECT_EQ(t.crown_base_height_m, 4.0);
    EXPECT_DOUBLE_EQ(t.crown_area_m2, 4.0);
    EXPECT_DOUBLE_EQ(t.crown_diameter_m, 2.0 * std::sqrt(4.0 / std::numbers::pi));
    EXPECT_NEAR(t.stem_volume_m3, 0.1 + std::numbers::pi * 0.09 * 0.25 * (8.0 - 2.6) / 3.0, 1e-12);
    EXPECT_EQ(t.point_count, points.size() - 1);
    EXPECT_FALSE(t.small);
    EXPECT_FALSE(t.no_stem);
    // The second stem has no points: its own height, crown base at that height, no DBH or volume,
    // and with no diameter at breast height it is flagged as a tree without a stem.
    EXPECT_EQ(trees[1].height_m, 9.0);
    EXPECT_EQ(trees[1].crown_base_height_m, 9.0);
    EXPECT_EQ(trees[1].dbh_m, 0.0);
    EXPECT_EQ(trees[1].stem_volume_m3, 0.0);
    EXPECT_TRUE(trees[1].no_stem);
    // It stands beyond the terrain grid: the nearest node gives its ground.
    EXPECT_EQ(trees[1].ground_z_m, 5.0);
}

// Terrain near 50 m on a 4 x 3 grid of 0.5 m whose node (1, 1) is a hole; trees at the plot's
// edge stand just beyond the last node line and take the nearest node's value, never 0.
struct GroundCase {
    const char* name;
    double x;
    double y;
    double ground;
};

class TreeGround : public ::testing::TestWithParam<GroundCase> {};

TEST_P(TreeGround, ComesFromTheTerrainEvenBeyondItsLastNode) {
    TerrainGrid dtm;
    dtm.cols = 4;
    dtm.rows = 3;
    dtm.origin_x = 100.0;
    dtm.origin_y = 200.0;
    dtm.cell_size_m = 0.5;
    dtm.z = {50.0f, 50.5f,   51.0f,  51.5f,  //
             49.0f, kNoData, 51.25f, 52.0f,  //
             48.0f, 48.5f,   49.0f,  49.5f};
    const Points points;
    const auto trees =
        compute_tree_metrics(points, {}, dtm, {stem_at(GetParam().x, GetParam().y)}, {}, TreeMetricsConfig{});
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_DOUBLE_EQ(trees[0].ground_z_m, GetParam().ground);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, TreeGround,
    ::testing::Values(GroundCase{"Interpolated", 101.25, 200.0, 51.25},
                      GroundCase{"BeyondTheWesternEdge", 99.9, 200.1, 50.0},
                      GroundCase{"BeyondTheNorthEasternCorner", 101.8, 201.3, 49.5},
                      GroundCase{"FarBeyondTheSouthernEdge", 100.9, 190.0, 51.0},
                      // Beside the hole no bilinear height exists; node (1, 1) is empty, (1, 0) nearest.
                      GroundCase{"NextToAHole", 100.55, 200.2, 50.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeGround, IsRefusedWhenTheTerrainHoldsNoData) {
    TerrainGrid empty;
    const Points points;
    const auto trees = compute_tree_metrics(points, {}, empty, {stem_at(1.0, 2.0)}, {}, TreeMetricsConfig{});
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_TRUE(std::isnan(trees[0].ground_z_m));
}

// A round plot of 10 m around the origin, selected with the square around it, with a clearing
// of 1.5 m around (-5, 0) that its points enclose.
const Points& round_plot_with_a_clearing() {
    static const Points points = [] {
        Points p;
        for (double x = -10.0; x <= 10.0; x += 0.2) {
            for (double y = -10.0; y <= 10.0; y += 0.2) {
                if (std::hypot(x, y) <= 10.0 && std::hypot(x + 5.0, y) > 1.5) p.emplace_back(x, y, 0.0);
            }
        }
        return p;
    }();
    return points;
}

struct EdgeCase {
    const char* name;
    double x, y, crown_diameter, dbh;
    Eigen::AlignedBox2d selection;
    bool edge;
};

class TreeEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TreeEdge, WhenItsCrownOrStemReachesBeyondThePlot) {
    const EdgeCase& c = GetParam();
    std::vector<Tree> trees(1);
    trees[0].x_m = c.x;
    trees[0].y_m = c.y;
    trees[0].crown_diameter_m = c.crown_diameter;
    trees[0].dbh_m = c.dbh;
    flag_edge_trees(trees, plot_footprint(round_plot_with_a_clearing(), c.selection));
    EXPECT_EQ(trees[0].edge, c.edge);
}

const Eigen::AlignedBox2d kAround(Eigen::Vector2d(-10.0, -10.0), Eigen::Vector2d(10.0, 10.0));
const Eigen::AlignedBox2d kStrip(Eigen::Vector2d(-10.0, -4.0), Eigen::Vector2d(10.0, 4.0));

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeEdge,
    ::testing::Values(EdgeCase{"well_inside_near_a_side_of_the_selection", 6.0, 0.0, 3.0, 0.3, kAround,
                               false},
                      EdgeCase{"well_inside_towards_a_corner", 5.5, 5.5, 2.0, 0.3, kAround, false},
                      EdgeCase{"crown_cut_by_the_round_edge", 8.5, 0.0, 4.0, 0.3, kAround, true},
                      EdgeCase{"crown_cut_across_the_diagonal", 6.0, 6.0, 4.0, 0.3, kAround, true},
                      EdgeCase{"stem_on_the_edge_without_a_crown", 9.9, 0.0, 0.0, 0.3, kAround, true},
                      EdgeCase{"crown_over_an_enclosed_clearing", -5.0, 2.5, 5.0, 0.3, kAround, false},
                      EdgeCase{"crown_cut_by_the_selection", 0.0, 3.0, 3.0, 0.3, kStrip, true},
                      EdgeCase{"inside_the_selection", 0.0, 1.0, 3.0, 0.3, kStrip, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Top-down crowns ---------------------------------------------------------------------------

TEST(CanopyRaster, HighestHeightPerCellWithGapsFilledFromSixNeighbours) {
    Points points;
    std::vector<double> heights;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (c == 1 && r == 1) continue;
            points.emplace_back(c + 0.5, r + 0.5, 0.0);
            heights.push_back(c + r);
        }
    }
    points.emplace_back(0.6, 0.6, 0.0);
    heights.push_back(kNaN);
    CanopyRasterConfig config{1.0, 1};
    const TerrainGrid raster = build_canopy_raster(points, heights, config);
    ASSERT_EQ(raster.cols, 3);
    ASSERT_EQ(raster.rows, 3);
    EXPECT_EQ(raster.z[4], 4.0f);  // the gap takes the highest of its eight neighbours
    config.fill_passes = 0;
    EXPECT_EQ(build_canopy_raster(points, heights, config).z[4], kNoData);
}

TEST(TreeTops, LocalMaximaWithinTheirWindowHighestFirstAndSuppressed) {
    TerrainGrid raster;
    raster.cell_size_m = 0.5;
    raster.cols = 12;
    raster.rows = 1;
    raster.z = {1, 3, 6, 6, 3, 1, 0, 9, 1, 0, 1.5f, 0};
    const auto tops = find_tree_tops(raster, TreeTopConfig{});
    // 9 at column 7; the flat 6 at columns 2 and 3 gives one top; 1.5 is below 2 m.
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0].height_m, 9.0);
    EXPECT_EQ(tops[0].x_m, 3.75);
    EXPECT_EQ(tops[1].height_m, 6.0);
    EXPECT_NEAR(top_window_radius(100.0, TreeTopConfig{}), 2.0, 1e-12);
    EXPECT_NEAR(top_window_radius(0.0, TreeTopConfig{}), 0.35, 1e-12);
}

TEST(Crowns, GrowDownhillAroundFreeTopsAndAvoidOccupiedCells) {
    TerrainGrid raster;
    raster.cell_size_m = 1.0;
    raster.cols = 7;
    raster.rows = 1;
    raster.z = {2, 6, 8, 10, 7, 3, 9};
    std::vector<std::uint8_t> occupied(7, 0);
    occupied[5] = 1;
    const std::vector<TreeTop> tops{{3.5, 0.5, 10.0}};
    const auto map = grow_crowns(raster, tops, occupied, CrownConfig{});
    // 6 >= 0.65 x 8 joins; 2 < 0.65 x 6 does not; cell 5 is occupied, so 6 stays out.
    EXPECT_EQ(map, (std::vector<std::int32_t>{0, 1, 1, 1, 1, 0, 0}));
    const auto wide = dilate_mask(occupied, 7, 1, 1.0, 1.0);
    EXPECT_EQ(wide, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 1, 1}));
}

TEST(TopdownTrees, CrownsClearOfLabelledTreesBecomeTreesWithoutStems) {
    Points points;
    std::vector<std::uint32_t> labels;
    // A labelled stem tree at x = 0 and an unlabelled cone of 8 m at x = 6, terrain at z = 0.
    for (double z = 0.5; z <= 8.0; z += 0.1) {
        points.emplace_back(0.0, 0.0, z);
        labels.push_back(1);
    }
    for (double z = 3.0; z <= 8.0; z += 0.1) {
        const double r = (8.0 - z) * 0.3;
        for (int a = 0; a < 24; ++a) {
            points.emplace_back(6.0 + r * std::cos(a * std::numbers::pi / 12),
                                r * std::sin(a * std::numbers::pi / 12), z);
            labels.push_back(0);
        }
    }
    std::vector<double> heights;
    for (const auto& p : points) heights.push_back(p.z());
    const std::vector<std::uint8_t> ground(points.size(), 0);
    // The terrain ends at x = 1: the crown beyond it stands at the plot's edge.
    TerrainGrid dtm;
    dtm.cols = dtm.rows = 2;
    dtm.origin_x = dtm.origin_y = -1.0;
    dtm.cell_size_m = 2.0;
    dtm.z = {50.0f, 50.0f, 50.0f, 50.0f};
    const auto trees = detect_topdown_trees(points, heights, ground, labels, dtm, 1, CanopyRasterConfig{},
                                            TreeTopConfig{}, CrownConfig{}, TreeMetricsConfig{});
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].id, 2u);
    EXPECT_TRUE(trees[0].no_stem);
    EXPECT_NEAR(trees[0].x_m, 6.0, 0.35);
    EXPECT_NEAR(trees[0].height_m, 8.0, 1e-9);
    EXPECT_EQ(trees[0].crown_base_height_m, 3.0);
    EXPECT_EQ(trees[0].ground_z_m, 50.0);
    EXPECT_EQ(labels[0], 1u);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2u),
              static_cast<std::ptrdiff_t>(trees[0].point_count));

    // A stricter crown diameter rejects it, and its points keep label 0.
    std::vector<std::uint32_t> fresh(points.size(), 0);
    std::fill(fresh.begin(), fresh.begin() + 76, 1u);
    TreeMetricsConfig strict;
    strict.min_crown_diameter_m = 5.0;
    EXPECT_TRUE(detect_topdown_trees(points, heights, ground, fresh, dtm, 1, CanopyRasterConfig{},
                                     TreeTopConfig{}, CrownConfig{}, strict)
                    .empty());
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 0u), static_cast<std::ptrdiff_t>(points.size() - 76));
}

}  // namespace
}  // namespace zavrin::forest
