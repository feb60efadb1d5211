/*
 * Supplies the default LiDAR mount, checks a calibration record for faults and works out the
 * camera mount to use from the transforms stored in it.
 */
#include "rig/rig_calibration.hpp"

namespace zavrin::desktop {

RigidTransform default_imu_from_lidar() {
    RigidTransform transform = RigidTransform::Identity();
    transform.translation() = Eigen::Vector3d(0.04165, 0.02326, -0.0284);
    return transform;
}

std::string check_rig_calibration(const RigCalibration& rig) {
    const RigidTransform& camera = rig.camera.body_from_camera;
    const RigidTransform& lidar = rig.lidar.imu_from_lidar;
    // All four checks run when the list is built; its order decides which fault is reported if
    // there are several.
    for (std::string fault :
         {check_rotation(camera.linear(), "camera"), check_translation(camera.translation(), "camera"),
          check_rotation(lidar.linear(), "lidar"), check_translation(lidar.translation(), "lidar")}) {
        if (!fault.empty()) {
            return fault;
        }
    }
    // The negated comparison also catches NaN, which quality < 0.0 would let through.
    if (rig.camera.calibrated && !(rig.camera.quality >= 0.0)) {
        return "camera calibration reports a non-finite edge distance";
    }
    return {};
}

// The mounts are chained: camera to LiDAR by the inverse, then LiDAR to IMU, whose frame is the
// body frame.
RigidTransform effective_body_from_camera(const RigCalibration& rig) {
    const RigidTransform& camera_from_lidar = rig.camera.camera_from_lidar;
    if (is_identity_within(camera_from_lidar.matrix(), 1e-12)) {
        return rig.camera.body_from_camera;
    }
    // A rigid inverse: the extrinsic's rotation part is orthonormal.
    return rig.lidar.imu_from_lidar * camera_from_lidar.inverse(Eigen::Isometry);
}

}  // namespace zavrin::desktop
