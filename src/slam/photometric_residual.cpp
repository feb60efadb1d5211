/*
 * Turns one pixel of a mapped patch into one scalar filter row at a given state. The world point
 * goes through the body and camera frames into the image once, and the Jacobian blocks found there
 * are reused for each pixel offset, which adds its own grey value, gradient and gain terms. The
 * warp functions stand beside this path: they give a 2 x 2 matrix that no row here reads.
 */
#include "slam/photometric_residual.hpp"

#include "slam/state_history.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::slam {

// Differentiates the interpolant itself, so slope and sampled value agree. With f00 = 10, f10 =
// 14, f01 = 20, f11 = 28 and fx = fy = 0.5 the result is (6, 12).
Eigen::Vector2f grey_gradient(const camera::LumaImage& image, double x, double y) {
    const camera::BilinearCell k = camera::bilinear_cell(image, x, y);
    const auto fx = static_cast<float>(k.fx);
    const auto fy = static_cast<float>(k.fy);
    return {(k.f10 - k.f00) * (1.0f - fy) + (k.f11 - k.f01) * fy,
            (k.f01 - k.f00) * (1.0f - fx) + (k.f11 - k.f10) * fx};
}

Eigen::Matrix2d patch_affine_warp(const Eigen::Vector3d& normal_in_reference,
                                  const Eigen::Vector3d& point_in_reference,
                                  const Eigen::Matrix4d& current_from_reference, double fx, double fy) {
    const double d = normal_in_reference.dot(point_in_reference);
    if (std::abs(d) <= 1e-6) {
        return Eigen::Matrix2d::Identity();
    }
    // On the plane n.X = d, so n.X / d is 1 and R X + t can be written as (R + t n^T / d) X. This
    // is why a d near zero has to be turned away first.
    const Eigen::Matrix3d h =
        current_from_reference.topLeftCorner<3, 3>() +
        current_from_reference.topRightCorner<3, 1>() * normal_in_reference.transpose() / d;
    Eigen::Matrix2d a;
    // The focal lengths rescale only the off-diagonal terms; the perspective row of h is left out,
    // so the warp is the same for the whole patch.
    a << h(0, 0), h(0, 1) * fx / fy, h(1, 0) * fy / fx, h(1, 1);
    return a;
}

Eigen::Matrix2d patch_warp_for_pose(const VisualPatch& patch, const Eigen::Matrix4d& world_from_camera,
                                    double fx, double fy) {
    const Eigen::Matrix4d current_from_reference = rigid_inverse(world_from_camera) * patch.reference_pose;
    const Eigen::Matrix3d r_wref = patch.reference_pose.topLeftCorner<3, 3>();
    const Eigen::Vector3d normal = r_wref.transpose() * patch.normal;
    const Eigen::Vector3d point =
        r_wref.transpose() * (patch.position - patch.reference_pose.topRightCorner<3, 1>());
    return patch_affine_warp(normal, point, current_from_reference, fx, fy);
}

std::optional<PatchProjection> project_point(const Eigen::Vector3d& position,
                                             const camera::CameraModel& camera, const LioState& state,
                                             const Eigen::Matrix4d& body_from_camera,
                                             const Eigen::Vector3d& angular_velocity) {
    const Eigen::Matrix3d r_wb = state.rotation.toRotationMatrix();
    const Eigen::Matrix3d r_bc = body_from_camera.topLeftCorner<3, 3>();
    const Eigen::Vector3d t_bc = body_from_camera.topRightCorner<3, 1>();
    const Eigen::Vector3d p_b = r_wb.transpose() * (position - state.position);
    const Eigen::Vector3d p_c = r_bc.transpose() * (p_b - t_bc);
    const std::optional<Eigen::Vector2d> centre = camera.project(p_c);
    if (!centre) {
        return std::nullopt;
    }
    PatchProjection out;
    out.centre = *centre;
    out.projection_jacobian = camera.project_jacobian(p_c);
    out.position_block = -r_bc.transpose() * r_wb.transpose();
    // For a rotation increment applied on the right, in the body frame, R^T p changes by -(w x
    // p_b), which equals skew(p_b) w.
    out.rotation_block = r_bc.transpose() * skew(p_b);
    // Chain rule over time: the body turns at the angular velocity and moves at the state's
    // velocity.
    out.time_block = out.rotation_block * angular_velocity + out.position_block * state.velocity;
    return out;
}

std::optional<FilterObservation> photometric_row(const PatchProjection& projection, const VisualPatch& patch,
                                                 float reference_value, const Eigen::Vector2d& offset,
                                                 const camera::LumaImage& image, double state_gain) {
    const Eigen::Vector2d q = projection.centre + offset;
    // The upper bound leaves room for the right and lower neighbours: at width 640, x may reach
    // 638. The negated form also rejects NaN.
    if (!(q.x() >= 0.0 && q.y() >= 0.0 && q.x() <= image.width - 2.0 && q.y() <= image.height - 2.0)) {
        return std::nullopt;
    }
    const double s_cur = state_gain;
    const double s_ref = patch.reference_scale;
    if (!(s_cur > 0.0) || !(s_ref > 0.0)) {
        return std::nullopt;
    }
    const double current = camera::bilinear_sample(image, q.x(), q.y());
    const Eigen::Vector2d gradient = grey_gradient(image, q.x(), q.y()).cast<double>();
    const double rho = s_ref / s_cur;
    const double lambda = rho * rho + 1.0;
    // Keeps g^2 (1 + rho^2) at 2, so equal noise in both images gives the same residual variance
    // at any gain ratio. Equal gains give rho = 1 and g = 1, a plain difference.
    const double g = std::sqrt(2.0 / lambda);

    FilterObservation row;
    row.residual = g * (current - rho * static_cast<double>(reference_value));
    row.weight = 0.01;
    const Eigen::RowVector3d k = g * gradient.transpose() * projection.projection_jacobian;
    row.jacobian.segment<3>(error_index::kPosition) = (k * projection.position_block).transpose();
    row.jacobian.segment<3>(error_index::kRotation) = (k * projection.rotation_block).transpose();
    // Follows from d rho / d log s_cur = -rho and dg / d rho = -g rho / lambda. With rho = 1,
    // current 100 and reference 90 it is 95.
    row.jacobian[error_index::kLogGain] = g * rho * (rho * current + reference_value) / lambda;
    row.jacobian[error_index::kTimeOffset] = k.dot(projection.time_block);
    return row;
}

std::optional<FilterObservation> photometric_row(const VisualPatch& patch, float reference_value,
                                                 const Eigen::Vector2d& offset,
                                                 const camera::LumaImage& image,
                                                 const camera::CameraModel& camera, const LioState& state,
                                                 const Eigen::Matrix4d& body_from_camera,
                                                 const Eigen::Vector3d& angular_velocity) {
    const std::optional<PatchProjection> projection =
        project_point(patch.position, camera, state, body_from_camera, angular_velocity);
    if (!projection) {
        return std::nullopt;
    }
    return photometric_row(*projection, patch, reference_value, offset, image, state.photometric_gain);
}

}  // namespace zavrin::slam
