#pragma once

#include "camera/camera_intrinsics.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::slam {

using camera::CameraIntrinsics;

// The colour camera as the estimator projects with it. The camera imagery area owns the full
// model (unprojection, pyramid levels); the estimator needs only the forward projection.
struct CameraModel {
    CameraIntrinsics intrinsics;
    bool no_distortion = true;

    // Pixel (u, v) of a camera-frame point; nothing for a depth of at most 1e-6 or a pixel
    // outside [0, width) x [0, height).
    std::optional<Eigen::Vector2d> project(const Eigen::Vector3d& point) const;
};

// Model with the no-distortion flag set when all five coefficients are exactly zero.
CameraModel make_camera_model(const CameraIntrinsics& intrinsics);

struct GreyImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<float> values;  // row by row
};

using ImagePyramid = std::vector<GreyImage>;  // level 0 first

// 8-bit RGB image, three bytes per pixel, row by row.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;

    // Bilinear colour at (x, y) on the 0-255 scale; nothing outside [0, W - 2] x [0, H - 2]
    // or when the byte count does not match the size.
    std::optional<std::array<float, 3>> sampleBilinear(double x, double y) const;
};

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
