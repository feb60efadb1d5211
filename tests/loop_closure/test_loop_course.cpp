// Loop detection and verification on synthetic scans: the lap course with injected drift,
// a different place, the descriptor route and the plausibility bounds.
#include "loop_closure/loop_check.hpp"
#include "loop_closure/loop_closure.hpp"
#include "loop_closure/place_descriptor.hpp"
#include "synthetic_yard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace zavrin::slam {
namespace {

using test::scan_from;
using test::yard;
using test::yard_lap_pose;

LoopClosureConfig course_config(bool loops_on) {
    LoopClosureConfig c;
    c.compact_point_budget = 10'000'000;
    if (!loops_on) {
        c.search_radius = 0.0;
        c.descriptor_max_distance = 0.0;
    }
    return c;
}

struct CourseRun {
    double mean_error = 0.0;  // m, keyframe positions against the truth
    std::uint64_t loops = 0;
    std::uint64_t candidates = 0;
    bool any_failed_solve = false;
};

// One lap plus 20 m, with odometry that turns 0.6 mrad per metre too far and over-reads distance
// by 0.2 %; each applied correction moves the odometry frame, as the estimator does. The heading
// drift is what loop closures observe: it bends the lap open. A uniform over-read does not: the
// scaled lap is still closed and every revisit still lines up, so no loop constraint can remove
// it (a 1 % over-read alone leaves 0.22 m of mean error after closure, against 0.23 m without).
// It is kept small, so that the error left after closure measures the closure.
CourseRun run_course(bool loops_on) {
    const std::vector<test::Box> world = yard();
    LoopClosure lc(course_config(loops_on));
    Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
    information.diagonal() << 100, 100, 100, 1e4, 1e4, 1e4;
    std::map<std::uint64_t, Eigen::Isometry3d> truth_of_keyframe;
    CourseRun run;
    const double step = 0.5;
    Eigen::Isometry3d odometry = yard_lap_pose(0.0);
    for (double s = 0.0; s <= 140.0; s += step) {
        const Eigen::Isometry3d truth = yard_lap_pose(s);
        if (s > 0.0) {
            Eigen::Isometry3d motion = yard_lap_pose(s - step).inverse() * truth;
            motion.translation() *= 1.002;
            motion.rotate(Eigen::AngleAxisd(0.0006 * step, Eigen::Vector3d::UnitZ()));
            odometry = odometry * motion;
        }
        if (!lc.needs_keyframe(odometry)) continue;
        const std::vector<Eigen::Vector3d> points = scan_from(world, truth);
        truth_of_keyframe[lc.next_id] = truth;
        const LoopClosureResult r = lc.add_keyframe(odometry, points, {}, s, information);
        if (r.solve && r.solve->solve_failed) run.any_failed_solve = true;
        if (r.applied) odometry = r.correction * odometry;
    }
    double sum = 0.0;
    for (const Keyframe& k : lc.keyframes)
        sum += (k.pose.translation() - truth_of_keyframe[k.id].translation()).norm();
    run.mean_error = sum / static_cast<double>(lc.keyframes.size());
    run.loops = lc.loops_closed;
    run.candidates = lc.candidates_checked;
    return run;
}

TEST(LoopCourse, ClosingTheLapCutsTheTrajectoryErrorThreefold) {
    testing::internal::CaptureStdout();
    const CourseRun with = run_course(true);
    const std::string console = testing::internal::GetCapturedStdout();
    const CourseRun without = run_course(false);
    EXPECT_GT(with.loops, 0u);
    EXPECT_FALSE(with.any_failed_solve);
    EXPECT_EQ(without.loops, 0u);
    EXPECT_GT(without.mean_error, 0.3) << "the injected drift is too small to test anything";
    EXPECT_LE(3.0 * with.mean_error, without.mean_error)
        << "with loops " << with.mean_error << " m, without " << without.mean_error << " m";
    EXPECT_NE(console.find("[LoopClosure] from keyframe "), std::string::npos);
}

// A stored lap of keyframes at their true poses.
std::vector<Keyframe> stored_lap(const std::vector<test::Box>& world, int count, double path_offset = 0.0) {
    std::vector<Keyframe> keyframes;
    for (int i = 0; i < count; ++i) {
        Keyframe k;
        k.id = static_cast<std::uint64_t>(i);
        k.pose = yard_lap_pose(i);
        k.path_length = path_offset + i;
        k.points = scan_from(world, k.pose);
        k.descriptor = build_place_descriptor(level_points(k.points, k.pose), 40.0);
        keyframes.push_back(std::move(k));
    }
    return keyframes;
}

Keyframe query_keyframe(const std::vector<test::Box>& world, std::uint64_t id, const Eigen::Isometry3d& truth,
                        const Eigen::Isometry3d& believed, double path_length) {
    Keyframe k;
    k.id = id;
    k.pose = believed;
    k.path_length = path_length;
    k.points = scan_from(world, truth);
    k.descriptor = build_place_descriptor(level_points(k.points, believed), 40.0);
    return k;
}

LoopClosureConfig check_config() {
    LoopClosureConfig c;
    c.candidate_min_gap = c.min_keyframe_gap;
    return c;
}

TEST(LoopCheckTest, ProximityRevisitIsVerifiedWithItsRelativePose) {
    const auto world = yard();
    const std::vector<Keyframe> stored = stored_lap(world, 15);
    const Eigen::Isometry3d truth = yard_lap_pose(3.2);
    Eigen::Isometry3d believed = truth;
    believed.translation() += Eigen::Vector3d(0.3, -0.2, 0.0);
    const Keyframe query = query_keyframe(world, 40, truth, believed, 40.0);
    const LoopCheck check = check_loop(query, stored, check_config());
    ASSERT_TRUE(check.candidate_found);
    ASSERT_TRUE(check.accepted) << "rms " << check.rms;
    EXPECT_EQ(check.to_id, 40u);
    const Keyframe& c = stored[check.from_id];
    EXPECT_LT((check.relative_pose.translation() - (c.pose.inverse() * truth).translation()).norm(), 0.1);
    EXPECT_GT(check.observability, 0.0);
}

struct WrongPlaceCase {
    double lap_position;  // m along the lap where the odometry believes it is
    double mount_raise;   // m the hall's scanner sits higher than the yard's
};

class DifferentPlace : public ::testing::TestWithParam<WrongPlaceCase> {};

// The odometry believes it is back near the start of the lap, but the scan is of a plain hall
// with two pillars. With a higher mount (the hall floor 1.2 m further down) no surface lines up
// with the yard; at the same mount height the floors match exactly and the point-to-point
// alignment is tight, yet the matched surfaces are a single plane that pins neither the place
// nor the heading.
TEST_P(DifferentPlace, IsRejected) {
    const WrongPlaceCase c = GetParam();
    static const std::vector<Keyframe> stored = stored_lap(yard(), 15);
    const Eigen::Isometry3d believed = yard_lap_pose(c.lap_position);
    Eigen::Isometry3d in_hall = believed;
    in_hall.translation().z() += c.mount_raise;
    const Keyframe query = query_keyframe(test::hall(), 40, in_hall, believed, 40.0);
    const LoopCheck check = check_loop(query, stored, check_config());
    EXPECT_TRUE(check.candidate_found);
    EXPECT_FALSE(check.accepted) << "rms " << check.rms << " correspondences " << check.correspondences;
}

INSTANTIATE_TEST_SUITE_P(HallInsteadOfYard, DifferentPlace,
                         ::testing::Values(WrongPlaceCase{3.0, 1.2}, WrongPlaceCase{5.0, 1.2},
                                           WrongPlaceCase{0.0, 0.0}, WrongPlaceCase{5.0, 0.0},
                                           WrongPlaceCase{12.0, 0.0}));

struct ScatterCase {
    double offset;              // m, of the sampled points from the wall
    double max_plane_distance;  // m
    bool counted;
};

class PlaneNormalScatter : public ::testing::TestWithParam<ScatterCase> {};

// Only a plane the sampled point lies on counts: points standing off a wall by more than the
// allowed distance find the wall's points within the radius but do not count its normal.
TEST_P(PlaneNormalScatter, CountsOnlyPlanesThePointsLieOn) {
    const ScatterCase c = GetParam();
    VoxelMap map(1.0, 20);
    std::vector<Vector3d> wall;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 20; ++j) wall.emplace_back(0.0, 0.25 * i, 0.25 * j);
    }
    map.insertAll(wall);
    std::vector<Eigen::Vector3d> points;
    for (int i = 4; i < 36; ++i) points.emplace_back(c.offset, 0.25 * i + 0.1, 2.1);
    const NormalScatter s =
        plane_normal_scatter(points, Eigen::Isometry3d::Identity(), map, 0.9, c.max_plane_distance);
    if (!c.counted) {
        EXPECT_EQ(s.plane_count, 0u);
        return;
    }
    EXPECT_EQ(s.plane_count, points.size());
    EXPECT_NEAR(s.scatter(0, 0), 1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(WallOffsets, PlaneNormalScatter,
                         ::testing::Values(ScatterCase{0.0, 0.3, true}, ScatterCase{0.25, 0.3, true},
                                           ScatterCase{0.5, 0.3, false}, ScatterCase{0.5, 0.6, true}));

TEST(LoopCheckTest, DescriptorFindsARevisitFarFromItsDriftedPose) {
    const auto world = yard();
    const std::vector<Keyframe> stored = stored_lap(world, 15);
    const Eigen::Isometry3d truth = yard_lap_pose(6.0);
    // The odometry believes it is 12 m away and turned by half a radian.
    Eigen::Isometry3d believed = Eigen::Isometry3d::Identity();
    believed.linear() = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix() * truth.linear();
    believed.translation() = truth.translation() + Eigen::Vector3d(8, 9, 0);
    LoopClosureConfig config = check_config();
    config.max_correction_angle = 0.6;
    const Keyframe query = query_keyframe(world, 80, truth, believed, 100.0);
    const LoopCheck check = check_loop(query, stored, config);
    ASSERT_TRUE(check.candidate_found);
    ASSERT_TRUE(check.accepted) << "rms " << check.rms;
    const Keyframe& c = stored[check.from_id];
    EXPECT_LT(((c.pose * check.relative_pose).translation() - truth.translation()).norm(), 0.1);
}

struct PlausibilityCase {
    double offset;     // m, error of the believed position
    double travelled;  // m, path between candidate and query
    bool accepted;
};

class LoopPlausibility : public ::testing::TestWithParam<PlausibilityCase> {};

TEST_P(LoopPlausibility, CorrectionMustFitTheTravelledDistance) {
    const PlausibilityCase c = GetParam();
    const auto world = yard();
    std::vector<Keyframe> stored = stored_lap(world, 15);
    const Eigen::Isometry3d truth = yard_lap_pose(5.0);
    Eigen::Isometry3d believed = truth;
    believed.translation() += Eigen::Vector3d(0.0, c.offset, 0.0);
    const Keyframe query = query_keyframe(world, 40, truth, believed, 5.0 + c.travelled);
    LoopClosureConfig config = check_config();
    config.max_correction_base = 0.1;
    config.max_correction_per_metre = 0.01;
    config.always_search_descriptors = false;
    const LoopCheck check = check_loop(query, stored, config);
    ASSERT_TRUE(check.candidate_found);
    EXPECT_EQ(check.accepted, c.accepted) << "offset " << c.offset << " travelled " << c.travelled;
}

// Allowance = 0.1 m + 1 cm per metre travelled; the ICP recovers offsets below ~0.6 m.
INSTANTIATE_TEST_SUITE_P(Bounds, LoopPlausibility,
                         ::testing::Values(PlausibilityCase{0.05, 0.0, true},
                                           PlausibilityCase{0.3, 0.0, false},
                                           PlausibilityCase{0.3, 30.0, true},
                                           PlausibilityCase{0.5, 30.0, false},
                                           PlausibilityCase{0.5, 50.0, true}));

struct CandidateCase {
    std::uint64_t query_id;
    double distance;  // m from stored keyframe 0's position
    bool found;
};

class CandidateSearch : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateSearch, GapAndRadius) {
    const CandidateCase c = GetParam();
    std::vector<Keyframe> stored(1);
    stored[0].id = 0;
    stored[0].points = {Eigen::Vector3d(1, 0, 0)};
    Keyframe query;
    query.id = c.query_id;
    query.pose.translation() = Eigen::Vector3d(0, c.distance, 0);
    query.points = {Eigen::Vector3d(1, 0, 0)};
    LoopClosureConfig config = check_config();
    config.descriptor_max_distance = 0.0;
    EXPECT_EQ(check_loop(query, stored, config).candidate_found, c.found);
}

INSTANTIATE_TEST_SUITE_P(EdgeList, CandidateSearch,
                         ::testing::Values(CandidateCase{10, 0.0, true}, CandidateCase{9, 0.0, false},
                                           CandidateCase{10, 5.0, true},  // exactly at the radius
                                           CandidateCase{10, 5.0001, false}));

TEST(CandidateSearchTest, ReleasedCloudIsNeverACandidate) {
    std::vector<Keyframe> stored(1);
    stored[0].id = 0;
    Keyframe query;
    query.id = 20;
    query.points = {Eigen::Vector3d(1, 0, 0)};
    EXPECT_FALSE(check_loop(query, stored, check_config()).candidate_found);
}

}  // namespace
}  // namespace zavrin::slam
