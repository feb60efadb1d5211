/*
 * Checks that voxel thinning groups points by floored keys and picks a real point for each
 * centroid.
 */
#include "forest/voxel_thinning.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zavrin::forest {
namespace {

using Points = std::vector<Eigen::Vector3d>;

TEST(VoxelThinning, OneCentroidPerOccupiedVoxelWithFloorKeys) {
    const Points points{{0.001, 0.0, 0.0}, {0.019, 0.0, 0.0}, {-0.001, 0.0, 0.0}};
    const auto centroids = voxel_downsample(points, 0.02);
    // Keys 0, 0 and -1: truncation towards zero would merge all three points.
    ASSERT_EQ(centroids.size(), 2u);
    EXPECT_NEAR(centroids[0].x(), 0.01, 1e-15);
    EXPECT_EQ(centroids[1].x(), -0.001);  // key -1, not 0
    EXPECT_TRUE(voxel_downsample({}, 0.02).empty());
    EXPECT_EQ(voxel_downsample(points, 0.0).size(), 3u);  // an edge of zero behaves as 1e-6 m
}

TEST(VoxelThinning, RepresentativeIsTheFirstPointNearestTheCentroid) {
    const Points points{{1.0, 1.0, 1.0},   {1.0, 1.0, 1.0},   {1.0, 1.0, 1.0},
                        {5.005, 5.0, 5.0}, {5.015, 5.0, 5.0}, {5.011, 5.0, 5.0}};
    const auto thinned = voxel_downsample_with_representatives(points, 0.02);
    // Three equal points tie, so index 0 wins. The second centroid is near 5.0103, and 5.011 at
    // index 5 lies closest.
    ASSERT_EQ(thinned.centroids.size(), 2u);
    EXPECT_EQ(thinned.centroids[0], points[0]);
    EXPECT_EQ(thinned.representatives, (std::vector<std::size_t>{0, 5}));
}

}  // namespace
}  // namespace zavrin::forest
