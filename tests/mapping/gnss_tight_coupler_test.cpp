/*
 * Feeds a GnssTightCoupler by hand with poses, keyframes and empty decoded epochs, then checks
 * what it keeps, places, drops and solves. Epochs wait in a pending queue until poses passed to
 * addPose surround their time and a keyframe is there to hold them, so the tests queue epochs
 * first and drive the trajectory past them afterwards. The status counters and the pending count
 * together show where each epoch went. The last test checks the pose interpolation by itself.
 */
#include "mapping/gnss_tight_coupler.hpp"

#include "georef/georeferencer.hpp"

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include <vector>

namespace zavrin::desktop {
namespace {

// Nanoseconds in a millisecond; pose and epoch times here are all in nanoseconds, while keyframe
// times are in seconds.
constexpr std::uint64_t kMs = 1'000'000;

Eigen::Matrix4d at_x(double x) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = x;
    return pose;
}

// Sets just the id and the time in seconds; the other keyframe fields keep their defaults.
std::vector<slam::Keyframe> keyframes_at(std::initializer_list<std::pair<std::uint64_t, double>> items) {
    std::vector<slam::Keyframe> keyframes;
    for (const auto& [id, time] : items) {
        slam::Keyframe k;
        k.id = id;
        k.time = time;
        keyframes.push_back(std::move(k));
    }
    return keyframes;
}

class GnssTightCouplerTest : public testing::Test {
protected:
    // Poses every 100 ms from `from` to `to`, moving 1 m/s along x.
    void drive(std::uint64_t from, std::uint64_t to, std::span<const slam::Keyframe> keyframes) {
        // Both ends are included, and x equals the time in seconds: the pose at 1500 ms sits at x
        // = 1.5. The 100 ms step stays well inside the 200 ms limit for interpolation.
        for (std::uint64_t t = from; t <= to; t += 100 * kMs) {
            coupler.addPose(t, at_x(static_cast<double>(t) * 1e-9), keyframes);
        }
    }

    // GoogleTest builds a new fixture for each test, so each one starts with an empty coupler.
    GnssTightCoupler coupler{gnss::GnssSmootherOptions{}};
};

TEST_F(GnssTightCouplerTest, KeepsABoundedStrictlyIncreasingPoseHistory) {
    coupler.addPose(1000 * kMs, at_x(1), {});
    // A repeated time is ignored instead of replacing the stored pose, so x stays 1.
    coupler.addPose(1000 * kMs, at_x(2), {});
    ASSERT_EQ(coupler.poseHistory().size(), 1u);
    EXPECT_EQ(coupler.poseHistory().back().pose(0, 3), 1.0);
    // With the first pose this makes 402 distinct times. The front ends at 1002 ms, so the two
    // oldest went and 400 remain.
    for (std::uint64_t i = 1; i <= 401; ++i) {
        coupler.addPose(1000 * kMs + i * kMs, at_x(0), {});
    }
    EXPECT_EQ(coupler.poseHistory().size(), GnssTightCoupler::kMaxPoseSamples);
    EXPECT_EQ(coupler.poseHistory().front().time_ns, 1000 * kMs + 2 * kMs);
}

TEST_F(GnssTightCouplerTest, InterpolatesOnlyAcrossGapsUpTo200Milliseconds) {
    coupler.addPose(1000 * kMs, at_x(0), {});
    coupler.addPose(1200 * kMs, at_x(2), {});
    // The extra nanosecond makes this gap just over 200 ms, so 1300 ms gets no pose, while 1100 ms
    // lies in a gap of exactly 200 ms and does.
    coupler.addPose(1400 * kMs + 1, at_x(4), {});
    const auto middle = coupler.poseAt(1100 * kMs);
    ASSERT_TRUE(middle.has_value());
    EXPECT_NEAR((*middle)(0, 3), 1.0, 1e-12);
    EXPECT_TRUE(coupler.poseAt(1200 * kMs).has_value());
    EXPECT_FALSE(coupler.poseAt(1300 * kMs).has_value());
    EXPECT_FALSE(coupler.poseAt(999 * kMs).has_value());
}

TEST_F(GnssTightCouplerTest, PlacesEpochsOnTheTrajectoryAgainstTheNearestKeyframe) {
    const auto keyframes = keyframes_at({{7, 0.5}, {8, 1.5}});
    coupler.setTimeOrigin(1);
    coupler.addDecodedEpoch({}, std::nullopt);  // no sensor time
    coupler.addDecodedEpoch({}, -5 * kMs);      // before the sensor clock's zero
    coupler.addDecodedEpoch({}, 1000 * kMs);    // equally far from both keyframes
    coupler.addDecodedEpoch({}, 20 * kMs);      // too early for the velocity window
    drive(0, 1500 * kMs, {});
    EXPECT_EQ(coupler.pendingEpochs(), 2u);  // no keyframes yet
    drive(1600 * kMs, 2000 * kMs, keyframes);
    auto status = coupler.status();
    EXPECT_EQ(status.epochs_decoded, 4u);
    EXPECT_EQ(status.epochs_placed, 1u);
    EXPECT_EQ(status.epochs_dropped, 2u);
    EXPECT_EQ(coupler.pendingEpochs(), 1u);
    // 5100 ms less 20 ms is 5080 ms, just past the 5 s limit.
    drive(5100 * kMs, 5100 * kMs, keyframes);  // the early epoch is now more than 5 s older
    coupler.addPose(5200 * kMs, at_x(5.2), keyframes);
    EXPECT_EQ(coupler.status().epochs_dropped, 3u);
    EXPECT_EQ(coupler.pendingEpochs(), 0u);
}

TEST_F(GnssTightCouplerTest, BoundsTheEpochsWaitingForAPose) {
    // No pose is ever added, so nothing can leave the queue by being placed; the 25 epochs beyond
    // the limit must be counted as dropped.
    for (std::size_t i = 0; i < GnssTightCoupler::kMaxPendingEpochs + 25; ++i) {
        coupler.addDecodedEpoch({}, static_cast<std::int64_t>(1000 * kMs + i));
    }
    EXPECT_EQ(coupler.pendingEpochs(), GnssTightCoupler::kMaxPendingEpochs);
    EXPECT_EQ(coupler.status().epochs_dropped, 25u);
}

TEST_F(GnssTightCouplerTest, SolvesFromTenPlacedEpochsAndRefusesWithoutSinglePointFixes) {
    const auto keyframes = keyframes_at({{1, 0.0}});
    // Nine epochs from 1000 to 1800 ms, one short of the ten a solve needs; the drive below puts
    // poses on both sides of each.
    for (int i = 0; i < 9; ++i) {
        coupler.addDecodedEpoch({}, static_cast<std::int64_t>((1000 + 100 * i) * kMs));
    }
    drive(800 * kMs, 2200 * kMs, keyframes);
    ASSERT_EQ(coupler.placedEpochs(), 9u);
    EXPECT_FALSE(coupler.finalSolve(keyframes).has_value());
    EXPECT_FALSE(coupler.status().result.ok);

    coupler.addDecodedEpoch({}, 2000 * kMs);
    drive(2300 * kMs, 2300 * kMs, keyframes);
    ASSERT_EQ(coupler.placedEpochs(), 10u);
    // Without ephemerides no epoch has a single-point fix: the smoother refuses without a message.
    EXPECT_FALSE(coupler.finalSolve(keyframes).has_value());
    EXPECT_FALSE(coupler.status().solved);
    EXPECT_TRUE(coupler.status().result.message.empty());

    // Reset also clears the placed count, which stood at 10.
    coupler.reset();
    EXPECT_FALSE(coupler.finalSolve(keyframes).has_value());
    EXPECT_EQ(coupler.status().epochs_placed, 0u);
}

TEST(InterpolatePose, FollowsTheShorterArc) {
    Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d b = Eigen::Matrix4d::Identity();
    // The end pose is turned 1 rad about z and moved 4 m along y, so halfway must give 0.5 rad and
    // 2 m.
    b.topLeftCorner<3, 3>() = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    b(1, 3) = 4.0;
    const Eigen::Matrix4d half = gnss::interpolate_rigid_pose(a, b, 0.5);
    const Eigen::Matrix3d expected = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_TRUE((half.topLeftCorner<3, 3>().isApprox(expected, 1e-12)));
    EXPECT_NEAR(half(1, 3), 2.0, 1e-12);
    EXPECT_TRUE(gnss::interpolate_rigid_pose(a, b, 0.0).isApprox(a, 1e-12));
}

}  // namespace
}  // namespace zavrin::desktop
