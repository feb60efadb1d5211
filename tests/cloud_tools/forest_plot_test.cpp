// A round pine plot through both forest runs a user starts: the editor's tool on the plot
// selected with a rectangle around it, and the replay's analysis of the plot as a whole map.
// Each must find every stem, the leaning one and the one beside a spruce's dense crown included,
// and the editor flags as edge trees only those whose crown the plot's boundary cuts. A square
// plot of sixteen stems with a spruce's shoots hanging between them counts sixteen stems per its
// area, through the editor's thinned run and the analysis of the cloud as it is.

#include "cloud_tools/forest_map_export.hpp"
#include "cloud_tools/forest_tool.hpp"
#include "forest/forest_analysis.hpp"

#include "stems_table.hpp"
#include "support/scratch_folder.hpp"
#include "synthetic_conifers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using forest::testing::ConiferPlot;
using forest::testing::ConiferStand;

using testing::FoundStem;
using testing::read_stems_table;

// The index of the found stem standing where `tree` stands at breast height; a leaning stem's
// centre is taken a little higher, so a few centimetres along its lean count.
std::optional<std::size_t> stem_of(const std::vector<FoundStem>& found, const ConiferPlot& tree) {
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::hypot(found[i].x - tree.stem_x, found[i].y - tree.stem_y) < 0.08) return i;
    }
    return std::nullopt;
}

// The editor's forest run over every point of the stand, taking trees of 5 m and taller.
ForestToolOutcome editors_forest_run(const ConiferStand& stand) {
    std::vector<Vec3d> points;
    points.reserve(stand.points.size());
    for (const auto& p : stand.points) points.push_back({p.x(), p.y(), p.z()});
    return run_forest_tool(points, 5.0, {});
}

void expect_every_stem(const std::vector<FoundStem>& found, const ConiferStand& stand) {
    EXPECT_EQ(found.size(), stand.trees.size());
    for (const ConiferPlot& tree : stand.trees) {
        const auto i = stem_of(found, tree);
        ASSERT_TRUE(i.has_value()) << "no stem at " << tree.stem_x << ", " << tree.stem_y;
        EXPECT_NEAR(found[*i].dbh, tree.dbh, 0.015) << "at " << tree.stem_x << ", " << tree.stem_y;
    }
}

class PinePlot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stand_ = new ConiferStand(forest::testing::make_pine_plot()); }
    static void TearDownTestSuite() {
        delete stand_;
        stand_ = nullptr;
    }
    static ConiferStand* stand_;
};

ConiferStand* PinePlot::stand_ = nullptr;

TEST_F(PinePlot, TheEditorsForestRunFindsEveryStemAndFlagsOnlyTheTreeTheBoundaryCuts) {
    const ForestToolOutcome outcome = editors_forest_run(*stand_);
    ASSERT_TRUE(outcome.result);
    std::vector<FoundStem> found;
    for (const auto& stem : outcome.result->stems) found.push_back({stem.x_m, stem.y_m, stem.dbh_m});
    expect_every_stem(found, *stand_);

    const std::vector<forest::Tree>& trees = outcome.result->trees;
    ASSERT_EQ(trees.size(), stand_->trees.size());
    const ConiferPlot& cut = stand_->trees[3];  // the pine whose crown reaches past the plot
    for (const forest::Tree& tree : trees) {
        EXPECT_FALSE(tree.no_stem) << tree.id;
        EXPECT_GT(tree.dbh_m, 0.0) << tree.id;
        const bool at_the_cut_pine = std::hypot(tree.x_m - cut.stem_x, tree.y_m - cut.stem_y) < 0.08;
        EXPECT_EQ(tree.edge, at_the_cut_pine) << "tree " << tree.id << " at " << tree.x_m << ", " << tree.y_m;
    }
}

TEST_F(PinePlot, TheReplaysForestAnalysisFindsEveryStem) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::vector<std::uint8_t> intensities(stand_->points.size(), 40);
    const std::vector<std::uint8_t> flags(stand_->points.size(), 0);
    const fs::path cloud = scratch.path() / "plot.las";
    const ForestMapExport run = export_forest_map(stand_->points, intensities, {}, flags, cloud);
    ASSERT_TRUE(run.ok) << run.error;
    expect_every_stem(read_stems_table(forest_side_file(cloud, "_stems.csv")), *stand_);
}

// Other draws of the pine plot, in which the upright points of the whole cloud stack the leaning
// stem through only a few slices, with a diameter from part of its arc, where the editor's thinned
// points stack it through the whole band. Both runs measure every stem, and agree on each.
TEST(PinePlotDrawn, BothForestRunsMeasureTheLeaningStemAlike) {
    for (const std::uint64_t seed : {11u, 45u}) {
        SCOPED_TRACE(::testing::Message() << "plot drawn from seed " << seed);
        const ConiferStand stand = forest::testing::make_pine_plot(seed);
        const ForestToolOutcome editor = editors_forest_run(stand);
        ASSERT_TRUE(editor.result);
        const forest::ForestAnalysisResult whole =
            forest::run_forest_analysis(stand.points, forest::ForestAnalysisConfig{}, {}, nullptr);
        std::vector<FoundStem> thinned_stems, whole_stems;
        for (const auto& stem : editor.result->stems)
            thinned_stems.push_back({stem.x_m, stem.y_m, stem.dbh_m});
        for (const auto& stem : whole.stems) whole_stems.push_back({stem.x_m, stem.y_m, stem.dbh_m});
        expect_every_stem(thinned_stems, stand);
        expect_every_stem(whole_stems, stand);
        for (const ConiferPlot& tree : stand.trees) {
            const auto a = stem_of(thinned_stems, tree);
            const auto b = stem_of(whole_stems, tree);
            if (a && b) {
                EXPECT_NEAR(thinned_stems[*a].dbh, whole_stems[*b].dbh, 0.015) << "at " << tree.stem_x;
            }
        }
    }
}

// The plot's figures from the trees of either run: every tree measured at breast height stands
// at one of the plot's stems, the stems per hectare are those trees alone, and a tree without a
// diameter at breast height is flagged as having no stem.
void expect_the_plots_sixteen_stems(const std::vector<forest::Tree>& trees, double plot_area_m2,
                                    const ConiferStand& stand) {
    const ForestPlotFigures figures = forest_plot_figures(trees, plot_area_m2);
    EXPECT_EQ(figures.with_trunk, stand.trees.size());
    EXPECT_NEAR(figures.stems_per_ha * figures.area_ha, static_cast<double>(stand.trees.size()), 1e-9);
    std::vector<FoundStem> measured;
    for (const forest::Tree& tree : trees) {
        if (tree.dbh_m > 0.0) {
            EXPECT_FALSE(tree.no_stem) << tree.id;
            measured.push_back({tree.x_m, tree.y_m, tree.dbh_m});
        } else {
            EXPECT_TRUE(tree.no_stem) << "tree " << tree.id << " at " << tree.x_m << ", " << tree.y_m;
        }
    }
    expect_every_stem(measured, stand);
}

class PlotWithHangingCrown : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stand_ = new ConiferStand(forest::testing::make_plot_with_hanging_crown());
    }
    static void TearDownTestSuite() {
        delete stand_;
        stand_ = nullptr;
    }
    static ConiferStand* stand_;
};

ConiferStand* PlotWithHangingCrown::stand_ = nullptr;

TEST_F(PlotWithHangingCrown, TheEditorsForestRunCountsTheSixteenStems) {
    const ForestToolOutcome outcome = editors_forest_run(*stand_);
    ASSERT_TRUE(outcome.result);
    expect_the_plots_sixteen_stems(outcome.result->trees, outcome.plot_area_m2, *stand_);
}

// Other draws of the same plot, where the editor's thinned points, not only the unthinned ones,
// show a cluster of the spruce's shoots as a stem off breast height.
TEST(PlotWithHangingCrownDrawn, TheEditorsForestRunCountsTheSixteenStemsWhereTheShootsMakeAStem) {
    for (const std::uint64_t seed : {13u, 16u, 21u}) {
        SCOPED_TRACE(::testing::Message() << "plot drawn from seed " << seed);
        const ConiferStand stand = forest::testing::make_plot_with_hanging_crown(seed);
        const ForestToolOutcome outcome = editors_forest_run(stand);
        ASSERT_TRUE(outcome.result);
        ASSERT_GT(outcome.result->stems.size(), stand.trees.size()) << "the shoots made no stem here";
        expect_the_plots_sixteen_stems(outcome.result->trees, outcome.plot_area_m2, stand);
    }
}

// The replay analyses the map as it is, unthinned.
TEST_F(PlotWithHangingCrown, TheUnthinnedCloudCountsTheSixteenStems) {
    const forest::ForestAnalysisResult result =
        forest::run_forest_analysis(stand_->points, forest::ForestAnalysisConfig{}, {}, nullptr);
    expect_the_plots_sixteen_stems(result.trees, 12.0 * 12.0, *stand_);
}

}  // namespace
}  // namespace zavrin::desktop
