/*
 * select_rebuild_keyframes copies the nearby keyframes, and start_map_rebuild moves the finished
 * input into a task that runs run_map_rebuild. The task builds the geometry from the keyframe
 * points, then carries the radiance and visual entries from the previous poses to the corrected
 * ones.
 */
#include "mapping/map_rebuild_task.hpp"

#include "slam/lio_odometry.hpp"

#include <utility>

namespace zavrin::desktop {
namespace {

// Prefers the full cloud and falls back to the compact points; with neither, the keyframe
// contributes an empty list.
std::vector<Eigen::Vector3d> rebuild_points_of(const slam::Keyframe& keyframe) {
    if (!keyframe.points.empty()) {
        return keyframe.points;
    }
    std::vector<Eigen::Vector3d> points;
    points.reserve(keyframe.compact_points.size());
    for (const Eigen::Vector3f& p : keyframe.compact_points) {
        points.push_back(p.cast<double>());
    }
    return points;
}

}  // namespace

std::vector<RebuildKeyframe> select_rebuild_keyframes(std::span<const slam::Keyframe> keyframes,
                                                      const Eigen::Vector3d& centre,
                                                      double local_map_radius) {
    std::vector<RebuildKeyframe> selected;
    for (const slam::Keyframe& keyframe : keyframes) {
        // Largest per-axis distance, so the region is a cube: with a radius of 100 m, an offset of
        // (240, 240, 0) is within the 250 m limit although it is about 339 m away.
        const Eigen::Vector3d d = (keyframe.pose.translation() - centre).cwiseAbs();
        if (local_map_radius <= 0.0 || d.maxCoeff() <= local_map_radius + kRebuildKeyframeMargin) {
            selected.push_back(RebuildKeyframe{keyframe.pose, rebuild_points_of(keyframe)});
        }
    }
    return selected;
}

RebuildOutcome run_map_rebuild(RebuildInput input) {
    RebuildOutcome outcome;
    std::vector<Eigen::Vector3d> points;
    // point_total only sizes the reservation; a negative value is raised to 0, since the unsigned
    // cast would otherwise request a huge one.
    points.reserve(static_cast<std::size_t>(std::max<std::int64_t>(input.point_total, 0)));
    for (const RebuildKeyframe& keyframe : input.keyframes) {
        for (const Eigen::Vector3d& p : keyframe.points) {
            points.push_back(keyframe.pose * p);
        }
    }
    outcome.geometry =
        slam::build_voxel_map(points, input.voxel_edge, input.thinning_voxel, input.centre, input.half_width);
    // Counts the points handed to the voxel map, not those it keeps, and must be read before the
    // list is emptied.
    outcome.geometry_points = static_cast<std::int64_t>(points.size());
    points = {};

    // The entries are moved out of the input, but both pose lists are passed unmoved because the
    // visual map needs them again.
    outcome.radiance = slam::rebuild_radiance_map(input.radiance_params, std::move(input.radiance_entries),
                                                  input.previous_poses, input.corrected_poses);
    outcome.visual = slam::rebuild_visual_map(input.visual_params, std::move(input.visual_entries),
                                              input.previous_poses, input.corrected_poses);
    return outcome;
}

std::future<RebuildOutcome> start_map_rebuild(RebuildInput input) {
    // The lambda is mutable so that it can move its captured input on instead of copying it.
    return std::async(std::launch::async,
                      [input = std::move(input)]() mutable { return run_map_rebuild(std::move(input)); });
}

}  // namespace zavrin::desktop
