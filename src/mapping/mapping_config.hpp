#pragma once

// The one parameter record of the mapping pipeline: a plain value, copied into each mapping
// worker and feed and handed on group by group (the estimator takes group 1, the loop closure
// group 3, the georeferencer group 5). Groups are contiguous and always in this order.

#include "gnss/gnss_config.hpp"
#include "loop_closure/loop_closure_config.hpp"
#include "rig/rig_calibration.hpp"
#include "slam/lio_config.hpp"

#include <Eigen/Geometry>

#include <cstdint>

namespace zavrin::desktop {

// Group 1 of the record from a rig calibration: the estimator's defaults with the rig's LiDAR
// mount and effective camera mount, the 1 m near-range cut that comes with every applied rig
// calibration, and the camera channel off.
slam::LioConfig odometry_config_from_rig(const RigCalibration& rig);

// Group 1 with its defaults and the mounts of a default rig calibration.
slam::LioConfig make_default_mapping_config();

struct MappingConfig {
    // Group 1: the estimator's parameters (odometry, visual and camera stages, camera channel).
    slam::LioConfig estimator = make_default_mapping_config();

    // Group 2: start of tracking.
    std::int64_t stationary_min_samples = 200;
    double stationary_max_gyro_std = 0.02;  // rad/s, per axis
    double stationary_max_accel_std = 0.5;  // m/s^2, per axis
    Eigen::Quaterniond start_orientation = Eigen::Quaterniond::Identity();

    // Group 3: keyframes, loop closure and pose graph.
    slam::LoopClosureConfig loop_closure;

    // Group 4: keyframe hand-off and camera time.
    bool keyframes_enabled = true;        // off: no keyframes, so no loop closure
    double camera_time_offset_s = 0.0;    // added to every camera frame time
    double keyframe_downsample_m = 0.05;  // voxel edge a scan is thinned to before it becomes a keyframe

    // Group 5: GNSS fix policy, lever arm, georeference and smoother options.
    gnss::GnssConfig gnss;

    // Group 6: IMU start buffer.
    std::int64_t imu_buffer_limit = 400;      // samples kept while tracking has not started
    std::int64_t moving_start_samples = 600;  // without a stationary window, start in motion after these
};

}  // namespace zavrin::desktop
