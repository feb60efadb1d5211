/*
 * Checks the chain from edge residuals to a verdict on a calibration. Scenes with residuals known
 * beforehand pin the score's statistics, and hand-filled scores pin how held-out results are
 * pooled. The verdict is then tested twice over the same kind of evidence: as a list of
 * full-sentence reasons and as six display rows. Both table-driven suites start from evidence that
 * passes everything and let each case spoil some of it, so a changed limit, wording or order shows
 * up in the case that covers it.
 */
#include "calibration/alignment_evidence.hpp"
#include "calibration/calibration_gates.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zavrin::desktop {
namespace {

// Ordered comparisons with NaN are false, so a check that fails a figure only when it exceeds its
// limit would let NaN pass. The non-finite cases below require it to fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With this camera a point projects to u = 500 * x / z + 320 and v = 500 * y / z + 240, which the
// scene builder below inverts.
camera::CameraIntrinsics plain_camera() {
    camera::CameraIntrinsics k;
    k.width = 640;
    k.height = 480;
    k.fx = k.fy = 500.0;
    k.cx = 320.0;
    k.cy = 240.0;
    return k;
}

// An image edge along the column u = 100 and vertical LiDAR creases that land `residual` pixels
// to its right, each at its own row and range: every match's residual is known beforehand.
CalibrationScene scene_with_residuals(const std::vector<double>& residuals,
                                      const std::vector<double>& ranges) {
    CalibrationScene scene;
    scene.camera_model = camera::make_camera_model(plain_camera());
    std::vector<ImagePoint> column;
    for (int v = 0; v < 480; ++v) column.emplace_back(100.0, v);
    scene.edge_grid = EdgePixelGrid(std::move(column), 640, 480, 4);
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        // Needs one range for each residual, and a positive one, as it becomes the depth along the
        // camera axis. Rows are 40 px apart from 40 down, so at most eleven residuals stay inside
        // the 480 rows.
        const double z = ranges[i];
        const double v = 40.0 + 40.0 * static_cast<double>(i);
        // Undoes the projection under an identity transform. Residual 2 at depth 4 gives x = (102
        // - 320) / 500 * 4 = -1.744, which projects back to u = 102, two pixels right of the edge.
        // The unit y direction keeps the crease parallel to the image column, so the distance
        // across the edge is the residual itself.
        scene.depth_edges.push_back(
            {Eigen::Vector3d((100.0 + residuals[i] - 320.0) / 500.0 * z, (v - 240.0) / 500.0 * z, z),
             Eigen::Vector3d::UnitY()});
    }
    return scene;
}

EdgeSolveConfig wide_radius() {
    EdgeSolveConfig settings;
    // Must exceed the largest residual used, 100 px; otherwise that edge would find no match and
    // drop out of the statistics.
    settings.max_match_distance_px = 200.0;
    return settings;
}

TEST(AlignmentScore, StatisticsOfKnownResiduals) {
    const std::vector<CalibrationScene> scenes{scene_with_residuals({1, 2, 3, 4, 100}, {5, 4, 3, 2, 1})};
    const AlignmentScore s = score_alignment(scenes, RigidTransform::Identity(), wide_radius(), 8);
    ASSERT_EQ(s.match_count, 5u);
    // The worst fifth of five residuals is the single 100, leaving (1 + 2 + 3 + 4) / 4 = 2.5. The
    // plain mean below keeps it and becomes 110 / 5 = 22.
    EXPECT_NEAR(s.trimmed_mean_px, 2.5, 1e-6);
    EXPECT_NEAR(s.median_px, 3.0, 1e-6);
    // The 95th percentile takes an element without interpolating: 0.95 * 4 = 3.8 drops to index 3,
    // which holds 4, so the outlier shows in the maximum but not here.
    EXPECT_NEAR(s.p95_px, 4.0, 1e-6);
    EXPECT_NEAR(s.max_px, 100.0, 1e-6);
    EXPECT_NEAR(s.mean_px, 22.0, 1e-6);
    // The bounds are inclusive: the residual of 1 counts as within 1 px, and 1 and 2 count as
    // within 2 px.
    EXPECT_DOUBLE_EQ(s.within_1px, 0.2);
    EXPECT_DOUBLE_EQ(s.within_2px, 0.4);
    // A raster of 8 splits the image into 8 x 8 cells of 80 x 60 px. The rows 120 and 160 share a
    // cell, so the five matches fall into four.
    EXPECT_EQ(s.total_cells, 64u);
    // u of 101..200 lies in raster columns 1 and 2; rows 40..200 in rows 0..3.
    EXPECT_GE(s.occupied_cells, 4u);
    EXPECT_DOUBLE_EQ(s.coverage, static_cast<double>(s.occupied_cells) / 64.0);
    // Nearer half: the two nearest (residuals 100 and 4); farther half: 3, 2 and 1 from the third.
    EXPECT_NEAR(s.near_median_px, 4.0, 1e-6);
    EXPECT_NEAR(s.far_median_px, 2.0, 1e-6);
    // The split is the distance of the third nearest edge, the first one of the farther half. It
    // is the full distance from the origin, not the depth z.
    EXPECT_DOUBLE_EQ(s.split_range_m, scenes[0].depth_edges[2].position.norm());

    const std::vector<CalibrationScene> single{scene_with_residuals({1.5}, {7})};
    // With one match the nearer half is empty and reports 0, while the match goes to the farther
    // half. A raster of 0 is treated as a single cell, which keeps coverage defined.
    const AlignmentScore one = score_alignment(single, RigidTransform::Identity(), wide_radius(), 0);
    EXPECT_NEAR(one.trimmed_mean_px, 1.5, 1e-6);
    EXPECT_EQ(one.near_median_px, 0.0);
    EXPECT_NEAR(one.far_median_px, 1.5, 1e-6);
    EXPECT_DOUBLE_EQ(one.split_range_m, single[0].depth_edges[0].position.norm());
    EXPECT_EQ(one.total_cells, 1u);
    EXPECT_DOUBLE_EQ(one.coverage, 1.0);

    // Without scenes the score is still returned, with no matches but with the full cell count.
    const AlignmentScore none = score_alignment({}, RigidTransform::Identity(), wide_radius(), 8);
    EXPECT_EQ(none.match_count, 0u);
    EXPECT_EQ(none.total_cells, 64u);
}

TEST(AlignmentScore, PercentileIsTheLowerMiddle) {
    const std::vector<double> values{1, 2, 3, 4};
    // Position 0.5 * 3 = 1.5 drops to index 1, giving 2 rather than the interpolated 2.5; 0.95 * 3
    // = 2.85 drops to index 2. An empty list gives 0.
    EXPECT_EQ(score_percentile(values, 0.5), 2.0);
    EXPECT_EQ(score_percentile(values, 0.95), 3.0);
    EXPECT_EQ(score_percentile({}, 0.5), 0.0);
}

TEST(HeldOutPooling, WeightsByMatchCount) {
    AlignmentScore a, b, empty;
    a.match_count = 300;
    a.trimmed_mean_px = 1.0;
    a.rms_px = 1.0;
    a.max_px = 5.0;
    a.total_cells = 64;
    b.match_count = 100;
    b.trimmed_mean_px = 3.0;
    b.rms_px = 3.0;
    b.max_px = 9.0;
    // The empty score stands in the middle to show that it carries no weight and does not cut the
    // pooling short.
    const std::vector<AlignmentScore> scores{a, empty, b};
    const AlignmentScore pooled = pool_held_out_scores(scores);
    EXPECT_EQ(pooled.match_count, 400u);
    // The weights are 300 / 400 and 100 / 400, so the mean is 0.75 * 1 + 0.25 * 3 = 1.5.
    EXPECT_DOUBLE_EQ(pooled.trimmed_mean_px, 1.5);
    // RMS values have to be pooled as squares: sqrt(0.75 + 2.25) is about 1.73, where averaging
    // them directly would give 1.5. The maximum is not weighted at all.
    EXPECT_DOUBLE_EQ(pooled.rms_px, std::sqrt(0.75 * 1.0 + 0.25 * 9.0));
    EXPECT_EQ(pooled.max_px, 9.0);
    EXPECT_EQ(pooled.total_cells, 64u);
    // Here the total weight is zero, and the pooled figures must come out as 0 instead of the NaN
    // of a division 0 / 0.
    const std::vector<AlignmentScore> nothing{empty, empty};
    EXPECT_EQ(pool_held_out_scores(nothing).match_count, 0u);
    EXPECT_EQ(pool_held_out_scores(nothing).trimmed_mean_px, 0.0);
}

// A solve, held-out score, null test and agreement that pass every test.
struct Evidence {
    EdgeAlignmentResult solve;
    AlignmentScore held_out;
    NullTestResult null_test;
    // An empty value means that agreement was not measured, which has a reason of its own and is
    // not the same as perfect agreement at 0.
    std::optional<double> agreement = 0.1;
    Evidence() {
        solve.ok = true;
        solve.matched_points = 500;
        solve.rotation_sigma_deg = {0.05, 0.05, 0.05};
        held_out.match_count = 400;
        held_out.trimmed_mean_px = 1.0;
        held_out.coverage = 0.4;
        null_test.perturbation_deg = 2.0;
        null_test.margin_px = 1.0;
        null_test.passed = true;
    }
};

// These texts are compared whole, so wording and rounding are both fixed. Their figures come from
// the case where all tests fail: 2.347 px is shown as 2.35 and a coverage of 0.1234 as 12.3%.
const std::string kMatched =
    "only 150 LiDAR edge points matched image edges (need 200). Record where more flat "
    "surfaces meet at an angle, across more of the view.";
const std::string kResidual =
    "on a scene it was not fitted to, the LiDAR edges land 2.35 px from the matching image "
    "edge on average, with the worst fifth discarded (limit 2.00 px). Record more structure "
    "at more depths, in better light.";
const std::string kCoverage =
    "the matched edges cover only 12.3% of the image, so most of the frame contributed no "
    "evidence. Record structure spread across the whole view, including its edges -- points "
    "near the image centre barely constrain the calibration at all.";
// Takes the place of both the residual and the coverage reason. A match count of 0 triggers it,
// even if the score's mean and coverage still hold good values.
const std::string kNoHeldOut =
    "there is no held-out evidence for this calibration. Record at least two separate "
    "stationary captures of different scenes, so one can be judged on the other.";
// Reports the worst of the three axes: sigmas of 0.05, 0.31 and 0.12 give 0.310.
const std::string kSigma =
    "the calibration's own uncertainty is too large: up to 0.310 degrees (limit 0.200). The "
    "scene did not pin the rotation down; record corners at more different orientations.";
const std::string kNull =
    "a deliberate 2.0 degree error scores almost as well as this answer (margin 0.100 px, need "
    "0.250). That means the scene does not distinguish a correct calibration from a wrong one, "
    "so this result is not a measurement.";
const std::string kDisagree =
    "separate captures of the same rigid mounting disagree by up to 0.700 degrees (limit "
    "0.500). They cannot all be right, so none of them is trustworthy yet.";
const std::string kNoAgreement =
    "fewer than two captures could be calibrated on their own, so whether separate "
    "captures of this mounting agree was never measured. Record more captures of "
    "different scenes, each with corners at several orientations and depths.";

// Each edit starts from fresh passing evidence, so a case lists just what it changes. The name
// becomes part of the test's name, so it must be unique and limited to letters, digits and
// underscores.
struct AssessmentCase {
    const char* name;
    std::function<void(Evidence&)> edit;
    std::vector<std::string> reasons;
};

class CalibrationAssessmentCases : public testing::TestWithParam<AssessmentCase> {};

TEST_P(CalibrationAssessmentCases, GivesTheFailedTestsInOrder) {
    Evidence e;
    GetParam().edit(e);
    const auto assessment =
        assess_calibration(e.solve, e.held_out, e.null_test, e.agreement, AssessmentLimits{});
    // Comparing the whole list also fixes the order of the reasons and catches an extra one. An
    // empty list has to coincide with acceptance.
    EXPECT_EQ(assessment.reasons, GetParam().reasons);
    EXPECT_EQ(assessment.accepted, GetParam().reasons.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationAssessmentCases,
    testing::Values(
        AssessmentCase{"everything_passes", [](Evidence&) {}, {}},
        AssessmentCase{"limits_are_inclusive",
                       [](Evidence& e) {
                           // Puts each figure exactly on its limit, which must still pass.
                           e.solve.matched_points = 200;
                           e.held_out.trimmed_mean_px = 2.0;
                           e.held_out.coverage = 0.15;
                           e.solve.rotation_sigma_deg = {0.2, 0.2, 0.2};
                           e.agreement = 0.5;
                       },
                       {}},
        AssessmentCase{"refused_solve",
                       [](Evidence& e) {
                           // A refused solve ends the assessment with its own message. The match
                           // count is zeroed as well to show that the missing held-out evidence is
                           // not reported on top.
                           e.solve.ok = false;
                           e.solve.message = "no calibration scenes were supplied";
                           e.held_out.match_count = 0;
                       },
                       {"the solve itself was refused: no calibration scenes were supplied"}},
        AssessmentCase{"all_fail_in_order",
                       [](Evidence& e) {
                           e.solve.matched_points = 150;
                           e.held_out.trimmed_mean_px = 2.347;
                           e.held_out.coverage = 0.1234;
                           e.solve.rotation_sigma_deg = {0.05, 0.31, 0.12};
                           // Sets both the flag and a margin below 0.25, as the reason quotes the
                           // margin.
                           e.null_test.passed = false;
                           e.null_test.margin_px = 0.1;
                           e.agreement = 0.7;
                       },
                       {kMatched, kResidual, kCoverage, kSigma, kNull, kDisagree}},
        AssessmentCase{"one_capture",
                       [](Evidence& e) {
                           // A capture on its own can neither be judged on another scene nor
                           // compared with one, so two reasons appear, and no residual or coverage
                           // text.
                           e.held_out = AlignmentScore{};
                           e.agreement.reset();
                       },
                       {kNoHeldOut, kNoAgreement}},
        AssessmentCase{
            "no_held_out_but_agreement", [](Evidence& e) { e.held_out.match_count = 0; }, {kNoHeldOut}},
        AssessmentCase{
            "non_finite_figures_fail",
            [](Evidence& e) {
                e.held_out.trimmed_mean_px = kNaN;
                e.held_out.coverage = kNaN;
                // The NaN sits between two finite sigmas because a running maximum can silently
                // lose it there.
                e.solve.rotation_sigma_deg = {0.05, kNaN, 0.05};
                // The passed flag stays true here, so the margin itself has to be examined for
                // this case to fail.
                e.null_test.margin_px = kNaN;
                e.agreement = kNaN;
            },
            {"on a scene it was not fitted to, the LiDAR edges land nan px from the matching image edge "
             "on average, with the worst fifth discarded (limit 2.00 px). Record more structure at more "
             "depths, in better light.",
             "the matched edges cover only nan% of the image, so most of the frame contributed no "
             "evidence. Record structure spread across the whole view, including its edges -- points near "
             "the image centre barely constrain the calibration at all.",
             "the calibration's own uncertainty is too large: up to nan degrees (limit 0.200). The scene "
             "did not pin the rotation down; record corners at more different orientations.",
             "a deliberate 2.0 degree error scores almost as well as this answer (margin nan px, need "
             "0.250). That means the scene does not distinguish a correct calibration from a wrong one, "
             "so this result is not a measurement.",
             "separate captures of the same rigid mounting disagree by up to nan degrees (limit 0.500). "
             "They cannot all be right, so none of them is trustworthy yet."}}),
    [](const testing::TestParamInfo<AssessmentCase>& info) { return std::string(info.param.name); });

// The rows follow the order matched points, residual, coverage, rotation sigma, null-test margin
// and agreement. A case must supply six of them.
struct GateCase {
    const char* name;
    std::function<void(CalibrationSolveResult&)> edit;
    // Per row: value text ("—" when not measured) and pass.
    std::vector<std::pair<std::string, bool>> rows;
};

class CalibrationGates : public testing::TestWithParam<GateCase> {};

CalibrationSolveResult passing_gate_evidence() {
    Evidence e;
    CalibrationSolveResult g;
    g.alignment = e.solve;
    g.held_out = e.held_out;
    g.null_test = e.null_test;
    g.max_disagreement_deg = 0.1;
    // Tells whether the disagreement counts as measured: the cases below expect a figure with 2
    // solo solves and a dash with 0.
    g.solo_solved = 3;
    return g;
}

TEST_P(CalibrationGates, ShowTheEvidenceRowByRow) {
    CalibrationSolveResult evidence = passing_gate_evidence();
    GetParam().edit(evidence);
    const auto gates = calibration_quality_gates(evidence, AssessmentLimits{});
    // Has to stop the test on a mismatch, since the loop uses the same index for the case's rows
    // and would read past their end.
    ASSERT_EQ(gates.size(), 6u);
    for (std::size_t i = 0; i < gates.size(); ++i) {
        EXPECT_EQ(gates[i].value, GetParam().rows[i].first) << gates[i].name;
        EXPECT_EQ(gates[i].pass, GetParam().rows[i].second) << gates[i].name;
        // The dash marks a figure that was not measured. A NaN is different: it is shown as nan,
        // counts as measured and fails.
        EXPECT_EQ(gates[i].measured, gates[i].value != "\u2014") << gates[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationGates,
    testing::Values(
        GateCase{
            "passing",
            [](CalibrationSolveResult&) {},
            {{"500", true}, {"1.00", true}, {"40", true}, {"0.050", true}, {"1.00", true}, {"0.10", true}}},
        GateCase{"single_capture",
                 [](CalibrationSolveResult& g) {
                     g.held_out = AlignmentScore{};
                     g.solo_solved = 0;
                 },
                 {{"500", true},
                  {"\u2014", false},
                  {"\u2014", false},
                  {"0.050", true},
                  {"1.00", true},
                  {"\u2014", false}}},
        GateCase{
            "at_and_below_the_limits",
            [](CalibrationSolveResult& g) {
                g.alignment.matched_points = 200;
                // Coverage is shown in whole percent, so 0.1249 reads 12 and fails the 15% limit.
                // The other three edits sit exactly on their limits and pass.
                g.held_out.coverage = 0.1249;
                g.held_out.trimmed_mean_px = 2.0;
                g.max_disagreement_deg = 0.5;
            },
            {{"200", true}, {"2.00", true}, {"12", false}, {"0.050", true}, {"1.00", true}, {"0.50", true}}},
        GateCase{"refused_solve",
                 [](CalibrationSolveResult& g) {
                     // A refused solve blanks the null-test margin too, although the evidence
                     // still holds 1.0. Agreement rests on the solo solves, so its row survives.
                     g.alignment.ok = false;
                     g.held_out = AlignmentScore{};
                     g.solo_solved = 2;
                 },
                 {{"\u2014", false},
                  {"\u2014", false},
                  {"\u2014", false},
                  {"\u2014", false},
                  {"\u2014", false},
                  {"0.10", true}}},
        GateCase{
            "non_finite",
            [](CalibrationSolveResult& g) {
                g.held_out.trimmed_mean_px = kNaN;
                // Here the NaN comes first, with finite axes after it, the other position from
                // which a maximum could lose it.
                g.alignment.rotation_sigma_deg = {kNaN, 0.0, 0.0};
                g.max_disagreement_deg = kNaN;
            },
            {{"500", true}, {"nan", false}, {"40", true}, {"nan", false}, {"1.00", true}, {"nan", false}}}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST(CalibrationGateTexts, LimitsNameTheirThresholds) {
    CalibrationSolveResult evidence = passing_gate_evidence();
    // With the perturbation at zero, the limit text must still speak of a 2 degree error and not
    // of 0.
    evidence.null_test.perturbation_deg = 0.0;
    const auto gates = calibration_quality_gates(evidence, AssessmentLimits{});
    const std::vector<std::string> expected{"at least 200",
                                            "\u2264 2.00 px, worst 20% trimmed",
                                            "\u2265 15% of the image",
                                            "\u2264 0.200\u00b0 on every axis",
                                            "\u2265 0.25 px better than a 2\u00b0 error",
                                            "\u2264 0.50\u00b0 between captures"};
    // Matched points and coverage are the two rows not marked as headline.
    const std::vector<bool> headline{false, true, false, true, true, true};
    for (std::size_t i = 0; i < gates.size(); ++i) {
        EXPECT_EQ(gates[i].limit, expected[i]);
        EXPECT_EQ(gates[i].headline, headline[i]);
    }
    EXPECT_EQ(gates[0].name, "Matched points");
    EXPECT_EQ(gates[0].unit, "");
    // The unit is kept apart from the value, so the coverage row holds a bare 40 and the percent
    // sign comes from here.
    EXPECT_EQ(gates[2].unit, "%");
}

}  // namespace
}  // namespace zavrin::desktop
