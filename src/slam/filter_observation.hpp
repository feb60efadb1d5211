#pragma once

#include "slam/lio_state.hpp"

#include <Eigen/Core>

#include <span>

namespace zavrin::slam {

// One scalar measurement row: residual at the current state, its Jacobian with respect to the
// 25-dimensional error state (right perturbations, sphere coordinates of gravity, log gain),
// and its weight (inverse variance). Rows whose weight is not above 0 contribute nothing.
struct FilterObservation {
    double residual = 0.0;
    Vector25d jacobian = Vector25d::Zero();
    double weight = 0.0;
};
static_assert(sizeof(FilterObservation) == 27 * sizeof(double), "a row is 27 contiguous doubles");

using ObservationList = std::span<const FilterObservation>;

// 1 when k <= 0 or |r| <= k, otherwise k / |r|.
double huber_weight(double residual, double threshold);

// information += sum e h h^T, gradient += sum e r h over the usable rows, e = w huber(r, k).
// Both are set to zero first. Rows with a non-finite residual or Jacobian are skipped so that
// one bad row cannot poison the whole update.
void accumulate_normal_equations(ObservationList observations, double huber_threshold, Matrix25d& information,
                                 Vector25d& gradient);

// Point-to-plane row: p is the point in the IMU frame, (R, t) the body pose, (n, q) the plane,
// (R_e, t_e) the LiDAR extrinsic of the state. Weight 2500 (0.02 m standard deviation).
FilterObservation make_point_to_plane_observation(const Vector3d& point_imu, const Eigen::Matrix3d& rotation,
                                                  const Vector3d& position, const Vector3d& plane_normal,
                                                  const Vector3d& plane_point,
                                                  const Eigen::Matrix3d& extrinsic_rotation,
                                                  const Vector3d& extrinsic_translation);

// How evenly the position rows constrain all three directions: 0 (one plane) ... 1 (isotropic).
double translation_observability(ObservationList observations);

// Confidence in a list from its size and residual level, in [0, 1].
double observation_confidence(ObservationList observations);

// Scales information and gradient along weakly observed pose directions (combined information
// alpha A + L below tau^2); does nothing unless tau > 0.
void weight_weak_directions(const Matrix25d& lidar_information, double alpha, double tau,
                            Matrix25d& information, Vector25d& gradient);

}  // namespace zavrin::slam
