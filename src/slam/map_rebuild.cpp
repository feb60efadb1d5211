/*
 * Carries map content from old keyframe poses over to new ones. Both rebuild functions turn the
 * two pose lists into one rigid correction per keyframe, move each element by the correction of a
 * single keyframe without blending, and hand the result to a fresh map. The nearest-keyframe
 * search runs on the old poses because the elements still lie in the old frame.
 */
#include "slam/map_rebuild.hpp"

#include <algorithm>
#include <execution>
#include <utility>

namespace zavrin::slam {

std::optional<std::vector<Eigen::Isometry3d>> keyframe_corrections(
    std::span<const Eigen::Isometry3d> old_poses, std::span<const Eigen::Isometry3d> new_poses) {
    if (old_poses.size() != new_poses.size()) return std::nullopt;
    std::vector<Eigen::Isometry3d> corrections;
    corrections.reserve(old_poses.size());
    // The product acts on world points from the left: with an unrotated pose going from x = 2 to x
    // = 2.5, a point at x = 3 moves to 3.5.
    for (std::size_t i = 0; i < old_poses.size(); ++i)
        corrections.push_back(new_poses[i] * old_poses[i].inverse());
    return corrections;
}

std::size_t nearest_keyframe(std::span<const Eigen::Isometry3d> old_poses, const Eigen::Vector3d& position) {
    // Entry 0 is read before the loop, hence the need for a non-empty list; both callers test for
    // that first.
    std::size_t best = 0;
    double best_distance = (old_poses[0].translation() - position).squaredNorm();
    for (std::size_t i = 1; i < old_poses.size(); ++i) {
        const double d = (old_poses[i].translation() - position).squaredNorm();
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

RadianceMapRebuild rebuild_radiance_map(const RadianceMapParams& params,
                                        std::vector<RadianceSample>&& samples,
                                        std::span<const Eigen::Isometry3d> old_poses,
                                        std::span<const Eigen::Isometry3d> new_poses) {
    RadianceMapRebuild out;
    const auto corrections = keyframe_corrections(old_poses, new_poses);
    if (!corrections) {
        out.error = "keyframe pose lists differ in length (" + std::to_string(old_poses.size()) + " old, " +
                    std::to_string(new_poses.size()) + " new); the colour map was not rebuilt";
        return out;
    }
    // Taken only after the length check, so on the error return the caller's vector still holds
    // its samples.
    std::vector<RadianceSample> moved = std::move(samples);
    if (!old_poses.empty()) {
        auto correct = [&](RadianceSample& sample) {
            const Eigen::Vector3d p(sample.position[0], sample.position[1], sample.position[2]);
            const Eigen::Vector3d q = (*corrections)[nearest_keyframe(old_poses, p)] * p;
            sample.position = {static_cast<float>(q.x()), static_cast<float>(q.y()),
                               static_cast<float>(q.z())};
        };
        if (moved.size() < 2) {
            std::for_each(moved.begin(), moved.end(), correct);
        } else {
            // Each call writes its own element and only reads the shared poses and corrections, so
            // no lock is needed.
            std::for_each(std::execution::par, moved.begin(), moved.end(), correct);
        }
    }
    out.map.emplace(params);
    out.map->assign(moved);
    return out;
}

VisualMap rebuild_visual_map(const VisualMapParams& params, std::vector<VisualPatch>&& patches,
                             std::span<const Eigen::Isometry3d> old_poses,
                             std::span<const Eigen::Isometry3d> new_poses) {
    std::vector<VisualPatch> moved = std::move(patches);
    const auto corrections = keyframe_corrections(old_poses, new_poses);
    if (corrections && !old_poses.empty()) {
        auto correct = [&](VisualPatch& patch) {
            const Eigen::Isometry3d& c =
                (*corrections)[nearest_keyframe(old_poses, patch.reference_pose.topRightCorner<3, 1>())];
            // Point, normal and reference pose move by the same correction, so the patch keeps its
            // geometry relative to its reference camera. The normal is a direction and takes the
            // rotation alone.
            patch.position = c * patch.position;
            patch.normal = c.linear() * patch.normal;
            patch.reference_pose = c.matrix() * patch.reference_pose;
        };
        if (moved.size() < 2) {
            std::for_each(moved.begin(), moved.end(), correct);
        } else {
            std::for_each(std::execution::par, moved.begin(), moved.end(), correct);
        }
    }
    VisualMap map(params);
    map.assign(moved);
    return map;
}

}  // namespace zavrin::slam
