#pragma once

#include "spatial/coverage_edges.hpp"
#include "spatial/point_kd_tree.hpp"
#include "spatial/voxel_map.hpp"

#include <Eigen/Geometry>

#include <cstdint>
#include <span>

namespace zavrin::slam {

// Rigid transform held as a 4 x 4 homogeneous matrix; applied to p it gives R p + t.
using Isometry3d = Eigen::Isometry3d;

struct IcpParams {
    std::uint64_t max_iterations = 0;
    double max_correspondence_distance = 0.0;  // m; pairs only strictly closer than this
    std::uint64_t min_correspondences = 0;
    double convergence_translation = 0.0;  // m
    double max_rms = 0.0;                  // m
    double huber_threshold = 0.0;          // m; 0 or less: all weights 1
    bool yaw_only = false;                 // rotation about z plus translation
    // With both set, a pair whose map point lies at the edge of the map's coverage counts only when
    // its cloud point lies at the edge of the cloud's: where one scan stops and the other goes on,
    // the going scan's points see neighbours on one side only and are pulled over the edge.
    const CoverageEdges* map_edges = nullptr;    // in the map's frame
    const CoverageEdges* cloud_edges = nullptr;  // in the cloud's own frame
    // A pair counts only when no cloud point lies nearer its map point than half the pair's length
    // less the slack (m): the cloud's points past what the map covers reach for other surfaces.
    bool reciprocal = false;
    double reciprocal_slack = 0.0;
    // Steps that keep their direction and shrink are summed ahead at once (a slide along a
    // dominant plane, resisted by few pairs, would take hundreds of iterations otherwise).
    bool accelerate = false;
};

enum class IcpFailure : std::uint8_t {
    None = 0,
    TooFewCorrespondences = 1,
    ResidualTooLarge = 2,
};

struct IcpResult {
    bool ok = false;
    IcpFailure failure = IcpFailure::None;
    Isometry3d pose = Isometry3d::Identity();  // map from cloud
    double rms = 0.0;                          // m; 0 after TooFewCorrespondences
    std::uint64_t correspondences = 0;
    std::uint64_t iterations = 0;
};

// Aligns the cloud to the map by iterative closest points, starting from initial_pose. A call
// that forms no pair (no iteration allowed, or no overlap) fails with TooFewCorrespondences; a
// non-finite residual fails with ResidualTooLarge. The map must not change during the call.
IcpResult register_point_to_point(const IcpParams& params, std::span<const Vector3d> cloud,
                                  const VoxelMap& map, const Isometry3d& initial_pose);
// The same against a point set that keeps every point (the voxel map caps points per voxel).
IcpResult register_point_to_point(const IcpParams& params, std::span<const Vector3d> cloud,
                                  const PointKdTree& map, const Isometry3d& initial_pose);

// Weighted least-squares rigid fit (Kabsch) of targets ~ R sources + t. Identity when the lists
// are empty, differ in length, or the weights do not sum to a positive finite value.
Isometry3d fit_rigid_transform(std::span<const Vector3d> sources, std::span<const Vector3d> targets,
                               std::span<const double> weights);
// The same with the rotation restricted to the z axis; the result has no roll or pitch.
Isometry3d fit_yaw_transform(std::span<const Vector3d> sources, std::span<const Vector3d> targets,
                             std::span<const double> weights);

}  // namespace zavrin::slam
