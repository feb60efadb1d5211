#pragma once

// The colour camera's pinhole model with radial-tangential distortion. Camera frame: x right,
// y down, z along the optical axis; pixel (0, 0) is the centre of the top-left pixel, u the
// column and v the row coordinate.

#include "camera/camera_intrinsics.hpp"

#include <Eigen/Core>

#include <optional>

namespace zavrin::camera {

// A plain value: copied into every user, all operations const.
struct CameraModel {
    CameraIntrinsics intrinsics;
    // All five distortion coefficients are zero (-0.0 included, NaN not); projection and
    // unprojection then skip the lens polynomial.
    bool no_distortion = true;

    // Distorted normalised point of (x, y), with the 2x2 derivative when `jacobian` is given.
    // Always applies the polynomial, whatever `no_distortion` says.
    Eigen::Vector2d distort(const Eigen::Vector2d& normalised, Eigen::Matrix2d* jacobian = nullptr) const;

    // Pixel of a camera-frame point; nothing when the point is not more than 1e-6 in front of
    // the camera or its pixel lies outside [0, width) x [0, height).
    std::optional<Eigen::Vector2d> project(const Eigen::Vector3d& point) const;

    // d(pixel)/d(point), with no image-bounds test; zero when the point is not in front.
    Eigen::Matrix<double, 2, 3> project_jacobian(const Eigen::Vector3d& point) const;

    // The ray (x, y, 1) through a pixel. The lens is inverted by at most 12 Newton steps; when
    // they run out or meet a singular Jacobian the last estimate is returned.
    Eigen::Vector3d unproject(const Eigen::Vector2d& pixel) const;

    // Inside the image with `margin` whole pixels (plus one) to spare on every side.
    bool in_image(const Eigen::Vector2d& pixel, int margin) const;
};

CameraModel make_camera_model(const CameraIntrinsics& intrinsics);

// The model of the image down-sampled `level` times by 2x2 box averaging (level clamped to
// 0..31; level 0 is make_camera_model itself).
CameraModel camera_model_at_level(const CameraIntrinsics& intrinsics, int level);

}  // namespace zavrin::camera
