#pragma once

// The LiDAR side of the edge alignment: points along the lines where two fitted planes meet and
// both planes reach the line (wall corners, door frames, a desk against a wall).

#include "calibration/calibration_capture.hpp"
#include "calibration/calibration_capture_config.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct VoxelPlane {
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // unit, sign arbitrary
    double offset = 0.0;                                // normal . p + offset = 0
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    std::vector<Eigen::Vector3d> inliers;
};

struct DepthEdgePoint {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();    // metres, LiDAR frame
    Eigen::Vector3d direction = Eigen::Vector3d::UnitX();  // unit, sign carries no meaning
};

struct PlanePairEdges {
    std::vector<DepthEdgePoint> points;
    std::uint64_t voxels = 0;        // occupied voxels visited
    std::uint64_t planes = 0;        // planes extracted over all voxels
    std::uint64_t usable_pairs = 0;  // pairs at a crease angle with an intersection line
    std::uint64_t edge_pairs = 0;    // pairs that contributed samples
    std::string message;             // why nothing was found, empty otherwise
};

// The cloud is a capture's, already thinned (thin_points_to_cells with config.thin_cell_m).
PlanePairEdges extract_plane_pair_edges(std::span<const CapturePoint> cloud,
                                        const PlanePairEdgeConfig& config);

// Sequential RANSAC with a fixed seed per voxel, so a voxel's planes never depend on the others.
std::vector<VoxelPlane> extract_voxel_planes(std::span<const Eigen::Vector3d> points,
                                             const PlanePairEdgeConfig& config);

// A point on both planes (the one nearest the origin) and the unit direction of their line;
// false for parallel planes.
bool intersect_planes(const VoxelPlane& a, const VoxelPlane& b, Eigen::Vector3d& point,
                      Eigen::Vector3d& direction);

// One flag per sample along foot + (k * step - half_length) * direction: whether an inlier lies
// within `radius` of the line near that sample.
std::vector<bool> line_support_mask(std::span<const Eigen::Vector3d> inliers, const Eigen::Vector3d& foot,
                                    const Eigen::Vector3d& direction, double half_length, double step,
                                    double radius, std::uint64_t samples);

}  // namespace zavrin::desktop
