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

// Outcomes of the two camera steps of the filter; both steps are switched off in this build of
// the estimator, so the records stay zero.
struct TrackingStepResult {
    bool applied = false;
    std::uint64_t tracks = 0;
};

struct VisualStepResult {
    bool applied = false;
    std::uint64_t patches = 0;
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
