#pragma once

// The robustly weighted Gauss-Newton solve of the camera-from-LiDAR transform that lays the
// LiDAR depth edges of one or more scenes onto their image edges, with its uncertainty.

#include "calibration/edge_matching.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct EdgeAlignmentResult {
    bool ok = false;
    RigidTransform camera_from_lidar = RigidTransform::Identity();
    bool converged = false;
    bool converged_on_rms = false;
    std::uint64_t iterations = 0;
    std::uint64_t matched_points = 0;
    EdgeMatchStats match_stats;
    Eigen::Matrix<double, 6, 6> covariance = Eigen::Matrix<double, 6, 6>::Zero();  // rad^2, m^2
    std::array<double, 3> rotation_sigma_deg{};
    std::array<double, 3> translation_sigma_mm{};
    Eigen::Matrix<double, 6, 1> weakest_direction = Eigen::Matrix<double, 6, 1>::Zero();
    double weakest_sigma = 0.0;
    Eigen::Vector3d camera_centre_m = Eigen::Vector3d::Zero();  // LiDAR frame
    double centre_offset_mm = 0.0;                              // from the measured offset
    std::string message;
};

// The empty or cancelled cases, refusals and failures come back in ok and message.
EdgeAlignmentResult solve_edge_alignment(std::span<const CalibrationScene> scenes,
                                         const RigidTransform& start, const EdgeSolveConfig& settings,
                                         const CancelRequested& cancel = {});

// -R^T t: the camera centre in the LiDAR frame.
Eigen::Vector3d camera_centre_in_lidar(const RigidTransform& camera_from_lidar);

// Every k-th point with k = floor(count / budget); all of them for budget 0 or a short list.
std::vector<DepthEdgePoint> thin_edge_points(std::span<const DepthEdgePoint> points, std::uint64_t budget);

// d(distance_px) / d(pose increment).
Eigen::Matrix<double, 1, 6> edge_jacobian_row(const EdgeMatch& match, const camera::CameraModel& camera,
                                              const RigidTransform& camera_from_lidar);

struct EdgeNoise {
    double pixel_sigma_px = 1.5;
    double range_sigma_m = 0.02;
    double beam_angle_sigma_rad = 0.0015;
};

// Variance of distance_px from image noise, range noise along the beam and beam-angle noise across it.
double edge_residual_variance(const EdgeMatch& match, const camera::CameraModel& camera,
                              const RigidTransform& camera_from_lidar, const EdgeNoise& noise);

// ZAVRIN_SOLVER_TRACE is defined: one "[solve]" line per iteration on standard error.
bool solver_trace_enabled();

}  // namespace zavrin::desktop
