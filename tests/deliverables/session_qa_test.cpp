/*
 * Feeds hand-built poses, fixes and status counters into collect_session_qa and compares the
 * figures it returns with ones worked out by hand. A georeference can reach it as the third
 * argument or inside the status, and the cases cover both ways. The timed and aligned helpers fill
 * in the parts a case does not care about, so each test states just the values it varies.
 */
#include "deliverables/session_qa.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <vector>

namespace zavrin::desktop {
namespace {

// Writes the rotation and translation blocks only; the bottom row stays as TimedPose initialises
// it. The heading is in radians about Z.
TimedPose timed(double t, const Eigen::Vector3d& position, double heading_rad = 0.0) {
    TimedPose p;
    p.time = t;
    p.pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(heading_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    p.pose.topRightCorner<3, 1>() = position;
    return p;
}

gnss::Georeference aligned() {
    gnss::Georeference g{48.0, 15.0, 300.0, {}};
    g.result.status = gnss::AlignmentStatus::Aligned;
    g.result.inliers = 30;
    g.result.rms_m = 0.02;
    return g;
}

TEST(SessionQa, Percentiles) {
    // Sorted, the values are 1, 2, 3, 5. The expected 2 and 3 are samples from the list, not
    // interpolated: positions 0.5 * 3 = 1.5 and 0.9 * 3 = 2.7 round down to 1 and 2.
    EXPECT_EQ(accuracy_percentiles(std::vector<double>{5, 1, 3, 2}), std::make_pair(2.0, 3.0));
    EXPECT_EQ(accuracy_percentiles(std::vector<double>{0.7}), std::make_pair(0.7, 0.7));
    EXPECT_EQ(accuracy_percentiles(std::vector<double>{}), std::make_pair(0.0, 0.0));
}

TEST(SessionQa, TrajectoryAndLoopFiguresComeFromTheSnapshot) {
    MappingStatus status;
    status.keyframes = 4;
    status.revisits_seen = 3;
    status.loops_closed = 2;
    status.revisits_unverified = 1;
    status.degenerate_scans = 7;
    status.scans_against_imu = 61;
    status.largest_speed_against_imu = 7.04;
    // One pose spans no distance and no time, even away from the origin and at a time other than
    // zero.
    const std::vector<TimedPose> one{timed(5.0, {1, 1, 1})};
    SessionQaData qa = collect_session_qa(status, one, {}, {}, {});
    EXPECT_EQ(qa.length_m, 0.0);
    EXPECT_EQ(qa.duration_s, 0.0);
    EXPECT_EQ(qa.keyframes, 4u);

    // The legs are 5 and 12, so the length is 17, where the straight line from start to end would
    // give 13. The duration runs from the first pose: 6.5 - 1.0 = 5.5.
    const std::vector<TimedPose> path{timed(1.0, {0, 0, 0}), timed(3.0, {3, 4, 0}), timed(6.5, {3, 4, 12})};
    qa = collect_session_qa(status, path, {}, {}, {});
    EXPECT_DOUBLE_EQ(qa.length_m, 17.0);
    EXPECT_DOUBLE_EQ(qa.duration_s, 5.5);
    EXPECT_EQ(qa.revisits_found, 3u);
    EXPECT_EQ(qa.loops_verified, 2u);
    EXPECT_EQ(qa.revisits_rejected, 1u);
    EXPECT_EQ(qa.scans_not_mapped, 7u);
    EXPECT_EQ(qa.scans_against_imu, 61u);
    EXPECT_EQ(qa.largest_speed_against_imu_mps, 7.04);
    EXPECT_FALSE(qa.map_quality_present);
    EXPECT_FALSE(qa.gnss_present);
    EXPECT_FALSE(qa.georeferenced);
}

TEST(SessionQa, GnssFiguresOnlyWithFixesButAlignmentAlways) {
    MappingStatus status;
    SessionQaData qa = collect_session_qa(status, {}, aligned(), {}, {});
    EXPECT_FALSE(qa.gnss_present);
    EXPECT_EQ(qa.fixes_seen, 0u);
    EXPECT_TRUE(qa.georeferenced);
    EXPECT_EQ(qa.georeference.inliers, 30u);
    EXPECT_FALSE(qa.lever_arm_present);  // no fix track

    status.georeference.fixes_received = 10;
    status.georeference.fixes_accepted = 8;
    status.georeference.fixes_dropped = 1;
    // Both count lists add up to the 10 fixes received.
    status.georeference.fix_type_counts = {0, 0, 0, 2, 8, 0};
    status.georeference.carrier_counts = {2, 3, 5};
    status.georeference.horizontal_accuracies_m = {0.05, 0.01, 0.03, 0.02};
    // A fit that ends in this status counts as approximate but not as georeferenced.
    status.georeference.result.status = gnss::AlignmentStatus::ResidualAbovePolicy;
    status.georeference.result.inliers = 12;
    status.georeference.result.rms_m = 2.5;
    qa = collect_session_qa(status, {}, {}, {}, {});
    EXPECT_TRUE(qa.gnss_present);
    EXPECT_EQ(qa.fixes_seen, 10u);
    EXPECT_EQ(qa.fixes_accepted, 8u);
    EXPECT_EQ(qa.fixes_unmatched, 1u);
    EXPECT_EQ(qa.fix_type_epochs[4], 8u);
    EXPECT_EQ(qa.carrier_epochs[2], 5u);
    EXPECT_EQ(qa.h_acc_p50_m, 0.02);
    EXPECT_EQ(qa.h_acc_p90_m, 0.03);
    EXPECT_EQ(qa.georeference_status_text, "residual above policy");
    EXPECT_TRUE(qa.georeference_approximate);
    EXPECT_FALSE(qa.georeferenced);
}

TEST(SessionQa, LeverArmBlockOnlyWhenTheCheckRan) {
    // Two 25 s stops facing opposite ways, one keyframe pose per second.
    std::vector<TimedPose> trajectory;
    std::vector<gnss::FixTrackRow> track;
    const auto stop = [&](double t0, const Eigen::Vector3d& at, double heading) {
        // The inclusive bound gives 26 poses per stop, which the cut to 26 further down relies on.
        for (int s = 0; s <= 25; ++s) {
            trajectory.push_back(timed(t0 + s, at, heading));
            // The arm turns with the rig: (0.4, 0.1) at the first stop, (-0.4, -0.1) at the
            // second.
            const Eigen::Vector3d arm =
                Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ()) * Eigen::Vector3d(0.4, 0.1, 0);
            track.push_back({at + arm, 0.02, t0 + s, true});
        }
    };
    stop(0.0, {0, 0, 0}, 0.0);
    stop(40.0, {10, 0, 0}, std::numbers::pi);
    // The configured arm is 0.1 m short in x. Its 1.2 m height does not enter the implied error.
    const SessionQaData solved =
        collect_session_qa(MappingStatus{}, trajectory, aligned(), track, {0.3, 0.1, 1.2});
    ASSERT_TRUE(solved.lever_arm_present) << solved.lever_arm_message;
    EXPECT_EQ(solved.lever_arm_status, 2);
    EXPECT_EQ(solved.static_stretches.size(), 2u);
    EXPECT_TRUE(solved.rtk_only);
    EXPECT_NEAR(solved.estimated_arm[0], 0.4, 1e-9);
    EXPECT_NEAR(solved.implied_error_m, 0.1, 1e-9);
    EXPECT_EQ(solved.configured_arm[2], 1.2);

    // One stop only: the check refuses, and the report gets no lever-arm block.
    trajectory.resize(26);
    // Both lists are cut alike, which leaves exactly the first stop in each.
    track.resize(26);
    const SessionQaData refused = collect_session_qa(MappingStatus{}, trajectory, aligned(), track, {});
    EXPECT_FALSE(refused.lever_arm_present);
    EXPECT_TRUE(refused.lever_arm_message.empty());
}

}  // namespace
}  // namespace zavrin::desktop
