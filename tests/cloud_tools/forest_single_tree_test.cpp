// One conifer on its own plot through both forest runs a user starts: the editor's tool on a
// thinned selection and the replay's analysis of a whole map written beside its cloud. Each must
// find the one stem with its diameter and position, whether the tree is an open-grown pine or a
// spruce branched to the ground and seen from one side, or one whose low branches end in shoots
// hanging through breast height.

#include "cloud_tools/forest_map_export.hpp"
#include "cloud_tools/forest_tool.hpp"

#include "stems_table.hpp"
#include "support/scratch_folder.hpp"
#include "synthetic_conifers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using forest::testing::ConiferPlot;

using testing::FoundStem;
using testing::read_stems_table;

struct TreeCase {
    const char* name;
    ConiferPlot (*make)();
};

void expect_the_one_stem(const std::vector<FoundStem>& found, const ConiferPlot& plot) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].dbh, plot.dbh, 0.015);
    EXPECT_LT(std::hypot(found[0].x - plot.stem_x, found[0].y - plot.stem_y), 0.02)
        << found[0].x << ", " << found[0].y;
}

// The replay's analysis of the plot as a whole map, its cloud written at `cloud`.
ForestMapExport replay_forest_export(const ConiferPlot& plot, const fs::path& cloud) {
    const std::vector<std::uint8_t> intensities(plot.points.size(), 40);
    const std::vector<std::uint8_t> flags(plot.points.size(), 0);
    return export_forest_map(plot.points, intensities, {}, flags, cloud);
}

class SingleConifer : public ::testing::TestWithParam<TreeCase> {};

TEST_P(SingleConifer, TheEditorsForestRunFindsTheStem) {
    const ConiferPlot plot = GetParam().make();
    std::vector<Vec3d> points;
    for (const auto& p : plot.points) points.push_back({p.x(), p.y(), p.z()});
    const ForestToolOutcome outcome = run_forest_tool(points, 5.0, {});
    ASSERT_TRUE(outcome.result);
    std::vector<FoundStem> found;
    for (const auto& stem : outcome.result->stems) found.push_back({stem.x_m, stem.y_m, stem.dbh_m});
    expect_the_one_stem(found, plot);
}

TEST_P(SingleConifer, TheReplaysForestAnalysisFindsTheStem) {
    const ConiferPlot plot = GetParam().make();
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path cloud = scratch.path() / "tree.las";
    const ForestMapExport run = replay_forest_export(plot, cloud);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.stem_count, 1);
    expect_the_one_stem(read_stems_table(forest_side_file(cloud, "_stems.csv")), plot);
}

// A bundle of twigs hanging from a crown down to below breast height stacks into circles the
// analysis keeps as a stem not measured at breast height. The editor counts no stem there; the
// replay's sentence, figures and stems table count the pine alone, and the table says which of
// its rows were measured at breast height.
TEST(CrownClusterBesideAPine, BothForestRunsCountOnlyTheStemAtBreastHeight) {
    const ConiferPlot plot = forest::testing::make_pine_beside_a_hanging_crown_cluster();
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path cloud = scratch.path() / "pine.las";
    const ForestMapExport run = replay_forest_export(plot, cloud);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.stem_count, 1);
    EXPECT_NEAR(run.mean_dbh_m, plot.dbh, 0.015);
    const std::string status = forest_export_status_text(run);
    EXPECT_NE(status.find(", 1 stem, mean DBH 0.3"), std::string::npos) << status;

    const std::vector<FoundStem> rows = read_stems_table(forest_side_file(cloud, "_stems.csv"));
    ASSERT_EQ(rows.size(), 2u) << "the cluster is no longer found: the fixture no longer shows the case";
    std::vector<FoundStem> at_breast_height;
    for (const FoundStem& row : rows) {
        if (row.at_breast_height) at_breast_height.push_back(row);
    }
    expect_the_one_stem(at_breast_height, plot);

    std::vector<Vec3d> points;
    for (const auto& p : plot.points) points.push_back({p.x(), p.y(), p.z()});
    const ForestToolOutcome editor = run_forest_tool(points, 5.0, {});
    ASSERT_TRUE(editor.result);
    EXPECT_EQ(forest_plot_figures(editor.result->trees, editor.plot_area_m2).with_trunk, 1u);
}

// The editor's history entry counts the trees the analysis counts: one conifer is one tree, even
// where a crown too low to count is kept in the tables beside it.
TEST_P(SingleConifer, TheEditorsHistoryEntryCountsOneTree) {
    const ConiferPlot plot = GetParam().make();
    std::vector<Vec3d> points;
    for (const auto& p : plot.points) points.push_back({p.x(), p.y(), p.z()});
    const ForestToolOutcome editor = run_forest_tool(points, 5.0, {});
    ASSERT_TRUE(editor.result);
    EXPECT_EQ(editor.label, "Forest analysis (1 tree)") << editor.result->trees.size() << " trees found";
    ASSERT_TRUE(editor.edit);
    EXPECT_EQ(edit_label(*editor.edit), editor.label);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SingleConifer,
    ::testing::Values(TreeCase{"OpenGrownPine", [] { return forest::testing::make_open_pine(); }},
                      TreeCase{"SpruceBranchedToTheGroundSeenFromOneSide",
                               [] { return forest::testing::make_occluded_spruce(); }},
                      TreeCase{"SpruceWithShootsHangingToBelowBreastHeight",
                               [] { return forest::testing::make_spruce_with_hanging_shoots(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
