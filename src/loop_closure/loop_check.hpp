#pragma once

#include "loop_closure/loop_closure_config.hpp"
#include "spatial/voxel_map.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <span>

namespace zavrin::slam {

// Outcome of the revisit check of a new keyframe.
struct LoopCheck {
    bool candidate_found = false;
    bool accepted = false;
    std::uint64_t from_id = 0;                                        // candidate keyframe, set on acceptance
    std::uint64_t to_id = 0;                                          // new keyframe, set on acceptance
    Eigen::Isometry3d relative_pose = Eigen::Isometry3d::Identity();  // new keyframe in the candidate's frame
    double rms = 0.0;                                                 // m, of the alignment
    std::uint64_t correspondences = 0;
    double observability = 0.0;  // 0 ... 1
    // Information of the translation directions the scene pins down, in the new keyframe's body
    // frame (a projector onto the observed directions, or a weak isotropic value when too few
    // planes were found to tell).
    Eigen::Matrix3d translation_information = Eigen::Matrix3d::Identity();
};

// Translation information given to a loop verified with fewer than kMinObservabilityPlanes
// planes around the aligned points: the scene says too little to trust the translation, so it
// constrains it only weakly rather than as an observed direction (which has information 1).
inline constexpr double kWeakSceneTranslationInformation = 0.1;
inline constexpr std::uint64_t kMinObservabilityPlanes = 50;
// Share of the matched plane normals (normal scatter weight) that must leave the dominant normal
// direction for a loop to be accepted: below it the match is essentially one plane (a floor),
// which pins only its height and tilt, not the place or the heading. Revisits of structured
// scenes give 0.3 and more; a floor-only match at a wrong place about 0.05.
inline constexpr double kMinOffPlaneNormalShare = 0.1;

// Looks for an older keyframe that the new one revisits (by position, else by place
// descriptor), aligns the new keyframe with the candidate's local map and accepts the loop when
// the alignment is tight and the implied correction plausible. `stored` does not hold the new
// keyframe.
LoopCheck check_loop(const Keyframe& new_keyframe, std::span<const Keyframe> stored,
                     const LoopClosureConfig& config);

struct NormalScatter {
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();  // mean of n n^T over the planes found
    std::uint64_t plane_count = 0;
};

// Plane normals around at most about 2000 sampled points placed by the pose in the map: a plane
// fitted to a point's map neighbours within the radius counts when the point lies within
// max_plane_distance of it.
NormalScatter plane_normal_scatter(std::span<const Eigen::Vector3d> points, const Eigen::Isometry3d& pose,
                                   const VoxelMap& map, double radius, double max_plane_distance);

// Angle in [0, pi] of a rotation, taken through its unit quaternion.
double rotation_angle(const Eigen::Matrix3d& rotation);

}  // namespace zavrin::slam
