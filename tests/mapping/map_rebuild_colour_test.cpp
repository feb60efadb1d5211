#include "mapping/map_colour_lookup.hpp"
#include "mapping/map_rebuild_task.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zavrin::desktop {
namespace {

TEST(MapRebuildTask, PointsOutsideTheBoxCountButStayOutOfTheGeometryMap) {
    RebuildInput input;
    RebuildKeyframe keyframe;
    keyframe.pose.translation() = Eigen::Vector3d(10.0, 0.0, 0.0);
    keyframe.points = {{0.0, 0.0, 0.0}, {240.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    input.keyframes.push_back(keyframe);
    input.point_total = 3;
    input.half_width = 200.0;
    input.voxel_edge = 0.5;
    const RebuildOutcome outcome = run_map_rebuild(input);
    EXPECT_EQ(outcome.geometry_points, 3);
    EXPECT_EQ(outcome.geometry.point_count, 2u) << "250 m from the centre lies outside the 200 m box";
    input.half_width = 0.0;
    EXPECT_EQ(run_map_rebuild(input).geometry.point_count, 3u);
    EXPECT_EQ(run_map_rebuild(RebuildInput{}).geometry_points, 0);
}

// Which keyframes go into a rebuild: those within the local map's radius plus the margin of
// the centre along every axis, or all of them when the local map is not cropped.
struct SelectionCase {
    const char* name;
    Eigen::Vector3d keyframe_position;
    double local_map_radius;
    bool selected;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class RebuildKeyframeBox : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(RebuildKeyframeBox, InsideTheCubeOnly) {
    const SelectionCase& c = GetParam();
    slam::Keyframe keyframe;
    keyframe.pose.translation() = Eigen::Vector3d(10.0, 0.0, 0.0) + c.keyframe_position;
    keyframe.points = {{0.0, 0.0, 0.0}};
    const std::vector<slam::Keyframe> keyframes = {keyframe};
    const std::vector<RebuildKeyframe> selected =
        select_rebuild_keyframes(keyframes, Eigen::Vector3d(10.0, 0.0, 0.0), c.local_map_radius);
    EXPECT_EQ(selected.size(), c.selected ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildKeyframeBox,
    ::testing::Values(SelectionCase{"AtTheCentre", {0.0, 0.0, 0.0}, 200.0, true},
                      SelectionCase{"OnTheFace", {0.0, -350.0, 0.0}, 200.0, true},
                      SelectionCase{"JustBeyondTheFace", {0.0, 0.0, 350.5}, 200.0, false},
                      // The cube, not a sphere: a corner at 346 m per axis lies 600 m away.
                      SelectionCase{"NearTheCorner", {346.0, 346.0, 346.0}, 200.0, true},
                      SelectionCase{"FarWithoutCrop", {5000.0, 0.0, 0.0}, 0.0, true},
                      SelectionCase{"FarWithNegativeRadius", {5000.0, 0.0, 0.0}, -1.0, true}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// The loop closure releases the full cloud of keyframes that leave its cloud window; their
// compact map points must still reach the rebuilt map, or that part of the map would vanish
// after every loop correction.
TEST(MapRebuildTask, ReleasedKeyframeCloudsRebuildFromTheirCompactPoints) {
    slam::Keyframe released;
    released.pose.translation() = Eigen::Vector3d(0.0, 30.0, 0.0);
    released.compact_points = {{1.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}};
    slam::Keyframe full;
    full.points = {{3.0, 0.0, 0.0}};
    full.compact_points = {{7.0f, 7.0f, 7.0f}};  // the full cloud wins while it is held
    const std::vector<slam::Keyframe> keyframes = {released, full};
    RebuildInput input;
    input.keyframes = select_rebuild_keyframes(keyframes, Eigen::Vector3d::Zero(), 200.0);
    ASSERT_EQ(input.keyframes.size(), 2u);
    EXPECT_EQ(input.keyframes[0].points.size(), 2u);
    ASSERT_EQ(input.keyframes[1].points.size(), 1u);
    EXPECT_EQ(input.keyframes[1].points[0], Eigen::Vector3d(3.0, 0.0, 0.0));
    const RebuildOutcome outcome = run_map_rebuild(input);
    EXPECT_EQ(outcome.geometry_points, 3);
    EXPECT_TRUE(outcome.geometry.nearest(Eigen::Vector3d(1.0, 30.0, 0.0), 0.1).has_value());
    EXPECT_TRUE(outcome.geometry.nearest(Eigen::Vector3d(0.0, 32.0, 0.0), 0.1).has_value());
}

// Pose lists that disagree give no colour map and the reason; the estimator then keeps its
// live colour map instead of taking the samples unmoved.
TEST(MapRebuildTask, MismatchedPoseListsGiveNoColourMapButTheReason) {
    RebuildInput input;
    input.radiance_entries.resize(4);
    input.previous_poses.resize(3);
    input.corrected_poses.resize(2);
    const RebuildOutcome outcome = run_map_rebuild(input);
    EXPECT_FALSE(outcome.radiance.map.has_value());
    EXPECT_EQ(outcome.radiance.error,
              "keyframe pose lists differ in length (3 old, 2 new); the colour map was not rebuilt");
    input.previous_poses.resize(2);
    const RebuildOutcome agreed = run_map_rebuild(input);
    ASSERT_TRUE(agreed.radiance.map.has_value());
    EXPECT_TRUE(agreed.radiance.error.empty());
}

TEST(MapColourLookup, NearestSampleClampedWhiteWhenNoneInReach) {
    slam::RadianceMap map{slam::RadianceMapParams{}};
    EXPECT_TRUE(lookup_map_colours(map, {}).empty());
    slam::RadianceSample sample;
    sample.position = {1.0f, 0.0f, 0.0f};
    sample.radiance = {300.0f, -4.0f, 100.0f};
    map.assign(std::vector<slam::RadianceSample>{sample});
    const std::vector<Eigen::Vector3d> points(1000, Eigen::Vector3d(1.1, 0.0, 0.0));
    std::vector<Eigen::Vector3d> mixed = points;
    mixed[7] = Eigen::Vector3d(5.0, 0.0, 0.0);
    const std::vector<MapColour> colours = lookup_map_colours(map, mixed);
    ASSERT_EQ(colours.size(), mixed.size());
    EXPECT_EQ(colours[0], (MapColour{255.0f, 0.0f, 100.0f}));
    EXPECT_EQ(colours[7], (MapColour{255.0f, 255.0f, 255.0f}));
    EXPECT_EQ(colours[999], colours[0]);
}

}  // namespace
}  // namespace zavrin::desktop
