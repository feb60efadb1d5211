#pragma once

// Matching the LiDAR depth edges of a scene, projected through a candidate camera-from-LiDAR
// transform, to short straight pieces of image edge, with the reasons points found no partner.
// A pose increment is (rotation vector rad, translation m), both in the camera frame, applied
// on the camera side.

#include "calibration/calibration_capture_config.hpp"
#include "calibration/calibration_scene.hpp"
#include "rig/rigid_transform.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

using PoseIncrement = Eigen::Matrix<double, 6, 1>;

struct EdgeMatch {
    Eigen::Vector3d lidar_point = Eigen::Vector3d::Zero();
    Eigen::Vector3d lidar_direction = Eigen::Vector3d::Zero();
    Eigen::Vector2d line_point = Eigen::Vector2d::Zero();
    Eigen::Vector2d line_normal = Eigen::Vector2d::Zero();
    Eigen::Vector2d pixel = Eigen::Vector2d::Zero();
    double distance_px = 0.0;  // signed, along line_normal
    double range_m = 0.0;
};

// Every examined point lands in edge_points and in exactly one of the others.
struct EdgeMatchStats {
    std::uint64_t edge_points = 0;
    std::uint64_t behind_camera = 0;
    std::uint64_t outside_image = 0;
    std::uint64_t too_few_neighbours = 0;
    std::uint64_t too_far = 0;
    std::uint64_t not_a_line = 0;
    std::uint64_t wrong_direction = 0;
    std::uint64_t matched = 0;
    EdgeMatchStats& operator+=(const EdgeMatchStats& other);
};

// Adds to `stats` when given (never resets it).
std::vector<EdgeMatch> match_edges(const CalibrationScene& scene, const RigidTransform& camera_from_lidar,
                                   const EdgeSolveConfig& settings, EdgeMatchStats* stats);

double scene_match_fraction(const CalibrationScene& scene, const RigidTransform& camera_from_lidar,
                            const EdgeSolveConfig& settings);

// A sum over the scenes, not a mean.
double match_fraction_sum(std::span<const CalibrationScene> scenes, const RigidTransform& camera_from_lidar,
                          const EdgeSolveConfig& settings);

// The operator's sentence for a pass in which nothing matched; empty when something did.
std::string diagnose_edge_matches(const EdgeMatchStats& stats);

// Coordinate sweeps about the start (twice over the rotation axes, then the translation axes
// when asked); a candidate must beat the best match score seen so far. A cancel request returns
// the best pose found until then.
RigidTransform search_initial_pose(std::span<const CalibrationScene> scenes, const RigidTransform& start,
                                   const EdgeSolveConfig& settings, const InitialPoseSearchConfig& search,
                                   const CancelRequested& cancel = {});

RigidTransform apply_pose_increment(const RigidTransform& camera_from_lidar, const PoseIncrement& increment);

Eigen::Matrix3d rotation_from_vector(const Eigen::Vector3d& omega);

Eigen::Matrix3d cross_matrix(const Eigen::Vector3d& v);

}  // namespace zavrin::desktop
