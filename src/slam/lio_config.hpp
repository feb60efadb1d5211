#pragma once

#include "slam/camera_step_params.hpp"
#include "slam/filter_params.hpp"
#include "slam/map_params.hpp"

#include <Eigen/Core>

#include <cstdint>

namespace zavrin::slam {

// Parameter record of the estimator. The filter section comes first (FilterParams, so a
// FilterParams copy is a slice of it), then the odometry, scan-assembly, visual-step, tracking
// and camera-handling sections. Lengths in metres, times in seconds unless named _ns.
struct LioConfig : FilterParams {
    // LiDAR-to-IMU transform put into the state at a reset.
    Eigen::Matrix4d imu_from_lidar = Eigen::Matrix4d::Identity();

    // Odometry section.
    double map_voxel_size = 0.5;
    double scan_voxel_size = 0.2;
    double plane_search_radius = 0.4;
    std::uint64_t plane_neighbours = 5;
    std::uint64_t plane_min_points = 5;
    double plane_max_eigen_ratio = 0.05;
    double range_sigma = 0.02;
    double bearing_sigma = 0.00087;  // rad
    double beam_divergence = 0.0;    // rad
    double min_incidence_cos = 0.15;
    double shared_surface_sigma = 0.005;
    bool use_voxel_planes = true;
    double voxel_plane_max_distance = 0.1;
    double surface_normal_scale = 8.0;
    double surface_offset_step = 0.5;
    double lidar_huber_threshold = 0.1;
    double local_map_radius = 200.0;  // 0 or less: never crop
    double local_map_recrop_distance = 50.0;
    double correspondence_reuse_step = 0.0;
    std::uint64_t max_iterations = 5;
    double convergence_step = 0.0001;
    std::uint64_t min_correspondences = 20;
    double max_mean_residual = 0.3;
    double min_insert_observability = 0.2;
    double recovery_after = 0.3;
    double min_point_range = 0.0;  // 0 or less: off
    double new_segment_after = 3.0;
    std::uint64_t recovery_interval = 2;
    double recovery_radius_start = 1.5;
    double recovery_radius_end = 0.4;
    std::uint64_t recovery_max_points = 1500;
    double recovery_jump_base = 0.3;
    double recovery_jump_rate = 1.0;  // m/s
    double recovery_min_match_fraction = 0.5;
    double recovery_residual_factor = 2.0;
    double recovery_residual_floor = 0.05;
    double reinit_arm_gap = 0.5;
    double reinit_window = 5.0;
    double reinit_residual_floor = 0.15;
    double imu_gap_limit = 0.1;
    double max_speed = 40.0;  // m/s

    // Scan-assembly section.
    std::uint64_t scan_period_ns = 100'000'000;
    std::uint64_t max_pending_scans = 20;
    std::uint64_t max_imu_lag_ns = 300'000'000;
    std::uint64_t max_queued_imu_samples = 4'000;

    // Visual-step section (its body_from_camera is the colour camera's transform for every
    // camera step).
    VisualStepParams visual_step;

    // Tracking section.
    TrackingParams tracking;

    // Camera handling.
    bool frame_tracking_update = true;
    bool visual_map_update = true;
    bool camera_in_filter = false;
    VisualMapParams visual_map;
    RadianceMapParams radiance_map;
    double colour_radius_m = 80.0;
    std::int32_t zbuffer_cell_px = 8;
    std::int32_t zbuffer_splat_cells = 1;
    double occlusion_ratio = 0.25;
    double occlusion_margin_m = 0.1;
    std::uint64_t max_pending_frames = 60;
    std::uint64_t frame_wait_ns = 20'000'000;
};

// The record every mapping configuration starts from: the defaults with the rig's LiDAR
// extrinsic and effective camera-to-body transform, a 1 m near-range cut and camera frames
// used for colouring only.
LioConfig lio_config_from_rig(const Eigen::Matrix4d& imu_from_lidar,
                              const Eigen::Matrix4d& effective_body_from_camera);

// Voxel sizes and plane search radius of a capture profile (indoor 0, outdoor 1, aerial 2,
// forest 3; any other value is outdoor). No other field differs between profiles.
void apply_lio_profile_overrides(LioConfig& config, int capture_profile);

}  // namespace zavrin::slam
