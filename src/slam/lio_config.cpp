/*
 * Fills the estimator's parameter record from the rig's transforms, then overwrites its three
 * profile-dependent sizes.
 */
#include "slam/lio_config.hpp"

namespace zavrin::slam {

LioConfig lio_config_from_rig(const Eigen::Matrix4d& imu_from_lidar,
                              const Eigen::Matrix4d& effective_body_from_camera) {
    LioConfig config;
    // The LiDAR extrinsic goes to the top level, the camera's into the visual step, where the
    // estimator's other camera code also reads it.
    config.imu_from_lidar = imu_from_lidar;
    config.min_point_range = 1.0;
    config.visual_step.body_from_camera = effective_body_from_camera;
    config.camera_in_filter = false;
    return config;
}

void apply_lio_profile_overrides(LioConfig& config, int capture_profile) {
    struct Sizes {
        double map_voxel;
        double scan_voxel;
        double plane_radius;
    };
    constexpr Sizes kIndoor{0.25, 0.08, 0.2};
    constexpr Sizes kOutdoor{0.5, 0.2, 0.4};
    constexpr Sizes kAerial{1.0, 0.5, 0.9};
    constexpr Sizes kForest{0.5, 0.2, 0.4};
    // Starting from outdoor covers profile 1 and unknown numbers: 7 takes the default branch and
    // keeps 0.5, 0.2 and 0.4.
    Sizes sizes = kOutdoor;
    switch (capture_profile) {
    case 0:
        sizes = kIndoor;
        break;
    case 2:
        sizes = kAerial;
        break;
    case 3:
        sizes = kForest;
        break;
    default:
        break;
    }
    config.map_voxel_size = sizes.map_voxel;
    config.scan_voxel_size = sizes.scan_voxel;
    config.plane_search_radius = sizes.plane_radius;
}

}  // namespace zavrin::slam
