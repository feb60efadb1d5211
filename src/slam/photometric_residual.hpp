#pragma once

// One stored patch turned into filter rows at one pyramid level: the affine warp that the
// patch's plane induces between the reference and the current camera, and the photometric
// residual of one patch pixel with its Jacobian over the error state.

#include "camera/camera_model.hpp"
#include "camera/luma_image.hpp"
#include "slam/filter_observation.hpp"
#include "slam/lio_state.hpp"
#include "slam/skew.hpp"
#include "slam/visual_map.hpp"

#include <Eigen/Core>

#include <optional>

namespace zavrin::slam {

// Gradient of the single-precision bilinear grey value (camera::bilinear_sample) at (x, y).
Eigen::Vector2f grey_gradient(const camera::LumaImage& image, double x, double y);

// Linear part of the plane homography from reference to current camera, in level pixels.
// Identity when the plane passes (within 1e-6) through the reference centre.
Eigen::Matrix2d patch_affine_warp(const Eigen::Vector3d& normal_in_reference,
                                  const Eigen::Vector3d& point_in_reference,
                                  const Eigen::Matrix4d& current_from_reference, double fx, double fy);

// The warp of a patch for a current camera pose (camera to world).
Eigen::Matrix2d patch_warp_for_pose(const VisualPatch& patch, const Eigen::Matrix4d& world_from_camera,
                                    double fx, double fy);

// Residual g (I_cur - rho I_ref) of one patch pixel at the patch centre's projection plus the
// offset, with rho = s_ref / s_cur and g = sqrt(2 / (rho^2 + 1)); nothing when the centre does
// not project, the offset pixel leaves the interior band or a gain is not positive.
std::optional<FilterObservation> photometric_row(const VisualPatch& patch, float reference_value,
                                                 const Eigen::Vector2d& offset,
                                                 const camera::LumaImage& image,
                                                 const camera::CameraModel& camera, const LioState& state,
                                                 const Eigen::Matrix4d& body_from_camera,
                                                 const Eigen::Vector3d& angular_velocity);

// A world point's projection at one state and the parts of its Jacobian over the error state
// that do not depend on the residual: what the 64 pixels of one patch share, and what both
// rows of a tracked feature's reprojection error use. Nothing when the point does not project.
struct PatchProjection {
    Eigen::Vector2d centre;
    Eigen::Matrix<double, 2, 3> projection_jacobian;
    Eigen::Matrix3d position_block;  // d p_c / d position
    Eigen::Matrix3d rotation_block;  // d p_c / d rotation
    Eigen::Vector3d time_block;      // d p_c / d time
};
std::optional<PatchProjection> project_point(const Eigen::Vector3d& position,
                                             const camera::CameraModel& camera, const LioState& state,
                                             const Eigen::Matrix4d& body_from_camera,
                                             const Eigen::Vector3d& angular_velocity);
std::optional<FilterObservation> photometric_row(const PatchProjection& projection, const VisualPatch& patch,
                                                 float reference_value, const Eigen::Vector2d& offset,
                                                 const camera::LumaImage& image, double state_gain);

}  // namespace zavrin::slam
