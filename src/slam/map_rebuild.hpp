#pragma once

#include "slam/radiance_map.hpp"
#include "slam/visual_map.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::slam {

// C_i = new_i x inverse(old_i) for each keyframe; nothing when the lists differ in length.
std::optional<std::vector<Eigen::Isometry3d>> keyframe_corrections(
    std::span<const Eigen::Isometry3d> old_poses, std::span<const Eigen::Isometry3d> new_poses);

// Index of the keyframe whose old position is nearest (the first one on a tie); the list must
// not be empty.
std::size_t nearest_keyframe(std::span<const Eigen::Isometry3d> old_poses, const Eigen::Vector3d& position);

// A rebuilt map, or the reason there is none.
struct RadianceMapRebuild {
    std::optional<RadianceMap> map;
    std::string error;
};

// Moves every radiance sample by the correction of the keyframe nearest to it (old poses) and
// assigns them to a new map. With no keyframes the samples are assigned unmoved. Pose lists of
// different lengths are an error: the keyframe records and the solve disagree, so no map is
// built from them.
RadianceMapRebuild rebuild_radiance_map(const RadianceMapParams& params,
                                        std::vector<RadianceSample>&& samples,
                                        std::span<const Eigen::Isometry3d> old_poses,
                                        std::span<const Eigen::Isometry3d> new_poses);

// Moves every patch (position, normal, reference pose) by the correction of the keyframe whose
// old position is nearest to the patch's reference camera, and assigns them to a new map. With
// no keyframes, or pose lists of different lengths, the patches are assigned unmoved.
VisualMap rebuild_visual_map(const VisualMapParams& params, std::vector<VisualPatch>&& patches,
                             std::span<const Eigen::Isometry3d> old_poses,
                             std::span<const Eigen::Isometry3d> new_poses);

}  // namespace zavrin::slam
