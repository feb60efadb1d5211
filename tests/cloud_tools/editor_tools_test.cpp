/*
 * Runs the editor's cloud tools on small synthetic clouds whose right answers can be counted by
 * hand. Points pass from gather_tool_points, which applies crop, edits and the noise switch to a
 * column in memory or to a file, into a tool, directly or through run_tool_job. The outlier, plane
 * and cluster tools answer with edits, and the tests prove these by handing them to evaluate_edits
 * with chosen points instead of looking inside them. The forest tests check classes, plot figures
 * and history labels on hand-made trees. An input only points at its column and classes, so both
 * must outlive it.
 */
#include "cloud_tools/editor_tools.hpp"
#include "cloud_tools/forest_tool.hpp"
#include "pointfiles/las_writer.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zavrin::desktop {
namespace {

// A 10 x 10 grid at 1 m, z = 0.
std::vector<Vec3d> grid(int n = 10) {
    // The outer loop runs over x, so the point (i, j) sits at index i * n + j. The outlier test
    // relies on this order: in grid(20), index 210 is i = 10, j = 10.
    std::vector<Vec3d> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) points.push_back({static_cast<double>(i), static_cast<double>(j), 0.0});
    return points;
}

// The input stores the address of the column, so pass a named column that lives as long as the
// input; a temporary would leave the pointer dangling.
ToolJobInput cropped_input(const PositionColumn& points, Vec3d min, Vec3d max) {
    ToolJobInput input;
    input.resident_positions = &points;
    input.crop = {true, min, max};
    return input;
}

TEST(GatherToolPoints, TakesCropAndEditsAndSaysWhyNothingCame) {
    const PositionColumn points = grid();
    ToolJobInput input;
    input.resident_positions = &points;
    // Points are resident here, but with neither selection nor crop the whole cloud is not taken
    // as a fallback.
    EXPECT_EQ(gather_tool_points(input).message, "Draw a selection or set a crop first");

    input = cropped_input(points, {0, 0, 0}, {4, 9, 0});  // 5 columns, both ends inclusive
    EXPECT_EQ(gather_tool_points(input).positions.size(), 50u);
    CloudEdit remove_first_column;
    // Two points of the column x = 0 are selected. With points 1 m apart, voxels of 0.5 m reach no
    // neighbours, so 50 falls to 48. The edit keeps its default kind, which removes.
    remove_first_column.selection = voxel_selection(0.5, std::vector<Vec3d>{{0, 0, 0}, {0, 1, 0}});
    input.edits.push_back(remove_first_column);
    EXPECT_EQ(gather_tool_points(input).positions.size(), 48u);

    // The second argument is the largest count accepted, itself included, and it is held against
    // the points left after the edits: the crop has 50, yet a limit of 48 passes.
    EXPECT_EQ(gather_tool_points(input, 48).positions.size(), 48u);
    EXPECT_EQ(gather_tool_points(input, 47).message,
              "Selection/crop is too large for this tool (over 47 points) -- crop tighter");

    // Assigning a new input also drops the earlier edit, so the crop alone is what leaves nothing:
    // the grid ends at 9.
    input = cropped_input(points, {50, 50, 0}, {60, 60, 0});
    EXPECT_EQ(gather_tool_points(input).message, "Nothing kept inside the selection/crop");
}

TEST(GatherToolPoints, ReadsAStreamedCloudFromItsFile) {
    test_support::ScratchFolder folder("gather");
    const std::vector<Vec3d> points = grid();
    const auto file = folder.path() / "grid.las";
    ASSERT_TRUE(write_las_cloud(file, points, {}, {}, {}, {}, "", {}, {}, {}, false));
    ToolJobInput input;
    // No resident column is set, so the points have to come from the source. The crop spans all
    // ten x values and y from 0 to 2, which gives 10 * 3 = 30.
    input.crop = {true, {0, 0, -1}, {9, 2, 1}};
    input.source = file;
    EXPECT_EQ(gather_tool_points(input).positions.size(), 30u);
    input.source = folder.path() / "gone.las";
    // rfind with position 0 tests for a prefix; the text after it depends on the path and the
    // reader's error and is left open.
    EXPECT_EQ(gather_tool_points(input).message.rfind("Cannot read the source: ", 0), 0u);
}

// A row of ten points, the file classing them unclassified (1), low noise (7), high noise (18) or
// ground (2); the edits may class them again.
struct NoiseCase {
    const char* name;
    std::vector<std::uint8_t> file_classes;
    std::vector<std::pair<std::size_t, std::uint8_t>> edits;  // point, class an edit gives it
    // Points still in a noise class after the edits have run; the other 10 - noise points are the
    // ones gathered.
    std::uint64_t noise;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails;
// without it the parameter would show as raw bytes.
void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class GatheringWithoutNoise : public ::testing::TestWithParam<NoiseCase> {};

// The same points from memory and from their file: the noise the edits leave is counted and not
// taken, and without asking for that every point is taken.
TEST_P(GatheringWithoutNoise, LeavesOutTheNoiseTheEditsLeaveFromMemoryAndFile) {
    const NoiseCase& c = GetParam();
    std::vector<Vec3d> points;
    for (int i = 0; i < 10; ++i) points.push_back({static_cast<double>(i), 0.0, 0.0});
    test_support::ScratchFolder folder("noise");
    const auto file = folder.path() / "row.las";
    ASSERT_TRUE(write_las_cloud(file, points, {}, {}, {}, c.file_classes, "", {}, {}, {}, false));
    const PositionColumn column(points);
    ToolJobInput resident = cropped_input(column, {0, 0, 0}, {9, 0, 0});
    // Classes held in memory are passed by address beside the positions, one per point; the
    // streamed input gets its classes from the file.
    resident.resident_classes = &c.file_classes;
    ToolJobInput streamed;
    streamed.crop = resident.crop;
    streamed.source = file;
    for (ToolJobInput* input : {&resident, &streamed}) {
        for (const auto& [point, code] : c.edits) {
            CloudEdit edit;
            edit.kind = CloudEditKind::ClassifyAs;
            edit.classification = code;
            // The voxel is 5 cm and the points lie 1 m apart, so each edit reaches exactly one
            // point.
            edit.selection = voxel_selection(0.05, std::vector<Vec3d>{points[point]});
            input->edits.push_back(edit);
        }
        // This has to run before the flag is set, since it shows that noise is taken by default.
        EXPECT_EQ(gather_tool_points(*input).positions.size(), 10u);
        input->leave_out_noise = true;
        const GatheredPoints gathered = gather_tool_points(*input);
        EXPECT_EQ(gathered.noise_left_out, c.noise) << (input == &resident ? "in memory" : "from the file");
        EXPECT_EQ(gathered.positions.size(), 10u - c.noise);
        for (const Vec3d& p : gathered.positions) {
            // Each point's x is its place in the row, which leads a gathered point back to its
            // class.
            const std::size_t i = static_cast<std::size_t>(p[0]);
            // Searching from the back finds the last edit of the point, the one that counts: for
            // the edits {3, 18} and {3, 1} it finds class 1. A point without an edit keeps its
            // file class.
            const auto edited =
                std::find_if(c.edits.rbegin(), c.edits.rend(), [i](const auto& e) { return e.first == i; });
            EXPECT_FALSE(is_noise_class(edited != c.edits.rend() ? edited->second : c.file_classes[i]))
                << "point " << i;
        }
    }
}

// The first case counts the 7 at point 1 and the 18s at points 3 and 7. In the last, point 0 goes
// from 18 to 2 and point 3 ends as 1, so only point 1 is left as noise and nine points are taken.
INSTANTIATE_TEST_SUITE_P(
    Classes, GatheringWithoutNoise,
    ::testing::Values(
        NoiseCase{"file_noise", {1, 7, 1, 18, 2, 2, 1, 18, 1, 1}, {}, 3},
        NoiseCase{"classed_by_the_outlier_tool", {1, 1, 1, 1, 2, 2, 1, 1, 1, 1}, {{2, 7}, {9, 7}}, 2},
        // The operator classed a point the file calls noise as ground, and the last
        // edit of a point decides.
        NoiseCase{"noise_classed_again", {18, 7, 1, 1, 2, 2, 1, 1, 1, 1}, {{0, 2}, {3, 18}, {3, 1}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolJob, AToolThatThrowsReportsTheFailure) {
    const PositionColumn points = grid();
    const ToolJobInput input = cropped_input(points, {0, 0, 0}, {9, 9, 0});
    // The tool and this handler return the same type, so a caller gets one kind of outcome whether
    // the tool ran, threw or had no points.
    auto failure = [](const std::string& message) { return "failed: " + message; };
    EXPECT_EQ(run_tool_job(
                  input, [](std::vector<Vec3d> p) { return std::to_string(p.size()); }, failure),
              "100");
    EXPECT_EQ(
        run_tool_job(
            input, [](std::vector<Vec3d>) -> std::string { throw std::runtime_error("no memory left"); },
            failure),
        "failed: The tool stopped with an error: no memory left");
    // A thrown int carries no message, so the sentence ends without a reason; it must still be
    // caught and not escape the job.
    EXPECT_EQ(run_tool_job(
                  input, [](std::vector<Vec3d>) -> std::string { throw 42; }, failure),
              "failed: The tool stopped with an error");
    // The refusal from gathering goes to the failure handler and the tool is never called, or the
    // result would be "ran".
    ToolJobInput empty;
    EXPECT_EQ(run_tool_job(
                  empty, [](std::vector<Vec3d>) { return std::string("ran"); }, failure),
              "failed: Draw a selection or set a crop first");
}

TEST(OutlierTool, FlagsStrayPointsAndTheirVoxels) {
    std::vector<Vec3d> points = grid(20);
    // Shrinks the grid to 5 cm spacing, 0.95 m a side, so that its points have many neighbours
    // within the 1 m radius.
    for (auto& p : points) p = {p[0] * 0.05, p[1] * 0.05, 0.0};
    points.push_back({0.51, 0.51, 3.01});      // far above the grid, beyond the search radius
    // Divided by 0.05, both points lie between 10 and 11 in x and y and between 60 and 61 in z.
    const Vec3d voxel_mate{0.53, 0.52, 3.02};  // not examined, but in the stray point's 5 cm voxel
    // Even with no neighbours or one asked for, only the stray may be flagged, not the whole grid.
    for (const int k : {0, 1}) {
        const OutlierOutcome outcome = run_outlier_tool(points, k, 1.0, true);
        EXPECT_EQ(outcome.checked, points.size());
        EXPECT_EQ(outcome.count, 1u);
        ASSERT_EQ(outcome.edits.size(), 1u);
        EXPECT_EQ(outcome.label, "Remove outliers");
        EXPECT_FALSE(evaluate_edits(outcome.edits, points.back()).keep);
        EXPECT_FALSE(evaluate_edits(outcome.edits, voxel_mate).keep);
        // Index 210 is (0.5, 0.5, 0), almost straight below the stray; it stays because the edit
        // is bounded in height too.
        EXPECT_TRUE(evaluate_edits(outcome.edits, points[210]).keep);
    }
    // The last argument chooses between removing outliers (true) and giving them class 7 (false).
    const OutlierOutcome classified = run_outlier_tool(points, 8, 1.0, false);
    EXPECT_EQ(classified.label, "Classify outliers");
    EXPECT_EQ(evaluate_edits(classified.edits, points.back()).classification, std::optional<std::uint8_t>(7));
    // Points 1 m apart are each other's neighbours at the radius itself.
    EXPECT_TRUE(run_outlier_tool(grid(), 8, 100.0, true).edits.empty());
}

TEST(PlaneTool, MeasuresEveryPointWhenItFitsOnASample) {
    std::vector<Vec3d> points;
    // Rows of 500 points; the last point, i = 200,000, starts row 400 alone and is then lifted 4 m
    // off the plane.
    for (int i = 0; i < 200'001; ++i) points.push_back({(i % 500) * 0.1, (i / 500) * 0.1, 5.0});
    points.back()[2] = 9.0;
    // A second argument of 0.0 must still give a usable fit.
    const PlaneOutcome outcome = run_plane_tool(points, 0.0);
    ASSERT_TRUE(outcome.fit.ok);
    EXPECT_EQ(outcome.point_count, 200'001u);
    // The count and the mask cover the whole cloud, so an edit made from the mask can be matched
    // to the points by index.
    EXPECT_EQ(outcome.fit.inlier_count, 200'000u);
    EXPECT_EQ(outcome.fit.inlier_mask.size(), points.size());
    // A plane's normal may point up or down, hence the absolute value.
    EXPECT_NEAR(std::abs(outcome.fit.normal[2]), 1.0, 1e-9);
    const auto ground = plane_inliers_as_ground(outcome.fit, points);
    ASSERT_TRUE(ground);
    // evaluate_edits takes a sequence, so the single edit is wrapped in a span of one.
    EXPECT_EQ(evaluate_edits(std::span(&*ground, 1), points[7]).classification,
              std::optional<std::uint8_t>(2));
    EXPECT_FALSE(evaluate_edits(std::span(&*ground, 1), points.back()).classification);
    // Two points do not determine a plane, and a fit that failed must give no ground edit.
    EXPECT_FALSE(run_plane_tool(std::vector<Vec3d>{{0, 0, 0}, {1, 0, 0}}, 0.1).fit.ok);
    EXPECT_FALSE(plane_inliers_as_ground(PlaneFitResult{}, points));
}

struct ClusterCase {
    const char* name;
    int min_size, max_size;
    std::size_t clusters;
};

class ClusterTool : public ::testing::TestWithParam<ClusterCase> {};

// Blobs of 2, 5 and 9 points, far apart.
TEST_P(ClusterTool, SizeRangeAsPassed) {
    std::vector<Vec3d> points;
    int blob = 0;
    for (int size : {2, 5, 9}) {
        // Steps of 0.1 m join within the 0.2 m distance, while blobs 100 m apart never do.
        for (int i = 0; i < size; ++i) points.push_back({blob * 100.0 + i * 0.1, 0, 0});
        ++blob;
    }
    // The range 3 to 6 keeps only the blob of five. The inverted range 5 to 2 must find one
    // cluster; swapping its ends would find two, the blobs of 2 and 5.
    const ClusterOutcome outcome = run_cluster_tool(points, 0.2, GetParam().min_size, GetParam().max_size);
    EXPECT_EQ(outcome.clusters.size(), GetParam().clusters);
    EXPECT_EQ(outcome.edits.size(), GetParam().clusters);
    if (GetParam().clusters > 0) {
        // This label keeps its plural for a single cluster, "(1 clusters)", unlike the forest
        // history entry.
        EXPECT_EQ(outcome.label, "Cluster classify (" + std::to_string(GetParam().clusters) + " clusters)");
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, ClusterTool,
                         ::testing::Values(ClusterCase{"ZeroToZero", 0, 0, 0},
                                           ClusterCase{"FiveOverTwo", 5, 2, 1}, ClusterCase{"All", 1, 100, 3},
                                           ClusterCase{"Single", 3, 6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClusterTool, ClassesWrapAfter190) {
    std::vector<Vec3d> points;
    // Points 10 m apart with a 1 m distance and a minimum size of 1 give each point its own
    // cluster.
    for (int i = 0; i < 191; ++i) points.push_back({i * 10.0, 0, 0});
    const ClusterOutcome outcome = run_cluster_tool(points, 1.0, 1, 10);
    ASSERT_EQ(outcome.clusters.size(), 191u);
    // The class is 64 + index % 190: index 189 gives 253 and index 190 starts again at 64, so two
    // clusters can share a class.
    EXPECT_EQ(outcome.clusters[0].classification, 64);
    EXPECT_EQ(outcome.clusters[189].classification, 253);
    EXPECT_EQ(outcome.clusters[190].classification, 64);
    EXPECT_EQ(outcome.label, "Cluster classify (191 clusters)");
    EXPECT_EQ(evaluate_edits(outcome.edits, points[190]).classification, std::optional<std::uint8_t>(64));
}

struct ForestClassCase {
    std::uint32_t tree;
    bool ground;
    double height;
    int code;
};

// A tree number above 0 wins even over ground and gives 64 + (tree - 1) % 190. Without a tree,
// ground is 2, a height that is NaN or negative is 1, and the rest go by height: below 0.5 m is 3,
// 0.5 m is already 4 and 2.0 m already 5.
TEST(ForestTool, PointClasses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const ForestClassCase c : {ForestClassCase{1, true, 0.0, 64}, ForestClassCase{191, false, 5.0, 64},
                                    ForestClassCase{190, false, 5.0, 253}, ForestClassCase{0, true, 3.0, 2},
                                    ForestClassCase{0, false, nan, 1}, ForestClassCase{0, false, -0.1, 1},
                                    ForestClassCase{0, false, 0.49, 3}, ForestClassCase{0, false, 0.5, 4},
                                    ForestClassCase{0, false, 2.0, 5}}) {
        EXPECT_EQ(forest_point_class(c.tree, c.ground, c.height), c.code) << c.tree << " " << c.height;
    }
}

TEST(ForestTool, PlotFiguresCountTreesThatAreNotSmallAndStemsMeasuredAtBreastHeight) {
    std::vector<forest::Tree> trees(4);
    trees[0].dbh_m = 0.4;     // counted, with trunk
    trees[1].dbh_m = 0.0;     // counted, stem but no diameter: canopy only
    trees[2].no_stem = true;  // counted, canopy only
    trees[3].small = true;    // listed only
    trees[3].dbh_m = 0.9;
    const ForestPlotFigures f = forest_plot_figures(trees, 5'000.0);
    EXPECT_EQ(f.trees, 4u);
    EXPECT_EQ(f.counted, 3u);
    EXPECT_EQ(f.with_trunk, 1u);
    EXPECT_EQ(f.canopy_only, 2u);
    EXPECT_DOUBLE_EQ(f.area_ha, 0.5);
    EXPECT_DOUBLE_EQ(f.stems_per_ha, 2.0);  // only the tree with a trunk at breast height
    // A diameter of 0.4 m is a radius of 0.2 m, squared 0.04, spread over half a hectare. The 0.9
    // m of the small tree enters neither this nor the mean.
    EXPECT_NEAR(f.basal_area_m2_per_ha, M_PI * 0.04 / 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(f.mean_dbh_cm, 40.0);
    // A plot without area gives rates of 0, not a division by zero.
    const ForestPlotFigures line = forest_plot_figures(trees, 0.0);
    EXPECT_EQ(line.stems_per_ha, 0.0);
    EXPECT_EQ(line.basal_area_m2_per_ha, 0.0);
}

// The history entry names every tree found, as the Trees tab lists them: a spruce and the
// trunkless 3.9 m crown the analysis found in it, too low to count in the plot's figures, are two.
TEST(ForestTool, HistoryEntryNamesEveryTreeFound) {
    std::vector<forest::Tree> trees(2);
    trees[0].height_m = 21.0;
    trees[0].dbh_m = 0.31;
    trees[1].height_m = 3.9;
    trees[1].no_stem = true;
    trees[1].small = true;
    EXPECT_EQ(forest_history_label(trees), "Forest analysis (2 trees)");
    trees.resize(1);
    EXPECT_EQ(forest_history_label(trees), "Forest analysis (1 tree)");
    EXPECT_EQ(forest_history_label({}), "Forest analysis (0 trees)");
}

// An empty cloud sets neither the result nor the edit, so callers must test each before using it.
TEST(ForestTool, NothingToAnalyseGivesNoResult) {
    const ForestToolOutcome outcome = run_forest_tool({}, 5.0, {});
    EXPECT_FALSE(outcome.result);
    EXPECT_FALSE(outcome.edit);
}

}  // namespace
}  // namespace zavrin::desktop
