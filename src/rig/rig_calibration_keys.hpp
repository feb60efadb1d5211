/*
 * Links the text name of each calibration key to a number, so that the reader and the writer share
 * one spelling. A Key is both the index into kKeyNames and the slot in the reader's array of
 * values, and it serves as an index without a cast because the enum is unscoped. The two lists are
 * matched by position alone.
 */
#pragma once

// The keys of rig-calibration.txt in the order the writer writes them; the legacy key last.

#include <array>
#include <cstddef>
#include <string_view>

namespace zavrin::desktop::rig_file {

enum Key : std::size_t {
    LidarCalibrated,
    LidarImuFromLidar,
    CameraCalibrated,
    CameraBodyFromCamera,
    CameraQuality,
    CameraQualityMetric,
    CameraPointsUsed,
    CameraCalibratedAt,
    CameraCameraFromLidar,
    CameraMeasuredCentre,
    CameraMeasuredCentreSigma,
    CameraIntrinsicsVerified,
    CameraLidarCandidate,
    CameraLidarValidated,
    CameraTimeValidated,
    CameraTimeOffset,
    SequoiaLidarFromCamera,
    SequoiaSolved,
    CameraResponseLut,
    CameraVignetting,
    CameraHeldOutMedian,
    CameraHeldOutP95,
    CameraRotationSigma,
    CameraNullTestMargin,
    CameraScenesUsed,
    CameraWidth,
    CameraHeight,
    CameraFx,
    CameraFy,
    CameraCx,
    CameraCy,
    CameraDistortion,
    CameraMeanEdgeDistance,  // legacy, read only
    // Stays last: its value is the number of real keys, and it sizes both kKeyNames and the
    // reader's value array.
    KeyCount,
};

// Entry n names enumerator n, so a new key goes into the same place in both lists. A surplus name
// does not compile, but a forgotten one shifts the names after the gap to the wrong keys and
// leaves an empty name at the end.
inline constexpr std::array<std::string_view, KeyCount> kKeyNames = {
    "lidar.calibrated",
    "lidar.imu_from_lidar",
    "camera.calibrated",
    "camera.body_from_camera",
    "camera.quality",
    "camera.quality_metric",
    "camera.points_used",
    "camera.calibrated_at",
    "camera.camera_from_lidar",
    "camera.measured_centre_m",
    "camera.measured_centre_sigma_m",
    "camera.intrinsics_verified",
    "camera.lidar_candidate",
    "camera.lidar_validated",
    "camera.time_validated",
    "camera.time_offset_s",
    "sequoia.lidar_from_camera",
    "sequoia.solved",
    "camera.response_lut",
    "camera.vignetting",
    "camera.held_out_median_px",
    "camera.held_out_p95_px",
    "camera.rotation_sigma_deg",
    "camera.null_test_margin_px",
    "camera.scenes_used",
    "camera.width",
    "camera.height",
    "camera.fx",
    "camera.fy",
    "camera.cx",
    "camera.cy",
    "camera.distortion",
    "camera.mean_edge_distance_px",
};

}  // namespace zavrin::desktop::rig_file
