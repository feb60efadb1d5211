#pragma once

// How the mapping feed reads its map and trajectory out of the loop-closure keyframes. A
// keyframe is read through its compact map points when it has any, else through its full
// points; every list has one entry per point read, in keyframe order.

#include "loop_closure/loop_closure_config.hpp"
#include "mapping/scan_update.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

// World positions of the points.
std::vector<Eigen::Vector3d> keyframe_map_points(std::span<const slam::Keyframe> keyframes);
// Intensities 0..1 as bytes (rounded, clamped; not a number gives 0); a point beyond its
// keyframe's intensity list reads 0. Empty without keyframes.
std::vector<std::uint8_t> keyframe_map_intensities(std::span<const slam::Keyframe> keyframes);
// The tags of compact points (0 beyond a keyframe's flag list, and for points read through a
// full cloud); empty when no keyframe carries any flag.
std::vector<std::uint8_t> keyframe_map_flags(std::span<const slam::Keyframe> keyframes);
// Each point's keyframe time.
std::vector<double> keyframe_map_times(std::span<const slam::Keyframe> keyframes);

// An accepted scan's pose as the trajectory keeps it: relative to the newest keyframe while
// keyframes are on and one exists, else as the plain map pose.
TrajectoryRecord make_trajectory_record(const Eigen::Matrix4d& pose, double time,
                                        std::span<const slam::Keyframe> keyframes, bool keyframes_enabled);
// The records under the keyframes' current poses; a record whose keyframe no longer exists is
// left out.
std::vector<TimedPose> corrected_trajectory(std::span<const TrajectoryRecord> records,
                                            std::span<const slam::Keyframe> keyframes);

}  // namespace zavrin::desktop
