#pragma once

// Every setting of one extrinsic calibration: the stillness limits of a capture, the refusal
// floors of capture preparation, the two edge extractors, the edge-alignment solve, the coarse
// initial search, the acceptance limits and the reflectivity appearance check. A plain value
// record: a solve works on its own copy.

#include <array>
#include <cstdint>
#include <string>

namespace zavrin::desktop {

struct PlanePairEdgeConfig {
    double voxel_size_m = 0.5;
    double thin_cell_m = 0.02;  // a capture's points are thinned to one per cube of this side
    double plane_inlier_m = 0.02;
    std::uint64_t min_plane_points = 60;
    std::uint64_t max_planes_per_voxel = 8;
    std::uint64_t ransac_iterations = 200;
    double min_crease_angle_deg = 30.0;
    double edge_step_m = 0.005;
    double edge_support_near_m = 0.03;
    double edge_support_far_m = 0.06;
    std::uint64_t min_edge_samples = 10;
    double min_range_m = 0.5;
    double max_range_m = 20.0;
};

struct ImageEdgeConfig {
    double canny_low = 10.0;
    double canny_high = 30.0;
    double blur_sigma_px = 1.0;  // no blur when not above 0
    double min_component_per_fx = 0.0747553959470849;
    std::int32_t grid_cell_px = 4;

    // Shortest edge component kept, in pixels: max(1, lround(focal_px * min_component_per_fx)).
    std::int32_t min_component_length(double focal_px) const;
};

enum class TranslationMode : std::int32_t { prior = 0, rotation_only = 1, free = 2 };

struct EdgeSolveConfig {
    std::uint64_t neighbours = 5;
    double max_match_distance_px = 30.0;
    double max_line_spread_ratio = 0.15;
    double max_direction_cos = 0.5;
    double pixel_sigma_px = 1.5;
    double range_sigma_m = 0.02;
    double beam_angle_sigma_rad = 0.0015;
    TranslationMode translation_mode = TranslationMode::rotation_only;
    std::array<double, 3> measured_offset_m{0.0, 0.0, 0.0};  // camera centre in the LiDAR frame
    double offset_prior_sigma_m = 0.005;
    std::uint64_t max_iterations = 60;
    double rotation_step_tol_rad = 1e-5;
    double translation_step_tol_m = 1e-5;
    double rms_change_tol_px = 0.02;
    std::uint64_t max_lidar_edge_points = 20000;
    std::uint64_t min_matches = 200;
    double huber_threshold = 2.0;
    double radius_median_factor = 4.0;
    double min_match_distance_px = 3.0;
};

struct InitialPoseSearchConfig {
    double rotation_range_deg = 6.0;
    double rotation_step_deg = 0.5;
    double translation_range_m = 0.06;
    double translation_step_m = 0.02;
    bool search_translation = true;
};

struct AssessmentLimits {
    double max_held_out_px = 2.0;
    double max_rotation_sigma_deg = 0.2;
    double max_capture_disagreement_deg = 0.5;
    double min_coverage = 0.15;
    double min_null_margin_px = 0.25;
    std::uint64_t min_matched_points = 200;
};

enum class ReflectivityModel : std::int32_t { raw = 0, range_compensated = 1 };

struct AppearanceCheckConfig {
    ReflectivityModel reflectivity_model = ReflectivityModel::raw;
    std::uint64_t histogram_bins = 16;
    std::uint64_t max_points = 60000;
    std::uint64_t min_points = 500;
    std::uint64_t max_iterations = 600;
    std::uint64_t max_halvings = 3;
    double rotation_step_deg = 1.5;
    double translation_step_m = 0.02;
    double score_tolerance = 1e-6;
    double rotation_probe_deg = 2.0;
    double min_rotation_score_drop = 0.002;
    double translation_probe_m = 0.02;
    double min_translation_score_drop = 0.002;
    bool rotation_only = false;
    double coupled_probe_deg = 1.0;
    double coupled_probe_m = 0.01;
    double min_coupled_score_drop = 0.002;
};

struct CalibrationCaptureConfig {
    double max_rotation_deg = 2.0;
    double max_rate_deg_s = 10.0;
    double max_gyro_bias_deg_s = 0.5;
    double max_lean_deg = 1.0;
    PlanePairEdgeConfig plane_edges;
    ImageEdgeConfig image_edges;
    EdgeSolveConfig solve;
    InitialPoseSearchConfig initial_search;
    AssessmentLimits assessment;
    AppearanceCheckConfig appearance;
    bool check_appearance = false;
    std::uint64_t frames_to_examine = 60;
    double min_sharpness = 1.0;
    double min_mean_brightness = 40.0;
    double max_crushed_fraction = 0.06;
    double crushed_level = 16.0;
    double dim_brightness_advice = 85.0;
    double soft_sharpness_advice = 6.0;
    std::uint64_t min_lidar_points = 100000;
    std::uint64_t min_depth_edge_points = 2000;
    bool build_overlay = false;
};

// Empty when every setting can be used; otherwise the first one that cannot, as an operator
// sentence: a figure that is not finite, or a step, spacing, size or iteration count that would
// make a search, a sampling walk or a fit run for ever or do nothing at all.
std::string check_calibration_capture_config(const CalibrationCaptureConfig& config);

}  // namespace zavrin::desktop
