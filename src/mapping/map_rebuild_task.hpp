#pragma once

// The loop-closure map rebuild that runs beside the mapping loop: a self-contained copy of the
// keyframes under their corrected poses goes in, a new geometry map and radiance map come out.

#include "loop_closure/loop_closure_config.hpp"
#include "slam/map_rebuild.hpp"
#include "slam/radiance_map.hpp"
#include "spatial/voxel_map.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <future>
#include <span>
#include <vector>

namespace zavrin::desktop {

struct RebuildKeyframe {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();  // corrected, body to map
    std::vector<Eigen::Vector3d> points;                     // body frame
};

struct RebuildInput {
    slam::RadianceMapParams radiance_params;
    std::vector<slam::RadianceSample> radiance_entries;
    slam::VisualMapParams visual_params;
    std::vector<slam::VisualPatch> visual_entries;
    std::vector<Eigen::Isometry3d> previous_poses;
    std::vector<Eigen::Isometry3d> corrected_poses;
    std::vector<RebuildKeyframe> keyframes;
    std::int64_t point_total = 0;
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double half_width = 0.0;  // 0 or less: no box
    double voxel_edge = 0.5;
    double thinning_voxel = 0.0;
};

struct RebuildOutcome {
    slam::VoxelMap geometry{0.5, 20};
    std::int64_t geometry_points = 0;
    // No map, and the reason, when the radiance samples could not follow the corrected poses;
    // the estimator then keeps its live colour map.
    slam::RadianceMapRebuild radiance;
    slam::VisualMap visual;
};

// Margin around the odometry's local map within which keyframes go into a rebuild (m).
inline constexpr double kRebuildKeyframeMargin = 150.0;

// The keyframes whose positions lie in the cube of half edge local_map_radius +
// kRebuildKeyframeMargin about the centre (all of them when local_map_radius <= 0), each under
// its corrected pose. A keyframe whose full cloud the loop closure has released gives its
// compact map points instead, so its geometry stays in the rebuilt map.
std::vector<RebuildKeyframe> select_rebuild_keyframes(std::span<const slam::Keyframe> keyframes,
                                                      const Eigen::Vector3d& centre, double local_map_radius);

// The task body: pure, touches nothing but its input.
RebuildOutcome run_map_rebuild(RebuildInput input);

// Starts the task on its own asynchronous thread; its result or exception arrives through the
// future. Letting go of the future waits for the task to end.
std::future<RebuildOutcome> start_map_rebuild(RebuildInput input);

}  // namespace zavrin::desktop
