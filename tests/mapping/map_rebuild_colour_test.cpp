#include "mapping/map_colour_lookup.hpp"
#include "mapping/map_rebuild_task.hpp"

#include <gtest/gtest.h>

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
