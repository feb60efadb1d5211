/*
 * Derives the estimator's parameters from a rig's LiDAR and camera mounts; the default record is
 * the same derivation on a default-constructed rig.
 */
#include "mapping/mapping_config.hpp"

namespace zavrin::desktop {

slam::LioConfig odometry_config_from_rig(const RigCalibration& rig) {
    return slam::lio_config_from_rig(rig.lidar.imu_from_lidar.matrix(),
                                     effective_body_from_camera(rig).matrix());
}

slam::LioConfig make_default_mapping_config() {
    return odometry_config_from_rig(RigCalibration{});
}

}  // namespace zavrin::desktop
