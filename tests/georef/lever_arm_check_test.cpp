/*
 * Simulates a vehicle that stops at chosen headings, derives antenna fixes from a known lever arm
 * and a constant ENU offset, and checks that check_lever_arm() tells the two apart. trajectory()
 * turns stops into timed poses, and fixes_for() turns those poses into fixes through the same
 * alignment that is later passed to the check. The remaining tests cover refusals and their texts,
 * the exact limits of a static stretch, heading wrap-around and the preference for RTK fixes.
 */
#include "georef/lever_arm_check.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <vector>

namespace zavrin::gnss {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

Eigen::Matrix4d pose_at(const Eigen::Vector3d& position, double heading_rad) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(heading_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.topRightCorner<3, 1>() = position;
    return pose;
}

// The duration covers standing still only; trajectory() adds the drive before it.
struct Stop {
    Eigen::Vector3d position;
    double heading_deg;
    double duration_s;
};

// Stops joined by 10 s drives at 1 m/s, sampled every second.
std::vector<TrajectorySample> trajectory(const std::vector<Stop>& stops) {
    std::vector<TrajectorySample> samples;
    double t = 0.0;
    for (const Stop& stop : stops) {
        if (!samples.empty()) {
            // Copied out before the loop, since samples.back() changes with each push and the
            // interpolation needs the previous stop as a fixed start.
            const Eigen::Vector3d from = samples.back().pose.topRightCorner<3, 1>();
            // The drive takes 10 s whatever the distance, so 8 m means 0.8 m/s, far above the
            // stationary limit. The new heading applies from the first drive sample.
            for (int k = 1; k <= 10; ++k) {
                t += 1.0;
                const double f = k / 10.0;
                samples.push_back({t, pose_at(from + f * (stop.position - from), stop.heading_deg * kDeg)});
            }
        }
        // At s = 0 this repeats the arrival sample of the drive, with the same time and pose. A 25
        // s stop adds 26 samples, both ends included.
        for (double s = 0.0; s <= stop.duration_s + 1e-9; s += 1.0) {
            samples.push_back({t + s, pose_at(stop.position, stop.heading_deg * kDeg)});
        }
        t = samples.back().time_s;
    }
    return samples;
}

GeoreferenceResult aligned(double yaw_rad = 0.0, Eigen::Vector3d t = Eigen::Vector3d::Zero()) {
    GeoreferenceResult r;
    r.status = AlignmentStatus::Aligned;
    r.yaw_rad = yaw_rad;
    r.translation_m = t;
    return r;
}

// Eigen leaves a vector made from {} unset: no arm, no offset and no configured arm are zeros.
const Eigen::Vector2d kNone = Eigen::Vector2d::Zero();
const Eigen::Vector3d kNoConfiguredArm = Eigen::Vector3d::Zero();

// One fix per second of every stop: position + R(heading) * arm + offset, in ENU.
std::vector<CheckFixRow> fixes_for(const std::vector<TrajectorySample>& samples, const GeoreferenceResult& g,
                                   const Eigen::Vector2d& arm, const Eigen::Vector2d& offset, double sigma) {
    std::vector<CheckFixRow> rows;
    for (const TrajectorySample& s : samples) {
        // Samples taken while driving get a fix as well; picking out the static ones is left to
        // the check.
        const Eigen::Matrix4d enu_pose = g.transform() * s.pose;
        // The arm turns with the vehicle while the offset, added below, stays fixed in ENU. That
        // difference is what lets the check separate them.
        const Eigen::Vector3d antenna = enu_pose.topRightCorner<3, 1>() +
                                        enu_pose.topLeftCorner<3, 3>() * Eigen::Vector3d(arm.x(), arm.y(), 0);
        rows.push_back(
            {s.time_s, antenna + Eigen::Vector3d(offset.x(), offset.y(), 0.0), sigma, false, true});
    }
    return rows;
}

// Half the difference between opposite headings is the arm, half the sum is the offset: before the
// alignment yaw, the arm (0.3, 0.1) shows up as (0.3, 0.1) at 0 degrees and (-0.3, -0.1) at 180.
TEST(LeverArmCheck, OppositeHeadingsRecoverArmAndOffset) {
    const auto samples = trajectory({{{0, 0, 0}, 0.0, 25.0}, {{8, 0, 0}, 180.0, 25.0}});
    const auto g = aligned(0.4, {100.0, 200.0, 10.0});
    const auto fixes = fixes_for(samples, g, {0.3, 0.1}, {0.05, -0.02}, 0.02);
    const LeverArmCheck c = check_lever_arm(samples, fixes, g, {0.25, 0.1, 1.5}, {});
    ASSERT_EQ(c.status, LeverArmCheckStatus::Solved) << c.text;
    ASSERT_EQ(c.stretches.size(), 2u);
    EXPECT_NEAR(c.estimated_lever_arm_m.x(), 0.3, 1e-9);
    EXPECT_NEAR(c.estimated_lever_arm_m.y(), 0.1, 1e-9);
    EXPECT_NEAR(c.translation_offset_m.x(), 0.05, 1e-9);
    EXPECT_NEAR(c.translation_offset_m.y(), -0.02, 1e-9);
    // Estimated minus configured arm is (0.05, 0), so the error is 0.05 m; the configured height
    // of 1.5 m plays no part.
    EXPECT_NEAR(c.horizontal_error_m, 0.05, 1e-9);
    for (const auto& s : c.stretches) EXPECT_NEAR(s.residual_m, 0.0, 1e-9);
    // Two stretches: the variance factor is 1, so the sigmas come from the fix sigmas alone.
    const double w1 = 1.0 / std::pow(c.stretches[0].fix_sigma_m, 2);
    const double w2 = 1.0 / std::pow(c.stretches[1].fix_sigma_m, 2);
    EXPECT_NEAR(c.stretches[0].fix_sigma_m, 0.02 / std::sqrt(double(c.stretches[0].fix_count)), 1e-12);
    EXPECT_NEAR(c.estimated_sigma_m.x(), std::sqrt((w1 + w2) / (4.0 * w1 * w2)), 1e-9);
    EXPECT_NEAR(c.heading_span_deg, 180.0, 1e-9);
    EXPECT_EQ(c.text,
              "Solved from 2 static stretches spanning 180.000000 deg of heading, using all accepted "
              "fixes (no RTK fixed/float in this session).");
}

TEST(LeverArmCheck, RefusalsNameWhatIsMissing) {
    const auto one_stop = trajectory({{{0, 0, 0}, 0.0, 25.0}});
    auto refused = aligned();
    refused.status = AlignmentStatus::ResidualAbovePolicy;
    const LeverArmCheck no_alignment = check_lever_arm(
        one_stop, fixes_for(one_stop, refused, kNone, kNone, 0.02), refused, kNoConfiguredArm, {});
    EXPECT_EQ(no_alignment.status, LeverArmCheckStatus::NotSolved);
    // Empty even though the stop is long enough: without a valid alignment no stretches are
    // reported.
    EXPECT_TRUE(no_alignment.stretches.empty());
    // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(no_alignment.text.rfind("No valid georeference alignment", 0), 0u);

    const LeverArmCheck one = check_lever_arm(one_stop, fixes_for(one_stop, aligned(), kNone, kNone, 0.02),
                                              aligned(), kNoConfiguredArm, {});
    EXPECT_EQ(one.status, LeverArmCheckStatus::NotSolved);
    // The stretch is still reported, but one heading cannot separate arm from offset, so nothing
    // is solved.
    EXPECT_EQ(one.stretches.size(), 1u);
    EXPECT_EQ(one.text.rfind("Only 1 static stretch(es) with GNSS fixes (need speed < 0.050000 m/s for >= "
                             "20.000000 s).",
                             0),
              0u);

    const auto close = trajectory({{{0, 0, 0}, 0.0, 25.0}, {{8, 0, 0}, 45.0, 25.0}});
    const LeverArmCheck near_headings = check_lever_arm(
        close, fixes_for(close, aligned(), {0.3, 0.1}, kNone, 0.02), aligned(), kNoConfiguredArm, {});
    // Two stretches are enough in number, but 45 degrees is under the required 60, which has a
    // status of its own.
    EXPECT_EQ(near_headings.status, LeverArmCheckStatus::HeadingsTooClose);
    EXPECT_NE(near_headings.text.find("span 45.000000 deg (need > 60.000000 deg)"), std::string::npos);
    EXPECT_NE(near_headings.text.find("repeat the static-heading procedure"), std::string::npos);
}

TEST(LeverArmCheck, StretchBoundsAndHeadingWrap) {
    LeverArmCheckLimits limits;
    // Exactly 20 s still counts as a stretch; the next case shortens it by 0.1 s and loses it.
    EXPECT_EQ(find_static_stretches(trajectory({{{0, 0, 0}, 0.0, 20.0}}), limits).size(), 1u);
    auto short_stop = trajectory({{{0, 0, 0}, 0.0, 20.0}});
    short_stop.back().time_s -= 0.1;  // 19.9 s
    EXPECT_TRUE(find_static_stretches(short_stop, limits).empty());
    // 0.05 m/s exactly (0.0625 m every 1.25 s, both exact in binary) is stationary.
    std::vector<TrajectorySample> creeping;
    // 16 intervals of 1.25 s make exactly 20 s, so this sits on both the speed and the duration
    // limit at once.
    for (int i = 0; i <= 16; ++i) creeping.push_back({i * 1.25, pose_at({0.0625 * i, 0, 0}, 0.0)});
    EXPECT_EQ(find_static_stretches(creeping, limits).size(), 1u);

    const auto wrap = trajectory({{{0, 0, 0}, 179.0, 25.0}, {{8, 0, 0}, -179.0, 25.0}});
    const LeverArmCheck c = check_lever_arm(wrap, fixes_for(wrap, aligned(), kNone, kNone, 0.02), aligned(),
                                            kNoConfiguredArm, {});
    // The headings are 2 degrees apart across the ±180 wrap; plain subtraction would give 358. The
    // span is filled in even though it is too small to solve.
    EXPECT_NEAR(c.heading_span_deg, 2.0, 1e-9);
}

TEST(LeverArmCheck, RtkFixesCrowdOutTheRest) {
    const auto samples =
        trajectory({{{0, 0, 0}, 0.0, 25.0}, {{8, 0, 0}, 120.0, 25.0}, {{8, 8, 0}, 240.0, 25.0}});
    auto fixes = fixes_for(samples, aligned(), {0.3, 0.1}, kNone, 0.02);
    // The stops cover 0 to 25 s, 35 to 60 s and 70 to 95 s, so the second keeps RTK fixes only for
    // its first few seconds and still counts.
    for (auto& f : fixes) f.rtk = f.time_s < 40.0;  // the third stop has no RTK fix
    const LeverArmCheck c = check_lever_arm(samples, fixes, aligned(), kNoConfiguredArm, {});
    EXPECT_TRUE(c.rtk_only);
    // With any RTK fixes in use the others are left out, so the third stop has nothing to
    // contribute and drops from the list.
    EXPECT_EQ(c.stretches.size(), 2u);
    EXPECT_NE(c.text.find("RTK fixed/float fixes only."), std::string::npos);
}

}  // namespace
}  // namespace zavrin::gnss
