#pragma once

#include "loop_closure/pose_graph_types.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <span>
#include <vector>

namespace zavrin::slam {

using PoseVector = std::vector<Eigen::Isometry3d>;
using Tangent6 = Eigen::Matrix<double, 6, 1>;

// Corrects the poses (node frame to world) so that they agree with the relative constraints and
// position anchors: damped Gauss-Newton with analytic Jacobians and a sparse LDLT, wrapped in
// graduated non-convexity with a Geman-McClure kernel on the robust edges. The poses change only
// by accepted steps. A solve in which every damping attempt of an iteration failed numerically
// (no finite step) ends at once with `solve_failed` set and `converged` clear.
PoseGraphResult optimise_pose_graph(PoseVector& poses, std::span<const PoseGraphEdge> edges,
                                    std::span<const PoseGraphAnchor> anchors,
                                    const PoseGraphOptions& options);

// Error of an edge: translation then rotation vector of inverse(measurement) x inverse(Ti) x Tj.
Tangent6 pose_graph_edge_error(const Eigen::Isometry3d& from_pose, const Eigen::Isometry3d& to_pose,
                               const Eigen::Isometry3d& measurement);

// An edge's error and its Jacobians with respect to increments (perturb_pose) of the from and
// the to pose.
struct PoseGraphEdgeJacobians {
    Tangent6 error;
    Eigen::Matrix<double, 6, 6> from;
    Eigen::Matrix<double, 6, 6> to;
};
PoseGraphEdgeJacobians pose_graph_edge_jacobians(const Eigen::Isometry3d& from_pose,
                                                 const Eigen::Isometry3d& to_pose,
                                                 const Eigen::Isometry3d& measurement);

// The increment d (translation, rotation vector) applied in the pose's own frame, with the
// rotation re-orthonormalised through a unit quaternion.
Eigen::Isometry3d perturb_pose(const Eigen::Isometry3d& pose, const Tangent6& d);

// Geman-McClure weight (mu c^2 / (r + mu c^2))^2; 1 for a degenerate width, mu or denominator.
double gnc_weight(double squared_error, double mu, double width);

// Rotation vector (angle in [0, pi] times unit axis) of a rotation, through its unit quaternion.
Eigen::Vector3d rotation_vector_of(const Eigen::Matrix3d& rotation);

}  // namespace zavrin::slam
