/*
 * Pins the configuration values that the odometry starts from. It checks the plain defaults, how
 * they pass into the error state filter, what building from a rig changes, and which fields a
 * profile replaces. The profile test compares against a rig-built configuration, so the steps are
 * tested in the order rig first, then profile.
 */
#include "slam/error_state_filter.hpp"
#include "slam/lio_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavrin::slam {
namespace {

TEST(LioConfigDefaults, HoldTheDocumentedValues) {
    const LioConfig c;
    // Exact comparison of doubles is sound here because the values are expected to be stored
    // unmodified, not computed.
    EXPECT_EQ(c.gyro_noise, 0.001);
    EXPECT_EQ(c.accel_noise, 0.015);
    EXPECT_EQ(c.initial_time_offset_variance, 1e-12);
    EXPECT_EQ(c.lidar_rotation_inflation, 0.0005);
    EXPECT_FALSE(c.weak_direction_weighting);
    EXPECT_EQ(c.imu_from_lidar, Eigen::Matrix4d::Identity());
    EXPECT_EQ(c.map_voxel_size, 0.5);
    EXPECT_EQ(c.scan_voxel_size, 0.2);
    EXPECT_EQ(c.plane_search_radius, 0.4);
    EXPECT_EQ(c.plane_neighbours, 5u);
    EXPECT_EQ(c.bearing_sigma, 0.00087);
    EXPECT_TRUE(c.use_voxel_planes);
    EXPECT_EQ(c.max_iterations, 5u);
    EXPECT_EQ(c.min_correspondences, 20u);
    EXPECT_EQ(c.min_point_range, 0.0);
    EXPECT_EQ(c.recovery_max_points, 1500u);
    EXPECT_EQ(c.max_speed, 40.0);
    // Times are in nanoseconds: a scan period of 0.1 s, an IMU lag limit of 0.3 s and, further
    // down, a frame wait of 20 ms.
    EXPECT_EQ(c.scan_period_ns, 100'000'000u);
    EXPECT_EQ(c.max_imu_lag_ns, 300'000'000u);
    EXPECT_EQ(c.max_queued_imu_samples, 4000u);
    EXPECT_EQ(c.visual_step.body_from_camera, Eigen::Matrix4d::Identity());
    EXPECT_EQ(c.visual_step.visual_cell_px, 30);
    EXPECT_EQ(c.visual_step.max_patch_mse, 1000.0);
    EXPECT_EQ(c.tracking.track_target_count, 200);
    EXPECT_EQ(c.tracking.track_min_tracks, 15u);
    EXPECT_FALSE(c.camera_in_filter);  // frames only colour the map
    EXPECT_TRUE(c.frame_tracking_update);
    EXPECT_EQ(c.visual_map.voxel_size, 0.5);
    EXPECT_EQ(c.radiance_map.voxel_size, 0.1);
    EXPECT_EQ(c.radiance_map.variance_growth, 1.0f);
    EXPECT_EQ(c.max_pending_frames, 60u);
    EXPECT_EQ(c.frame_wait_ns, 20'000'000u);
}

TEST(LioConfigDefaults, FilterSectionSlicesIntoTheFilter) {
    LioConfig c;
    // Different from the default of 0.001, so the filter cannot pass by keeping its own default.
    c.gyro_noise = 0.5;
    c.lidar_position_inflation = 0.25;
    const ErrorStateFilter filter(c);
    EXPECT_EQ(filter.params.gyro_noise, 0.5);
    EXPECT_EQ(filter.params.lidar_position_inflation, 0.25);
    EXPECT_EQ(filter.covariance, Matrix25d::Zero());
}

TEST(LioConfigFromRig, TakesTheRigTransformsAndTheNearRangeCut) {
    Eigen::Matrix4d imu_from_lidar = Eigen::Matrix4d::Identity();
    imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.011, 0.023, -0.044);
    Eigen::Matrix4d body_from_camera = Eigen::Matrix4d::Identity();
    body_from_camera(0, 3) = 0.1;
    const LioConfig c = lio_config_from_rig(imu_from_lidar, body_from_camera);
    EXPECT_EQ(c.imu_from_lidar, imu_from_lidar);
    EXPECT_EQ(c.visual_step.body_from_camera, body_from_camera);
    // The plain default is 0, so this cut comes from the rig function; the map voxel size checked
    // below keeps its default.
    EXPECT_EQ(c.min_point_range, 1.0);
    EXPECT_FALSE(c.camera_in_filter);
    EXPECT_EQ(c.map_voxel_size, 0.5);
}

struct ProfileCase {
    std::string name;
    int profile;
    double map_voxel;
    double scan_voxel;
    double plane_radius;
};

// Found by GoogleTest through argument-dependent lookup; failures then show the case name rather
// than raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class LioProfiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(LioProfiles, OverrideOnlyTheVoxelSizesAndPlaneRadius) {
    const ProfileCase& p = GetParam();
    // Built from the rig so that min_point_range is 1.0. An override that reset the whole
    // configuration would bring back 0 and be caught below.
    const LioConfig base = lio_config_from_rig(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity());
    LioConfig c = base;
    apply_lio_profile_overrides(c, p.profile);
    EXPECT_EQ(c.map_voxel_size, p.map_voxel);
    EXPECT_EQ(c.scan_voxel_size, p.scan_voxel);
    EXPECT_EQ(c.plane_search_radius, p.plane_radius);
    c.map_voxel_size = base.map_voxel_size;
    c.scan_voxel_size = base.scan_voxel_size;
    c.plane_search_radius = base.plane_search_radius;
    // Samples fields outside the three overridden ones, including the visual map's own voxel size,
    // which must not follow map_voxel_size.
    EXPECT_EQ(c.min_point_range, base.min_point_range);
    EXPECT_EQ(c.plane_neighbours, base.plane_neighbours);
    EXPECT_EQ(c.gyro_noise, base.gyro_noise);
    EXPECT_EQ(c.visual_map.voxel_size, base.visual_map.voxel_size);
}

// Outdoor and forest equal the defaults, and the unlisted profile 17 gives the same values instead
// of failing. The names become test name suffixes, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LioProfiles,
                         ::testing::Values(ProfileCase{"indoor", 0, 0.25, 0.08, 0.2},
                                           ProfileCase{"outdoor", 1, 0.5, 0.2, 0.4},
                                           ProfileCase{"aerial", 2, 1.0, 0.5, 0.9},
                                           ProfileCase{"forest", 3, 0.5, 0.2, 0.4},
                                           ProfileCase{"unknown_reads_as_outdoor", 17, 0.5, 0.2, 0.4}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zavrin::slam
