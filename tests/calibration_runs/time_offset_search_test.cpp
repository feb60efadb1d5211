/*
 * Runs the camera time-offset search on a synthetic turning rig whose true offset is known, so a
 * measured offset can be held against the truth and a refusal against its exact text. The
 * table-driven test covers whole searches; the plain tests after it take frame scoring, occlusion,
 * image sampling and pose interpolation one at a time. Offsets are in seconds, while trajectory
 * and frame times are integer nanoseconds. A lower consistency is a better fit, and a search that
 * refuses can still leave the offsets it scored in its curve.
 */
#include "calibration_runs/time_offset_search.hpp"

#include "synthetic_turning_rig.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {
namespace {

using test::TurningRig;
using test::TurningRigOptions;

struct SearchCase {
    const char* name;
    TurningRigOptions rig;
    std::size_t point_stride;  // keep every n-th map point
    const char* reason;        // empty: measured
};

class TimeOffsetSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(TimeOffsetSearch, MeasuresTheOffsetOrRefusesInOrder) {
    const SearchCase& c = GetParam();
    const TurningRig rig(c.rig);
    std::vector<Eigen::Vector3d> points;
    // A stride of 200 keeps points 0, 200, 400 and so on, which is how the thin-map case is made.
    // The stride must be at least 1, or the loop would not end.
    for (std::size_t i = 0; i < rig.points.size(); i += c.point_stride) points.push_back(rig.points[i]);

    const TimeOffsetMeasurement m = measure_time_offset(rig.trajectory, points, rig.frames, rig.camera,
                                                        rig.body_from_camera, TimeOffsetOptions{});
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.ok, std::string(c.reason).empty());
    // The full count is expected of the refused cases too: their refusals still come with the
    // results of both search passes.
    ASSERT_EQ(m.curve.size(), 63u) << "41 coarse, 21 fine and the refined offset";
    // Fine and refined offsets have to be merged into place among the coarse ones. Equal
    // neighbours pass, since the comparison is a strict less-than.
    EXPECT_TRUE(std::is_sorted(m.curve.begin(), m.curve.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_GT(m.frames_used, 0u);
    if (m.ok) {
        EXPECT_NEAR(m.offset_s, c.rig.true_offset_s, 0.001);
        // Strictly less, so a measured case needs a true offset clearly away from zero; with a
        // truth of 0 the two scores could coincide.
        EXPECT_LT(m.consistency_at_offset, m.consistency_at_zero);
        EXPECT_GE(m.contrast, 0.5);
        EXPECT_GE(m.points_used, 200u);
    }
}

TurningRigOptions turning(double offset_s) {
    TurningRigOptions options;
    options.true_offset_s = offset_s;
    return options;
}

TurningRigOptions still() {
    TurningRigOptions options;
    options.yaw_amplitude = 0.0;
    return options;
}

// The true offset of 0 lies inside the search range, so the refusal expected here is the missing
// contrast and not the edge.
TurningRigOptions barely_turning() {
    TurningRigOptions options;
    options.yaw_amplitude = 0.04;
    options.texture = 0.3;
    options.noise = 40.0;
    options.true_offset_s = 0.0;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, TimeOffsetSearch,
    ::testing::Values(SearchCase{"Late23ms", turning(0.023), 1, ""},
                      SearchCase{"Early61ms", turning(-0.0613), 1, ""},
                      SearchCase{"BeyondTheRange", turning(0.112), 1,
                                 "the best offset lies at the edge of the search range; widen the search"},
                      // A still rig scores every offset alike: the first coarse candidate wins, at the edge,
                      // and the contrast is 0 too; the edge is reported, and a thin map before either.
                      SearchCase{"StillRig", still(), 1,
                                 "the best offset lies at the edge of the search range; widen the search"},
                      SearchCase{"StillRigThinMap", still(), 200,
                                 "too few map points were seen in two or more frames"},
                      SearchCase{"BarelyTurning", barely_turning(), 1,
                                 "the recording did not constrain the offset; record with more rotation"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeOffsetSearch, RefusesMissingInputsAndFramesOffTheTrajectory) {
    const TurningRig rig(turning(0.0));
    const TimeOffsetMeasurement empty =
        measure_time_offset(rig.trajectory, {}, rig.frames, rig.camera, rig.body_from_camera, {});
    EXPECT_EQ(empty.reason, "needs a trajectory, a map and at least two camera frames");
    EXPECT_TRUE(empty.curve.empty());

    std::vector<TimeOffsetFrame> late = rig.frames;
    for (TimeOffsetFrame& frame : late) frame.time += 60'000'000'000;
    const TimeOffsetMeasurement off =
        measure_time_offset(rig.trajectory, rig.points, late, rig.camera, rig.body_from_camera, {});
    EXPECT_EQ(off.reason, "no camera frame overlapped the trajectory with visible map points");
    // Only the coarse pass leaves entries when no frame can be scored, and the offset stays at
    // zero instead of taking some candidate's value.
    EXPECT_EQ(off.curve.size(), 41u);
    EXPECT_EQ(off.offset_s, 0.0);

    // The first frame lies 0.3 s into the trajectory: shifted by -0.31 s it falls off and adds nothing.
    std::uint64_t frames_near = 0, frames_shifted = 0, points = 0;
    offset_consistency(rig.trajectory, rig.points, rig.frames, rig.camera, rig.body_from_camera, {}, 0.0,
                       frames_near, points);
    offset_consistency(rig.trajectory, rig.points, rig.frames, rig.camera, rig.body_from_camera, {}, -0.31,
                       frames_shifted, points);
    EXPECT_EQ(frames_shifted + 1, frames_near);
}

TEST(TimeOffsetSearch, NearerSurfacesHideThePointsBehindThem) {
    // A point 10 m out behind a wall point at 5 m in the same occlusion cell never counts; moved
    // out of the wall's cell it does.
    TurningRigOptions options = turning(0.0);
    options.frames = 2;
    const TurningRig rig(options);
    // Two identity poses from 1 ns to 1000 s keep the rig at the origin for any frame time between
    // them, so only the points' directions decide what is hidden.
    const std::vector<StampedPose> trajectory = {{1, Eigen::Matrix4d::Identity()},
                                                 {1'000'000'000'000, Eigen::Matrix4d::Identity()}};
    std::vector<TimeOffsetFrame> frames = rig.frames;
    for (TimeOffsetFrame& f : frames) std::fill(f.grey.begin(), f.grey.end(), 100.0f);
    const Eigen::Vector3d wall(5.0, 0.0, 0.05);
    // Along x the wall's height ratio is 0.05/5 = 0.01 and the hidden point's 0.05/10 = 0.005,
    // near enough to share a cell. At y = -2 the sideways ratio is 0.2, which leaves that cell.
    for (const auto& [behind, counted] : {std::pair{Eigen::Vector3d(10.0, 0.0, 0.05), 1u},
                                          std::pair{Eigen::Vector3d(10.0, -2.0, 0.05), 2u}}) {
        const std::vector<Eigen::Vector3d> points = {wall, behind};
        std::uint64_t used = 0, seen = 0;
        offset_consistency(trajectory, points, frames, rig.camera, rig.body_from_camera, {}, 0.0, used, seen);
        // There are two frames, yet the expected count for one visible point is 1: distinct points
        // are counted, not sightings.
        EXPECT_EQ(seen, counted);
    }
}

// At (0.25, 0.5) the upper row gives 2.5 and the lower 32.5, and their mean is 17.5. At (2, 1)
// there is no next column or row, so reading one would run past the six values.
TEST(GreyImageView, SamplesBilinearlyAndReadsTheEdgeValueAtTheLastColumnAndRow) {
    const std::vector<float> levels = {0,  10, 20,  //
                                       30, 40, 50};
    const GreyImageView view{3, 2, levels.data()};
    struct Case {
        double x, y;
        float expected;
    };
    for (const Case c : {Case{0, 0, 0}, Case{0.5, 0, 5}, Case{1.5, 0.5, 30}, Case{2, 1, 50}, Case{2, 0, 20},
                         Case{0.25, 0.5, 17.5}}) {
        EXPECT_FLOAT_EQ(view.sample(c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
}

TEST(InterpolatePose, SlerpsBetweenSamplesAndRefusesOutsideTheTrajectory) {
    Eigen::Matrix4d turned = Eigen::Matrix4d::Identity();
    turned.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    turned.topRightCorner<3, 1>() = Eigen::Vector3d(2.0, 0.0, 0.0);
    const std::vector<StampedPose> trajectory = {{100, Eigen::Matrix4d::Identity()}, {200, turned}};
    Eigen::Matrix4d pose;
    EXPECT_FALSE(interpolate_pose(trajectory, 99, pose));
    EXPECT_FALSE(interpolate_pose(trajectory, 201, pose));
    // A single sample is refused even at its own timestamp, 100, because there is no pair to
    // interpolate between.
    EXPECT_FALSE(interpolate_pose(std::span(trajectory).first(1), 100, pose));
    ASSERT_TRUE(interpolate_pose(trajectory, 100, pose));
    EXPECT_TRUE(pose.isApprox(Eigen::Matrix4d::Identity()));
    // Time 125 is a quarter of the way from 100 to 200: 90 degrees becomes 22.5, which is pi/8,
    // and the 2 m shift becomes 0.5. Blending the matrices linearly would give about 18.4 degrees
    // instead.
    ASSERT_TRUE(interpolate_pose(trajectory, 125, pose));
    const Eigen::AngleAxisd rotation(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()));
    EXPECT_NEAR(rotation.angle(), M_PI / 8, 1e-12);
    EXPECT_NEAR(pose(0, 3), 0.5, 1e-12);
    ASSERT_TRUE(interpolate_pose(trajectory, 200, pose));
    EXPECT_TRUE(pose.isApprox(turned));
}

}  // namespace
}  // namespace zavrin::desktop
