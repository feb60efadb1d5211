#pragma once

#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"
#include "camera/rgb_image.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::slam {

using camera::CameraIntrinsics;
using camera::CameraModel;
using camera::ImagePyramid;
using camera::make_camera_model;
using camera::RgbImage;

// One prepared camera frame, moved into the estimator.
struct CameraObservation {
    ImagePyramid pyramid;
    CameraModel camera;
    Eigen::Vector3d angular_velocity = Eigen::Vector3d::Zero();  // rad/s, bias-corrected
    std::int64_t time = 0;                                       // ns, sensor clock
    std::optional<RgbImage> colour;
};

// Outcome of the frame-tracking step for one frame.
struct TrackingStepResult {
    std::uint64_t tracks = 0;  // after tracking and consensus, before the reprojection gate
    std::uint64_t track_failures = 0;
    std::uint64_t geometric_outliers = 0;
    std::uint64_t reprojection_outliers = 0;
    std::uint64_t observed_tracks = 0;  // features whose rows went into the committed update
    std::uint64_t new_tracks = 0;
    std::uint64_t iterations = 0;
    double mean_error_before_px = 0.0;
    double mean_error_after_px = 0.0;
    Eigen::Vector3d translation_change = Eigen::Vector3d::Zero();  // m, body frame before the update
    double rotation_change_deg = 0.0;
    Eigen::Vector3d rotation_change = Eigen::Vector3d::Zero();  // rad, axis times angle
};

// Outcome of the visual-map step for one frame.
struct VisualStepResult {
    std::uint64_t candidates = 0;
    std::uint64_t observations = 0;  // rows of the committed update
    std::uint64_t iterations = 0;
    double mean_abs_residual = 0.0;
    std::uint64_t patches_added = 0;
    std::uint64_t references_renewed = 0;
    std::uint64_t rejected_reference_view = 0;
    std::uint64_t rejected_depth = 0;
    std::uint64_t outlier_patches = 0;
};

// What became of one camera frame.
struct CameraFrameResult {
    bool applied = false;
    bool skipped = false;
    std::uint64_t frame_time = 0;
    std::uint64_t odometry_time = 0;
    std::uint64_t state_time = 0;
    TrackingStepResult tracking;
    VisualStepResult visual;
    std::uint64_t samples_added = 0;
    std::uint64_t points_projected = 0;
    std::uint64_t points_occluded = 0;
};

}  // namespace zavrin::slam
