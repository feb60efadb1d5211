/*
 * Solves for the camera pose relative to the LiDAR on rendered rooms whose true pose is known,
 * then measures how close the answer comes. Three scenes are built once and shared read-only;
 * tests start from the true pose disturbed by a known increment and pass it through search, solve,
 * held-out scoring and the null test. Further tests pin the refusal sentences, cancellation, the
 * trace output and the numerical parts below the solver. The trace test reruns the cancellation
 * test in a child process, so the two belong together.
 */
#include "calibration/alignment_evidence.hpp"
#include "calibration/edge_alignment.hpp"

#include "support/shell_command.hpp"
#include "synthetic_room.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

double rotation_error_deg(const RigidTransform& a, const RigidTransform& b) {
    // The product of one rotation with the transpose of the other is the turn between them, and
    // its angle is 0 when they agree, whatever the axis.
    return Eigen::AngleAxisd(a.linear() * b.linear().transpose()).angle() / kDegree;
}

PoseIncrement increment(double rx_deg, double ry_deg, double rz_deg, double tx = 0, double ty = 0,
                        double tz = 0) {
    PoseIncrement d;
    // An increment holds rotation first, in radians, then translation in metres; tests that read
    // head or tail parts rely on this order.
    d << rx_deg * kDegree, ry_deg * kDegree, rz_deg * kDegree, tx, ty, tz;
    return d;
}

const Eigen::Vector3d kCameraCentre(0.06, -0.04, 0.09);  // in the LiDAR frame

// The nominal forward mounting with a small tilt added, so that a solver which merely returned the
// nominal pose would miss the rotation limits used below.
RigidTransform true_camera_from_lidar() {
    return apply_pose_increment(synthetic::forward_camera_from_lidar(kCameraCentre),
                                increment(0.4, -0.7, 0.3));
}

// The camera intrinsics used for rendering also build the camera model, and the scan and the image
// come from the same room. Any pose error left after solving therefore comes from noise and
// extraction, not from a mismatch in the inputs.
CalibrationScene room_scene(std::uint32_t seed) {
    const synthetic::Room room = synthetic::make_room(seed);
    const auto k = synthetic::room_camera();
    CalibrationScene scene;
    scene.label = "capture " + std::to_string(seed);
    scene.camera_model = camera::make_camera_model(k);
    const auto cloud = synthetic::scan(room, 400000, seed);
    const PlanePairEdgeConfig config;
    scene.depth_edges =
        extract_plane_pair_edges(thin_points_to_cells(cloud, config.thin_cell_m), config).points;
    scene.edge_grid = extract_image_edges(synthetic::render(room, k, true_camera_from_lidar(), seed), k.fx,
                                          ImageEdgeConfig{})
                          .grid;
    return scene;
}

// Rendering and edge extraction take a while: the scenes are made once for every test here.
const std::vector<CalibrationScene>& room_scenes() {
    // A function-local static is built on first use, so a run filtered down to tests that need no
    // scenes does not pay for them. Tests get a const reference and must not depend on changing a
    // scene.
    static const std::vector<CalibrationScene> scenes{room_scene(11), room_scene(12), room_scene(13)};
    return scenes;
}

TEST(EdgeAlignment, RecoversTheRotationFromAPerturbedStart) {
    const auto& scenes = room_scenes();
    for (const auto& scene : scenes) {
        EXPECT_GT(scene.depth_edges.size(), 2000u) << scene.label;
        EXPECT_GT(scene.edge_grid.pixels().size(), 2000u) << scene.label;
    }
    const RigidTransform truth = true_camera_from_lidar();
    // The three angles combine to about 2.1 degrees, since the root of 1.44 + 2.25 + 0.81 is 2.12.
    const RigidTransform start = apply_pose_increment(truth, increment(1.2, -1.5, 0.9));
    const EdgeSolveConfig settings;
    InitialPoseSearchConfig search;
    // Moving the translation here would also shift the camera centre, and the check below that it
    // stays within 1e-9 of the start would fail.
    search.search_translation = false;  // the translation only moves in the free mode
    const RigidTransform searched = search_initial_pose(scenes, start, settings, search);
    EXPECT_LT(rotation_error_deg(searched, truth), rotation_error_deg(start, truth));
    const EdgeAlignmentResult result = solve_edge_alignment(scenes, searched, settings);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_LT(rotation_error_deg(result.camera_from_lidar, truth), 0.05);
    EXPECT_LT((result.camera_centre_m - camera_centre_in_lidar(start)).norm(), 1e-9);  // rotation only
    EXPECT_GE(result.matched_points, 200u);
    // Each edge point must end in exactly one outcome, so the counters add up to the total. A new
    // reason for rejecting a point has to be added to this sum.
    EXPECT_EQ(result.match_stats.edge_points,
              result.match_stats.behind_camera + result.match_stats.outside_image +
                  result.match_stats.too_few_neighbours + result.match_stats.too_far +
                  result.match_stats.not_a_line + result.match_stats.wrong_direction +
                  result.match_stats.matched);
    for (const double sigma : result.rotation_sigma_deg) EXPECT_GT(sigma, 0.0);
    // Translation is not estimated in this mode, so its uncertainty and its share of the weakest
    // direction are exactly zero, not just small.
    EXPECT_EQ(result.translation_sigma_mm, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(result.weakest_direction.tail<3>().norm(), 0.0);
}

TEST(EdgeAlignment, RecoversRotationAndTranslationHeldByTheMeasuredOffset) {
    const auto& scenes = room_scenes();
    const RigidTransform truth = true_camera_from_lidar();
    EdgeSolveConfig settings;
    settings.translation_mode = TranslationMode::prior;
    // The measured offset is wrong by about 5.4 mm and the start by about 27 mm, while the result
    // may be at most 10 mm off. Staying at the start would therefore fail.
    const Eigen::Vector3d measured = kCameraCentre + Eigen::Vector3d(0.004, -0.003, 0.002);  // a tape's error
    settings.measured_offset_m = {measured.x(), measured.y(), measured.z()};
    const RigidTransform start = apply_pose_increment(truth, increment(-0.8, 0.6, -0.5, 0.02, -0.015, 0.01));
    const EdgeAlignmentResult result = solve_edge_alignment(scenes, start, settings);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_LT(rotation_error_deg(result.camera_from_lidar, truth), 0.05);
    EXPECT_LT((result.camera_centre_m - kCameraCentre).norm(), 0.01);
    // The reported offset is the distance from the measured centre, not from the start or the
    // truth, converted from metres to millimetres.
    EXPECT_NEAR(result.centre_offset_mm, (result.camera_centre_m - measured).norm() * 1000.0, 1e-9);
    for (const double sigma : result.translation_sigma_mm) EXPECT_GT(sigma, 0.0);
}

TEST(EdgeAlignment, RefusalsCarryTheOperatorSentence) {
    const auto& scenes = room_scenes();
    const RigidTransform truth = true_camera_from_lidar();
    EXPECT_EQ(solve_edge_alignment({}, truth, EdgeSolveConfig{}).message,
              "no calibration scenes were supplied");

    // Looking backwards: every LiDAR edge lies behind the camera.
    const RigidTransform backwards = apply_pose_increment(truth, increment(0, 180, 0));
    const EdgeAlignmentResult behind = solve_edge_alignment(scenes, backwards, EdgeSolveConfig{});
    EXPECT_FALSE(behind.ok);
    EXPECT_EQ(
        behind.message,
        "only 0 LiDAR edge points could be matched to image edges (need 200): most LiDAR edges (100%) fall "
        "outside the camera's view, so the two sensors are not looking at the same place. Check the mount "
        "preset and the measured offset.");
    // A refused solve hands back the starting pose here, so a caller never finds an uninitialised
    // transform.
    EXPECT_TRUE(behind.camera_from_lidar.isApprox(backwards));

    EdgeSolveConfig demanding;
    // No scene can supply this many matches. From the true pose the edges are in view, so the
    // explanation has to switch from a wrong view to too few corners. The matched count depends on
    // the rendering and is therefore taken from the result.
    demanding.min_matches = 100000000;
    const EdgeAlignmentResult few = solve_edge_alignment(scenes, truth, demanding);
    EXPECT_EQ(few.message,
              "only " + std::to_string(few.matched_points) +
                  " LiDAR edge points could be matched to image edges (need 100000000): the scene has "
                  "too few corners where flat surfaces meet");

    EdgeSolveConfig short_of_breath;
    short_of_breath.max_iterations = 1;
    // One permitted step and a tolerance of zero, starting half a degree off, leave the solve no
    // way to count as converged.
    short_of_breath.rms_change_tol_px = 0.0;
    const EdgeAlignmentResult stopped =
        solve_edge_alignment(scenes, apply_pose_increment(truth, increment(0.5, 0, 0)), short_of_breath);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.iterations, 1u);
    EXPECT_EQ(stopped.message,
              "the calibration solve did not converge within 1 iterations. The starting pose is probably in "
              "the wrong "
              "basin: check the mount preset and the measured offset.");
}

// TheTraceSwitchPrintsOneLinePerStep runs this test by name and expects one trace line from it.
// Renaming it, or letting it take more steps, breaks that test.
TEST(EdgeAlignment, ACancelledSolveStopsAtOnce) {
    int asked = 0;
    // The first question is answered no and the second yes, so the solve starts work and is then
    // stopped, with one iteration at most.
    const EdgeAlignmentResult result = solve_edge_alignment(room_scenes(), true_camera_from_lidar(),
                                                            EdgeSolveConfig{}, [&] { return ++asked >= 2; });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "the calibration was cancelled");
    EXPECT_LE(result.iterations, 1u);
}

// Three scenes solved alone agree, each is fitted well by the solve of the other two, and a
// 2 degree error scores clearly worse: the evidence of a validated calibration.
TEST(EdgeAlignment, HeldOutScenesValidateTheSolve) {
    const auto& scenes = room_scenes();
    const RigidTransform truth = true_camera_from_lidar();
    const RigidTransform start = apply_pose_increment(truth, increment(0.3, -0.4, 0.2));
    const EdgeSolveConfig settings;
    const MultiSceneResult multi = calibrate_scenes(scenes, start, settings);
    EXPECT_EQ(multi.solo_solved, 3u);
    EXPECT_LT(multi.max_disagreement_deg, 0.1);
    ASSERT_EQ(multi.held_out.size(), 3u);
    for (const auto& score : multi.held_out) EXPECT_GT(score.match_count, 200u);
    const AlignmentScore pooled = pool_held_out_scores(multi.held_out);
    EXPECT_LT(pooled.trimmed_mean_px, 1.0);

    const EdgeAlignmentResult joint = solve_edge_alignment(scenes, start, settings);
    ASSERT_TRUE(joint.ok) << joint.message;
    // The pose is turned by 2 degrees and must then score more than 0.25 pixels worse than the
    // solved one. Passing shows that the score really depends on the pose.
    const NullTestResult null_test = run_null_test(scenes, joint.camera_from_lidar, settings, 2.0, 0.25);
    EXPECT_TRUE(null_test.passed);
    EXPECT_GT(null_test.margin_px, 0.25);
    EXPECT_NEAR(null_test.margin_px, null_test.perturbed_median_px - null_test.solved_median_px, 1e-12);
    const auto assessment =
        assess_calibration(joint, pooled, null_test, multi.max_disagreement_deg, AssessmentLimits{});
    EXPECT_TRUE(assessment.accepted) << (assessment.reasons.empty() ? "" : assessment.reasons.front());

    // With no scenes both medians are 0 and the margin is 0, which would beat the limit of -1. The
    // test must fail all the same, because nothing was matched.
    const NullTestResult unmatched = run_null_test({}, truth, settings, 2.0, -1.0);
    EXPECT_FALSE(unmatched.passed);
    EXPECT_EQ(unmatched.perturbed_median_px, 0.0);
}

// The trace switch is read once per process, so the solve runs in a child of this test binary.
TEST(EdgeAlignment, TheTraceSwitchPrintsOneLinePerStep) {
    // The process id is taken in this process, so the path leads to the test binary; /proc/self
    // inside the shell would name another program. The order of the redirects matters: stderr
    // first goes to the captured output, and only then is stdout thrown away.
    const std::string child = "/proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" +
                              "EdgeAlignment.ACancelledSolveStopsAtOnce 2>&1 >/dev/null";
    // The variable is set but empty, and that must already turn tracing on: its presence counts,
    // not its value.
    const auto traced = test_support::run_command("ZAVRIN_SOLVER_TRACE= " + child);
    ASSERT_TRUE(traced);
    EXPECT_EQ(traced->rfind("[solve] it=0 n=", 0), 0u) << *traced;
    EXPECT_NE(traced->find(" rad |dt|=0.000e+00 m rms change "), std::string::npos) << *traced;
    EXPECT_EQ(std::count(traced->begin(), traced->end(), '\n'), 1);
    // The variable is removed explicitly, so the quiet run stays quiet even if the parent process
    // was started with tracing on.
    const auto quiet = test_support::run_command("env -u ZAVRIN_SOLVER_TRACE " + child);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, "");
}

TEST(EdgeAlignmentParts, ThinningKeepsEveryKthPoint) {
    struct Case {
        std::size_t count;
        std::uint64_t budget;
        std::size_t kept;
        std::size_t stride;
    };
    // The stride is count / budget rounded down, and at least 1. 50000 / 20001 gives 2 and keeps
    // 25000, so the budget is a guide and can be exceeded. 10 points with a budget of 3 keep
    // indices 0, 3, 6 and 9. A budget of 0 keeps everything.
    for (const Case c : {Case{50000, 20001, 25000, 2}, Case{50000, 60000, 50000, 1}, Case{10, 0, 10, 1},
                         Case{10, 3, 4, 3}}) {
        std::vector<DepthEdgePoint> points(c.count);
        // Each point carries its own index as x, so the second kept point shows the stride
        // directly.
        for (std::size_t i = 0; i < c.count; ++i) points[i].position.x() = static_cast<double>(i);
        const auto kept = thin_edge_points(points, c.budget);
        ASSERT_EQ(kept.size(), c.kept) << c.count << " " << c.budget;
        EXPECT_EQ(kept[1].position.x(), static_cast<double>(c.stride));
    }
}

// The analytic row against central differences of the residual under pose increments.
TEST(EdgeAlignmentParts, JacobianRowMatchesNumericDerivatives) {
    camera::CameraIntrinsics k = synthetic::room_camera();
    // Lens distortion is switched on so that its derivative is part of the comparison; without it,
    // a row that ignored distortion would pass.
    k.distortion = {-0.1, 0.02, 0.001, -0.002, 0.0};
    const auto model = camera::make_camera_model(k);
    const RigidTransform pose = true_camera_from_lidar();
    EdgeMatch match;
    match.lidar_point = Eigen::Vector3d(4.0, 0.7, -0.4);
    match.line_normal = Eigen::Vector2d(0.6, 0.8);
    // The line need not pass near the projected point. The residual is a signed distance along the
    // normal, and the line's position cancels out of the difference.
    match.line_point = Eigen::Vector2d(300, 200);
    match.range_m = match.lidar_point.norm();
    const auto distance = [&](const RigidTransform& t) {
        return (*model.project(t * match.lidar_point) - match.line_point).dot(match.line_normal);
    };
    const auto row = edge_jacobian_row(match, model, pose);
    for (int i = 0; i < 6; ++i) {
        PoseIncrement step = PoseIncrement::Zero();
        // The same step serves as a micro-radian for the first three entries and a micrometre for
        // the last three, and the difference is divided by twice that.
        step(i) = 1e-6;
        const double numeric =
            (distance(apply_pose_increment(pose, step)) - distance(apply_pose_increment(pose, -step))) / 2e-6;
        EXPECT_NEAR(row(i), numeric, 1e-3 * std::max(1.0, std::abs(numeric))) << i;
    }
    const double variance = edge_residual_variance(match, model, pose, EdgeNoise{});
    // The variance must lie between 2.25 and 12.25: the other noise terms add something to the
    // square of 1.5, but do not swamp it.
    EXPECT_GT(variance, 1.5 * 1.5);
    EXPECT_LT(variance, 1.5 * 1.5 + 10.0);
}

}  // namespace
}  // namespace zavrin::desktop
