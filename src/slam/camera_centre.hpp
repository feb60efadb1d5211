#pragma once

#include "camera/camera_model.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::slam {

struct CentreEstimate {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();  // world, m
    bool ok = false;
};

// Two-point RANSAC over the camera centre with the world-to-camera rotation known, refined on
// the inliers. The generator is seeded from the correspondence count only, so equal inputs
// always give equal masks. inlier_mask gets one byte per correspondence (1 inlier).
CentreEstimate estimate_camera_centre(std::span<const Eigen::Vector3d> points,
                                      std::span<const Eigen::Vector2d> pixels,
                                      const camera::CameraModel& camera,
                                      const Eigen::Matrix3d& camera_from_world, double threshold_px,
                                      std::int32_t hypotheses, std::uint64_t min_inliers,
                                      std::vector<std::uint8_t>& inlier_mask);

}  // namespace zavrin::slam
