// Colour-map rebuild after a loop: per-keyframe corrections, nearest-keyframe choice and the
// pose-list checks.
#include "slam/map_rebuild.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zavrin::slam {
namespace {

// Builds a planar pose: a yaw in radians about z, then a translation with z = 0.
Eigen::Isometry3d at(double x, double y, double yaw = 0.0) {
    Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
    p.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    p.translation() = Eigen::Vector3d(x, y, 0);
    return p;
}

RadianceSample sample_at(float x, float y) {
    RadianceSample s;
    s.position = {x, y, 0.5f};
    s.radiance = {10, 20, 30};
    return s;
}

// The first keyframe does not move and the second moves by +2 in y. The sample at x = 1 stays, the
// one at x = 9 is one unit from the second keyframe and goes to (9, 2), and the one at x = 5 is
// five units from both.
TEST(MapRebuild, SamplesTakeTheCorrectionOfTheNearestKeyframe) {
    const std::vector<Eigen::Isometry3d> old_poses{at(0, 0), at(10, 0)};
    const std::vector<Eigen::Isometry3d> new_poses{at(0, 0), at(10, 2)};
    std::vector<RadianceSample> samples{sample_at(1, 0), sample_at(9, 0), sample_at(5, 0)};  // 5: a tie
    RadianceMapParams params;
    const RadianceMapRebuild r = rebuild_radiance_map(params, std::move(samples), old_poses, new_poses);
    ASSERT_TRUE(r.map.has_value()) << r.error;
    ASSERT_TRUE(r.error.empty());
    EXPECT_TRUE(r.map->nearest(Eigen::Vector3d(1, 0, 0.5), 0.05).has_value());
    EXPECT_TRUE(r.map->nearest(Eigen::Vector3d(9, 2, 0.5), 0.05).has_value());
    EXPECT_TRUE(r.map->nearest(Eigen::Vector3d(5, 0, 0.5), 0.05).has_value());  // first keyframe wins the tie
    EXPECT_EQ(r.map->size(), 3u);
}

// With equal lists new * inverse(old) is the identity up to rounding. The search radius of 1e-4
// leaves room for that and for sample positions stored as float.
TEST(MapRebuild, IdenticalPosesLeaveSamplesInPlace) {
    const std::vector<Eigen::Isometry3d> poses{at(0, 0, 0.3), at(4, 1, 1.0)};
    std::vector<RadianceSample> samples{sample_at(1, 1), sample_at(3, 2)};
    const RadianceMapRebuild r = rebuild_radiance_map({}, std::move(samples), poses, poses);
    ASSERT_TRUE(r.map.has_value());
    EXPECT_TRUE(r.map->nearest(Eigen::Vector3d(1, 1, 0.5), 1e-4).has_value());
    EXPECT_TRUE(r.map->nearest(Eigen::Vector3d(3, 2, 0.5), 1e-4).has_value());
}

// Two empty lists are equal in length and therefore valid, though there is no nearest keyframe to
// take a correction from.
TEST(MapRebuild, NoKeyframesAssignsSamplesUnmoved) {
    std::vector<RadianceSample> samples{sample_at(1, 1)};
    const RadianceMapRebuild r = rebuild_radiance_map({}, std::move(samples), {}, {});
    ASSERT_TRUE(r.map.has_value());
    EXPECT_EQ(r.map->size(), 1u);
}

TEST(MapRebuild, PoseListLengthMismatchIsAnError) {
    const std::vector<Eigen::Isometry3d> old_poses{at(0, 0), at(1, 0)};
    const std::vector<Eigen::Isometry3d> new_poses{at(0, 0)};
    std::vector<RadianceSample> samples{sample_at(1, 1)};
    // With two old poses and one new one there is no pairing by index, so the call returns no map
    // and a message rather than correcting just the common part.
    const RadianceMapRebuild r = rebuild_radiance_map({}, std::move(samples), old_poses, new_poses);
    EXPECT_FALSE(r.map.has_value());
    EXPECT_NE(r.error.find("differ in length"), std::string::npos);
    EXPECT_FALSE(keyframe_corrections(old_poses, new_poses).has_value());
}

// The correction acts from the left in the world frame: C = new * inverse(old), so C * old = new.
// Here its yaw is 1.1 - 0.4 = 0.7. The non-zero yaws and shifts matter, because with pure
// translations the reversed product would pass too.
TEST(MapRebuild, CorrectionsComposeNewWithInverseOld) {
    const std::vector<Eigen::Isometry3d> old_poses{at(1, 2, 0.4)};
    const std::vector<Eigen::Isometry3d> new_poses{at(-3, 5, 1.1)};
    const auto c = keyframe_corrections(old_poses, new_poses);
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(((*c)[0] * old_poses[0]).isApprox(new_poses[0], 1e-12));
    EXPECT_TRUE((*c)[0].matrix().row(3).isApprox(Eigen::RowVector4d(0, 0, 0, 1)));
}

}  // namespace
}  // namespace zavrin::slam
