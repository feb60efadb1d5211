#include "mapping/map_rebuild_task.hpp"

#include "slam/lio_odometry.hpp"
#include "slam/map_rebuild.hpp"

#include <utility>

namespace zavrin::desktop {

RebuildOutcome run_map_rebuild(RebuildInput input) {
    RebuildOutcome outcome;
    std::vector<Eigen::Vector3d> points;
    points.reserve(static_cast<std::size_t>(std::max<std::int64_t>(input.point_total, 0)));
    for (const RebuildKeyframe& keyframe : input.keyframes) {
        for (const Eigen::Vector3d& p : keyframe.points) {
            points.push_back(keyframe.pose * p);
        }
    }
    outcome.geometry =
        slam::build_voxel_map(points, input.voxel_edge, input.thinning_voxel, input.centre, input.half_width);
    outcome.geometry_points = static_cast<std::int64_t>(points.size());
    points = {};

    std::vector<slam::RadianceSample> kept;
    if (!input.previous_poses.empty() && input.previous_poses.size() != input.corrected_poses.size()) {
        kept = input.radiance_entries;
    }
    slam::RadianceMapRebuild radiance = slam::rebuild_radiance_map(
        input.radiance_params, std::move(input.radiance_entries), input.previous_poses, input.corrected_poses);
    if (radiance.map) {
        outcome.radiance = std::move(*radiance.map);
    } else {
        outcome.radiance = slam::RadianceMap(input.radiance_params);
        outcome.radiance.assign(kept);
        outcome.radiance_error = radiance.error;
    }
    return outcome;
}

std::future<RebuildOutcome> start_map_rebuild(RebuildInput input) {
    return std::async(std::launch::async, [input = std::move(input)]() mutable {
        return run_map_rebuild(std::move(input));
    });
}

}  // namespace zavrin::desktop
