#pragma once

#include <Eigen/Core>

#include <cstdint>

namespace zavrin::slam {

// Parameters of the visual-map step (the visual-step block of LioConfig).
struct VisualStepParams {
    Eigen::Matrix4d body_from_camera = Eigen::Matrix4d::Identity();  // camera to IMU body
    double visual_radius_m = 20.0;
    std::int32_t visual_cell_px = 30;
    double max_view_angle_deg = 80.0;
    double raycast_range_m = 20.0;
    double raycast_hit_radius_m = 0.0;  // 0 or less: the voxel size
    std::uint64_t plane_neighbours = 5;
    std::uint64_t visual_iterations = 4;
    double visual_convergence = 0.0001;
    double visual_huber_threshold = 0.0;  // 0: off
    double max_patch_mse = 1000.0;
    double view_score_margin = 0.02;
    double view_score_weight = 0.5;
    bool depth_check = true;
    std::int32_t depth_window_px = 4;
    double depth_tolerance_m = 0.05;
    bool check_reference_view = true;
};

// Parameters of the frame-tracking step. In LioConfig the leading transform is not used: the
// estimator puts body_from_camera of the visual-step block in its place.
struct TrackingParams {
    Eigen::Matrix4d body_from_camera = Eigen::Matrix4d::Identity();
    std::int32_t track_target_count = 200;
    std::int32_t track_cell_px = 30;
    double track_quality_level = 0.01;
    std::int32_t track_half_window_px = 7;
    std::int32_t track_pyramid_levels = 3;
    std::int32_t track_lk_iterations = 30;
    double track_lk_epsilon_px = 0.01;
    double track_min_eigenvalue = 1.0;
    double track_max_fb_error_px = 1.0;
    double track_ransac_threshold_px = 2.0;
    std::int32_t track_ransac_iterations = 100;
    double track_pixel_sigma_px = 1.0;
    double track_huber_px = 2.0;
    double track_max_reprojection_px = 3.0;
    double track_max_depth_m = 40.0;
    double track_min_depth_m = 0.5;
    double track_occlusion_ratio = 0.05;
    std::int32_t track_occlusion_window_px = 4;
    std::uint64_t track_update_iterations = 4;
    double track_convergence = 0.0001;
    std::uint64_t track_min_tracks = 15;
};

}  // namespace zavrin::slam
