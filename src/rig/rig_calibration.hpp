#pragma once

// The rig's calibration record: how the LiDAR and the cameras sit relative to the IMU (body)
// frame, the evidence behind the camera extrinsic, the camera time offset, the photometric
// model and an optional intrinsics override. Stored in rig-calibration.txt.

#include "camera/camera_intrinsics.hpp"
#include "rig/rigid_transform.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::desktop {

using camera::CameraIntrinsics;

// The IMU-from-LiDAR mount of an uncalibrated rig: identity rotation, translation
// (0.04165, 0.02326, -0.0284) m.
RigidTransform default_imu_from_lidar();

struct RigCamera {
    // As stored; consumers call effective_body_from_camera instead.
    RigidTransform body_from_camera = RigidTransform::Identity();
    bool calibrated = false;
    double quality = 0.0;  // pixels, the measure named by quality_metric
    std::string quality_metric;
    std::uint64_t points_used = 0;
    std::string calibrated_at;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
    RigidTransform camera_from_lidar = RigidTransform::Identity();
    std::array<double, 3> measured_centre_m{0.0, 0.0, 0.0};  // LiDAR frame
    double measured_centre_sigma_m = 0.0;
    bool intrinsics_verified = false;
    bool lidar_candidate = false;
    bool lidar_validated = false;
    bool time_validated = false;
    double time_offset_s = 0.0;
    // Inverse response: relative irradiance per grey level, non-decreasing, last entry positive.
    std::optional<std::array<double, 256>> response_lut;
    std::array<double, 3> vignetting{1.0, 0.0, 0.0};  // v0 + v1 r^2 + v2 r^4
    bool legacy_record = false;  // read from an old file without camera.camera_from_lidar
    double held_out_median_px = 0.0;
    double held_out_p95_px = 0.0;
    double rotation_sigma_deg = 0.0;
    double null_test_margin_px = 0.0;
    std::uint64_t scenes_used = 0;
};

struct RigLidar {
    RigidTransform imu_from_lidar = default_imu_from_lidar();
    bool calibrated = false;
};

struct RigSequoia {
    std::optional<RigidTransform> lidar_from_camera;  // absent: no Sequoia camera mounted
    bool solved = false;
};

struct RigCalibration {
    RigCamera camera;
    RigLidar lidar;
    RigSequoia sequoia;
    std::optional<CameraIntrinsics> intrinsics_override;
};

// Empty when the record is sound, else the first fault: the camera mount, then the LiDAR mount
// (rotation before translation), then a calibrated camera whose quality is negative or NaN.
std::string check_rig_calibration(const RigCalibration& rig);

// The camera mount in the body frame: the stored body_from_camera while camera_from_lidar is the
// identity (within 1e-12), otherwise imu_from_lidar * inverse(camera_from_lidar).
RigidTransform effective_body_from_camera(const RigCalibration& rig);

}  // namespace zavrin::desktop
