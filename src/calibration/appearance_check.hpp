#pragma once

// The appearance check of a solved extrinsic: under the right transform the LiDAR reflectivity of
// the points and the image brightness at their pixels share information. The transform is refined
// by a downhill simplex on that agreement, then probed: if turning or moving the camera a little
// barely changes the score, the scene cannot pin the transform down.

#include "calibration/calibration_capture.hpp"
#include "calibration/calibration_capture_config.hpp"
#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"
#include "rig/rigid_transform.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

using AppearanceOffset = Eigen::Matrix<double, 6, 1>;  // rotation vector (rad), translation (m)

struct AppearanceCheckResult {
    bool passed = false;
    RigidTransform camera_from_lidar = RigidTransform::Identity();
    double final_score = 1.0;
    double initial_score = 1.0;
    double rotation_rise = 0.0;
    double translation_rise = 0.0;
    double coupled_rise = 0.0;
    std::uint64_t samples_in_image = 0;
    std::uint64_t iterations = 0;
    bool converged = false;
    std::string message;
};

struct AppearanceBinEdges {
    std::vector<double> reflectivity;
    std::vector<double> luminance;
};

AppearanceCheckResult check_reflectivity_alignment(std::span<const CapturePoint> points,
                                                   const camera::LumaImage& image,
                                                   const camera::CameraModel& camera,
                                                   const RigidTransform& start,
                                                   const AppearanceCheckConfig& config);

// 1 minus mutual information over joint entropy of the quantile-binned reflectivity and
// brightness, in 0..1, lower being better; 1 wherever the score is undefined.
double appearance_score(std::span<const CapturePoint> points, const camera::LumaImage& image,
                        const camera::CameraModel& camera, const RigidTransform& transform,
                        const AppearanceCheckConfig& config, const AppearanceBinEdges& edges,
                        std::uint64_t* samples = nullptr);

AppearanceBinEdges appearance_bin_edges(std::span<const CapturePoint> points, const camera::LumaImage& image,
                                        const AppearanceCheckConfig& config);

// n - 1 edges: edge i is the value at index (m - 1) * i / n of the m sorted values.
std::vector<double> quantile_edges(std::vector<double> values, std::uint64_t n);

float point_reflectivity(const CapturePoint& point, ReflectivityModel model);

// The rotation turns about the camera axes; the translation is added as it stands.
RigidTransform perturb_transform(const RigidTransform& transform, const AppearanceOffset& offset,
                                 bool rotation_only);

}  // namespace zavrin::desktop
