#pragma once

namespace zavrin::slam {

// Noise model and reset covariance of the error-state filter; the leading fields of LioConfig.
// Noise and walk fields are standard deviations; the initial ... variance fields are variances.
struct FilterParams {
    double gyro_noise = 0.001;        // rad/sqrt(s)
    double accel_noise = 0.015;       // m/s/sqrt(s)
    double gyro_bias_walk = 0.00001;  // rad/s/sqrt(s)
    double accel_bias_walk = 0.0001;  // m/s^2/sqrt(s)
    double initial_position_variance = 0.0001;
    double initial_velocity_variance = 0.01;
    double initial_rotation_variance = 0.0001;
    double initial_gyro_bias_variance = 0.000001;
    double initial_accel_bias_variance = 0.0001;
    double initial_gravity_variance = 0.0001;
    double initial_extrinsic_rotation_variance = 0.000001;
    double initial_extrinsic_translation_variance = 0.00001;
    bool weak_direction_weighting = false;
    double weak_direction_threshold = 1.0;  // square root of information
    double initial_log_gain_variance = 1.0;
    double log_gain_walk = 0.01;  // 1/sqrt(s)
    double initial_time_offset_variance = 1e-12;
    double time_offset_walk = 0.0;             // s/sqrt(s)
    double lidar_position_inflation = 0.0035;  // m
    double lidar_rotation_inflation = 0.0005;  // rad
};

}  // namespace zavrin::slam
