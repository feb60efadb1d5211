// Loop correction of the estimator: the odometry moves into the corrected frame and the rebuilt
// maps replace the live ones; a failed colour rebuild keeps the live colour map.
#include "slam/lio_estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace zavrin::slam {
namespace {

// GoogleTest builds a new fixture for each test, so the maps and odometry changed by one test
// cannot leak into the next.
class EstimatorRebuild : public ::testing::Test {
protected:
    // Under the correction set below, position (10, 2, 1) becomes (-2 + 1, 10 - 2, 1 + 0.5) = (-1,
    // 8, 1.5). Velocity is a direction and takes the rotation without the shift, so (1, 0, 0)
    // becomes (0, 1, 0).
    void SetUp() override {
        LioState start;
        start.position = Vector3d(10.0, 2.0, 1.0);
        start.velocity = Vector3d(1.0, 0.0, 0.0);
        start.time_ns = 1'000'000'000;
        estimator.initialise(start);
        // This single colour sample marks the live map: finding it at (10, 0, 0) later means the
        // old map is still there, unmoved.
        estimator.radiance_map.update(Eigen::Vector3d(10.0, 0.0, 0.0), {1, 2, 3}, {1, 1, 1}, 1.0);
        // A quarter turn about z and a shift: (x, y, z) -> (-y + 1, x - 2, z + 0.5).
        correction.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        correction.topRightCorner<3, 1>() = Eigen::Vector3d(1.0, -2.0, 0.5);
    }

    static VoxelMap geometry_with(const Vector3d& point) {
        VoxelMap map(0.5, 20);
        map.insert(point);
        return map;
    }

    // An empty error string together with a filled map is what a successful rebuild looks like.
    // The samples lie one unit apart along x at y = 5, well away from the marker at (10, 0, 0).
    static RadianceMapRebuild colour_map_with(std::size_t samples) {
        RadianceMapRebuild rebuild;
        // The optional starts empty, so the map must be emplaced before the assign below
        // dereferences it.
        rebuild.map.emplace(RadianceMapParams{});
        std::vector<RadianceSample> list(samples);
        for (std::size_t i = 0; i < samples; ++i) list[i].position = {static_cast<float>(i), 5.0f, 0.0f};
        rebuild.map->assign(list);
        return rebuild;
    }

    LioEstimator estimator{LioConfig{}};
    Eigen::Matrix4d correction = Eigen::Matrix4d::Identity();
};

TEST_F(EstimatorRebuild, OdometryMovesAndRebuiltMapsReplaceTheLiveOnes) {
    estimator.tracking_step.tracks.push_back({Vector3d(1.0, 2.0, 3.0), Eigen::Vector2d(10.0, 20.0), 4});
    // Gives the tracker a non-empty pyramid and track list, since the checks that both end up
    // empty would otherwise prove nothing.
    estimator.tracking_step.previous_pyramid =
        build_gradient_pyramid({32, 32, std::vector<float>(32 * 32, 1.0f)}, 1);
    VisualMap visual;
    visual.insert(VisualPatch{});
    visual.insert(VisualPatch{});
    // The geometry point is given in the corrected frame already and is found later at the same
    // coordinates: the map is swapped in, not transformed again.
    const std::string error = estimator.applyRebuild(correction, geometry_with(Vector3d(-1.0, 8.0, 0.5)),
                                                     colour_map_with(3), std::move(visual));
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_LT((estimator.odometry.state().position - Vector3d(-1.0, 8.0, 1.5)).norm(), 1e-9);
    EXPECT_LT((estimator.odometry.state().velocity - Vector3d(0.0, 1.0, 0.0)).norm(), 1e-9);
    // The angular distance ignores the sign of a quaternion, so q and -q both pass as the same
    // quarter turn.
    EXPECT_NEAR(estimator.odometry.state().rotation.angularDistance(
                    Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()))),
                0.0, 1e-9);
    EXPECT_TRUE(estimator.odometry.map.nearest(Vector3d(-1.0, 8.0, 0.5), 0.1).has_value());
    EXPECT_EQ(estimator.radiance_map.size(), 3u);
    EXPECT_EQ(estimator.visual_map.size(), 2u);
    // The tracked points belong to the old map, so tracking starts afresh.
    EXPECT_TRUE(estimator.tracking_step.tracks.empty());
    EXPECT_TRUE(estimator.tracking_step.previous_pyramid.empty());
    EXPECT_FALSE(estimator.radiance_map.nearest(Eigen::Vector3d(10.0, 0.0, 0.0), 0.5).has_value());
}

// A colour failure does not undo the rest: the pose still moves and the geometry is still
// replaced, so a non-empty error does not mean that nothing was applied.
TEST_F(EstimatorRebuild, FailedColourRebuildKeepsTheLiveColourMapAndSaysWhy) {
    RadianceMapRebuild failed;
    failed.error = "keyframe pose lists differ in length (3 old, 2 new); the colour map was not rebuilt";
    const std::string error =
        estimator.applyRebuild(correction, geometry_with(Vector3d(-1.0, 8.0, 0.5)), failed, VisualMap{});
    EXPECT_EQ(error, failed.error);
    EXPECT_LT((estimator.odometry.state().position - Vector3d(-1.0, 8.0, 1.5)).norm(), 1e-9);
    EXPECT_TRUE(estimator.odometry.map.nearest(Vector3d(-1.0, 8.0, 0.5), 0.1).has_value());
    EXPECT_EQ(estimator.radiance_map.size(), 1u);
    // The kept colour map is not moved by the correction either; its sample stays at the old
    // coordinates.
    EXPECT_TRUE(estimator.radiance_map.nearest(Eigen::Vector3d(10.0, 0.0, 0.0), 0.5).has_value());
}

}  // namespace
}  // namespace zavrin::slam
