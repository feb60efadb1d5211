#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <optional>

namespace zavrin::slam {

// One relative constraint: the measured pose of `to` expressed in the frame of `from`.
// Tangent order of the information matrix: translation (x, y, z) then rotation (x, y, z).
struct PoseGraphEdge {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    Eigen::Isometry3d measurement = Eigen::Isometry3d::Identity();
    Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Identity();
    bool robust = false;  // takes part in the robust weighting (loop closures)
};

// One absolute position constraint on a node.
struct PoseGraphAnchor {
    std::uint64_t pose = 0;                              // node number
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // m, world frame
    double weight = 0.0;                                 // of the squared position error
};

struct PoseGraphOptions {
    std::int64_t max_iterations = 40;
    double step_tolerance = 1e-8;
    double initial_damping = 1e-6;
    double robust_width = 3.0;  // Geman-McClure width, in units of sqrt(e^T I e)
    double robust_step = 1.4;   // shrink factor of the non-convexity parameter per iteration
    std::uint64_t covariance_pose = 0;
    bool compute_covariance = false;
};

struct PoseGraphResult {
    bool converged = false;
    std::uint64_t iterations = 0;  // last outer iteration (from 1) that accepted a step
    std::uint64_t edges_used = 0;
    std::uint64_t anchors_used = 0;
    double initial_cost = 0.0;
    double final_cost = 0.0;
    std::uint64_t rejected_edges = 0;
    std::optional<Eigen::Matrix<double, 6, 6>> covariance;
    // Every damping attempt of an iteration failed to give a finite step (factorisation or solve
    // failure): the solve stopped there and `converged` is clear.
    bool solve_failed = false;
};

}  // namespace zavrin::slam
