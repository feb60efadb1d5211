/*
 * Runs the whole forest analysis on generated stands whose ground flags, trunks, crowns and
 * heights are known, and checks the result against them. The SyntheticStandAnalysis tests share
 * one stand and one result, computed before the first of them and only read afterwards. The
 * remaining tests follow the stages through the progress callback, set the cancel flag from inside
 * it, and feed in clouds with no points or no ground.
 */
#include "forest/forest_analysis.hpp"

#include "forest/synthetic_stand.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::forest {
namespace {

using testing::StandOptions;
using testing::SyntheticStand;

StandOptions stand_options() {
    StandOptions options;
    options.hidden_trunk_every = 7;
    return options;
}

// One stand, analysed once with every thread and once with a single thread, shared by the tests.
class SyntheticStandAnalysis : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite. With no callback and no cancel
    // flag, the run neither reports nor stops early.
    static void SetUpTestSuite() {
        stand_ = new SyntheticStand(testing::make_synthetic_stand(stand_options()));
        result_ = new ForestAnalysisResult(
            run_forest_analysis(stand_->points, ForestAnalysisConfig{}, {}, nullptr));
    }
    static void TearDownTestSuite() {
        delete stand_;
        delete result_;
    }
    static SyntheticStand* stand_;
    static ForestAnalysisResult* result_;
};

SyntheticStand* SyntheticStandAnalysis::stand_ = nullptr;
ForestAnalysisResult* SyntheticStandAnalysis::result_ = nullptr;

TEST_F(SyntheticStandAnalysis, GroundIsFoundWithHighPrecisionAndRecall) {
    std::size_t true_positive = 0, false_positive = 0, ground_truth = 0;
    for (std::size_t i = 0; i < stand_->points.size(); ++i) {
        ground_truth += stand_->is_ground[i];
        // The conditional picks which counter to raise. Precision is then the correct share of the
        // flagged points and recall the found share of the real ground: 96 right and 4 wrong flags
        // give a precision of 0.96, which passes. With no flags at all, 0 / 0 gives NaN and the
        // check fails.
        if (result_->ground[i] != 0) (stand_->is_ground[i] != 0 ? true_positive : false_positive) += 1;
    }
    EXPECT_GT(double(true_positive) / double(true_positive + false_positive), 0.95);
    EXPECT_GT(double(true_positive) / double(ground_truth), 0.95);
    EXPECT_EQ(result_->ground_point_count, true_positive + false_positive);
}

TEST_F(SyntheticStandAnalysis, TerrainGridFollowsTheTerrain) {
    const TerrainGrid& dtm = result_->dtm;
    EXPECT_NEAR(dtm.origin_x, 0.0, 0.05);
    EXPECT_NEAR(dtm.origin_y, 0.0, 0.05);
    // Nodes sit on both ends of the extent, so 50 m at a cell of 0.25 m takes 201 columns and the
    // product is 50.25, inside the tolerance of 0.5.
    EXPECT_NEAR(dtm.cols * dtm.cell_size_m, 50.0, 0.5);
    EXPECT_NEAR(dtm.rows * dtm.cell_size_m, 30.0, 0.5);
    // Points of a trunk's foot within the class threshold count as ground and lift the nodes
    // around it, so probes keep a metre away from the trunks.
    const auto near_trunk = [&](double x, double y) {
        return std::any_of(stand_->trees.begin(), stand_->trees.end(),
                           [&](const auto& tree) { return std::hypot(tree.x - x, tree.y - y) < 1.0; });
    };
    // Steps of 2.3 m and 1.9 m are not multiples of the 0.25 m cell, so the probes also test
    // values interpolated between nodes.
    for (double x = 1.0; x < 49.0; x += 2.3) {
        for (double y = 1.0; y < 29.0; y += 1.9) {
            if (near_trunk(x, y)) continue;
            const auto z = dtm.sample(x, y);
            ASSERT_TRUE(z.has_value()) << x << ", " << y;
            EXPECT_NEAR(*z, testing::stand_terrain(x, y), 0.06) << x << ", " << y;
        }
    }
}

TEST_F(SyntheticStandAnalysis, EveryVisibleTrunkIsFoundAndMeasured) {
    std::size_t visible = 0;
    for (const testing::StandTree& truth : stand_->trees) {
        if (!truth.trunk_visible) continue;
        ++visible;
        const Stem* match = nullptr;
        for (const Stem& stem : result_->stems) {
            if (std::hypot(stem.x_m - truth.x, stem.y_m - truth.y) < 0.05) match = &stem;
        }
        ASSERT_NE(match, nullptr) << "trunk at " << truth.x << ", " << truth.y;
        EXPECT_NEAR(match->dbh_m, truth.dbh, 0.01);
        EXPECT_TRUE(match->dbh_at_breast_height);
        EXPECT_NEAR(match->height_m, truth.height, 0.3);
    }
    // Each visible trunk has a stem by now, so a higher count can only come from stems that match
    // no trunk or repeat one.
    EXPECT_EQ(result_->stems.size(), visible) << "phantom stems";
}

TEST_F(SyntheticStandAnalysis, TreesMatchTheStandWithoutPhantoms) {
    ASSERT_EQ(result_->trees.size(), stand_->trees.size());
    for (const testing::StandTree& truth : stand_->trees) {
        const Tree* match = nullptr;
        for (const Tree& tree : result_->trees) {
            // A stem fixes the position to 5 cm. A tree with a hidden trunk has no stem to take it
            // from, so 0.6 m is allowed.
            if (std::hypot(tree.x_m - truth.x, tree.y_m - truth.y) < (truth.trunk_visible ? 0.05 : 0.6))
                match = &tree;
        }
        ASSERT_NE(match, nullptr) << "tree at " << truth.x << ", " << truth.y;
        EXPECT_EQ(match->no_stem, !truth.trunk_visible);
        EXPECT_NEAR(match->height_m, truth.height, 0.3);
        // The trunk's own foot lifts the terrain nodes around it (see the terrain test).
        EXPECT_NEAR(match->ground_z_m, testing::stand_terrain(truth.x, truth.y), 0.25);
        EXPECT_FALSE(match->small);
        if (truth.trunk_visible) {
            EXPECT_NEAR(match->dbh_m, truth.dbh, 0.01);
            EXPECT_NEAR(match->crown_diameter_m, 2.0 * truth.crown_radius, 0.6);
        }
    }
    for (std::size_t i = 0; i < result_->trees.size(); ++i) EXPECT_EQ(result_->trees[i].id, i + 1);
}

TEST_F(SyntheticStandAnalysis, LabelsAndTreesDoNotDependOnTheThreadCount) {
    ForestAnalysisResult single;
    {
        // Limits TBB to one thread while this object lives. The shared result was computed without
        // the limit, and the inner block ends it before the comparisons.
        oneapi::tbb::global_control one_thread(oneapi::tbb::global_control::max_allowed_parallelism, 1);
        single = run_forest_analysis(stand_->points, ForestAnalysisConfig{}, {}, nullptr);
    }
    // Equality is exact, with no tolerance: adding floating-point values in an order that varies
    // with the threads could already change the last bits.
    EXPECT_EQ(single.ground, result_->ground);
    EXPECT_EQ(single.labels, result_->labels);
    ASSERT_EQ(single.stems.size(), result_->stems.size());
    for (std::size_t i = 0; i < single.stems.size(); ++i) {
        EXPECT_EQ(single.stems[i].x_m, result_->stems[i].x_m);
        EXPECT_EQ(single.stems[i].dbh_m, result_->stems[i].dbh_m);
    }
    ASSERT_EQ(single.trees.size(), result_->trees.size());
    for (std::size_t i = 0; i < single.trees.size(); ++i) {
        EXPECT_EQ(single.trees[i].x_m, result_->trees[i].x_m);
        EXPECT_EQ(single.trees[i].point_count, result_->trees[i].point_count);
    }
}

TEST_F(SyntheticStandAnalysis, EveryPerPointVectorHasOneEntryPerPoint) {
    EXPECT_EQ(result_->point_count, stand_->points.size());
    EXPECT_EQ(result_->ground.size(), stand_->points.size());
    EXPECT_EQ(result_->heights.size(), stand_->points.size());
    EXPECT_EQ(result_->labels.size(), stand_->points.size());
}

// A small stand: a few trees, quick enough to run once per cancel point.
const std::vector<Eigen::Vector3d>& small_stand() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the cancel cases, one run each, use the same points.
    static const std::vector<Eigen::Vector3d> points = [] {
        StandOptions options;
        options.width_m = 20.0;
        options.depth_m = 10.0;
        options.bushes = 2;
        return testing::make_synthetic_stand(options).points;
    }();
    return points;
}

using Reports = std::vector<std::pair<double, std::string>>;

TEST(ForestAnalysisProgress, ReportsEveryStageInOrderWithItsFraction) {
    Reports reports;
    const auto result = run_forest_analysis(
        small_stand(), ForestAnalysisConfig{},
        [&](double f, std::string_view s) { reports.emplace_back(f, s); }, nullptr);
    // The whole list is compared, so an extra, missing or reordered report fails as well as a
    // wrong fraction.
    const Reports expected{{0.0, "ground"},   {0.25, "dtm"},         {0.35, "normalize"},
                           {0.45, "stems"},   {0.7, "segmentation"}, {0.85, "reassign"},
                           {0.95, "metrics"}, {0.97, "topdown"},     {1.0, "done"}};
    EXPECT_EQ(reports, expected);
    EXPECT_FALSE(result.trees.empty());
}

struct CancelCase {
    const char* name;
    const char* cancel_when_reported;  // the flag is set while this stage runs
    // Which outputs must be filled after the stop. Each comes from a particular stage, so a later
    // cancel point leaves more of them true.
    bool has_dtm, has_heights, has_stems, has_labels, has_trees;
};

class ForestAnalysisCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ForestAnalysisCancel, StopsAfterTheStageThatSawTheFlagAndKeepsWhatItHas) {
    const CancelCase& c = GetParam();
    std::atomic<bool> cancel{false};
    Reports reports;
    const auto result = run_forest_analysis(
        small_stand(), ForestAnalysisConfig{},
        [&](double f, std::string_view s) {
            // The report arrives as a stage starts, so the flag is already set while that stage
            // works. The stage still finishes: cancelling at dtm leaves a terrain grid but no
            // heights.
            reports.emplace_back(f, s);
            if (s == c.cancel_when_reported) cancel = true;
        },
        &cancel);
    // No stage after the cancelled one may report. Metrics is the exception, as the run then goes
    // on to done. The std::string makes this compare characters and not pointers.
    EXPECT_EQ(reports.back().second,
              c.cancel_when_reported == std::string("metrics") ? "done" : c.cancel_when_reported);
    EXPECT_EQ(result.ground.size(), small_stand().size());
    EXPECT_EQ(result.dtm.cols > 0, c.has_dtm);
    EXPECT_EQ(!result.heights.empty(), c.has_heights);
    EXPECT_EQ(!result.stems.empty(), c.has_stems);
    EXPECT_EQ(!result.labels.empty(), c.has_labels);
    EXPECT_EQ(!result.trees.empty(), c.has_trees);
}

// Segmentation and reassign expect the same outputs: both leave labels, but trees first appear
// with metrics. The first field becomes the test name, for which gtest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EachStage, ForestAnalysisCancel,
    ::testing::Values(CancelCase{"ground", "ground", false, false, false, false, false},
                      CancelCase{"dtm", "dtm", true, false, false, false, false},
                      CancelCase{"normalize", "normalize", true, true, false, false, false},
                      CancelCase{"stems", "stems", true, true, true, false, false},
                      CancelCase{"segmentation", "segmentation", true, true, true, true, false},
                      CancelCase{"reassign", "reassign", true, true, true, true, false},
                      CancelCase{"metrics_runs_to_the_end", "metrics", true, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForestAnalysisEdges, EmptyCloudReturnsAtOnceWithoutReports) {
    bool reported = false;
    const auto result = run_forest_analysis(
        {}, ForestAnalysisConfig{}, [&](double, std::string_view) { reported = true; }, nullptr);
    EXPECT_FALSE(reported);
    EXPECT_EQ(result.point_count, 0u);
    EXPECT_EQ(result.dtm.cell_size_m, 0.25);
    EXPECT_TRUE(result.ground.empty() && result.labels.empty() && result.trees.empty());
}

TEST(ForestAnalysisEdges, CloudWithoutGroundGivesNoTerrainAndNoTrees) {
    // Every point lies more than the class threshold above the cloth's start height.
    ForestAnalysisConfig config;
    // Without iterations the cloth stays one spacing, 0.5 m by default, below the lowest point: at
    // 1.5 for the lowest z of 2.0. The nearest point is then 0.5 m away, five times the threshold
    // of 0.1, and nothing becomes ground.
    config.ground.max_iterations = 0;
    config.ground.class_threshold_m = 0.1;
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 200; ++i)
        points.emplace_back(i * 0.05, std::fmod(i * 0.37, 3.0), 2.0 + (i % 7) * 0.1);
    const auto result = run_forest_analysis(points, config, {}, nullptr);
    EXPECT_EQ(result.ground_point_count, 0u);
    EXPECT_EQ(result.dtm.cols, 0);
    EXPECT_TRUE(
        std::all_of(result.heights.begin(), result.heights.end(), [](double h) { return std::isnan(h); }));
    EXPECT_TRUE(result.stems.empty());
    EXPECT_TRUE(result.trees.empty());
}

}  // namespace
}  // namespace zavrin::forest
