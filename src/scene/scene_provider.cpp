/*
 * Supplies the interface's default answers: the version pairs the store's address with its
 * revision, and a detailed pick wraps pick_point, passing on a miss and leaving attribute flags
 * false.
 */
#include "scene/scene_provider.hpp"

namespace zavrin::desktop {

SceneVersion SceneProvider::scene_version() {
    const ScenePointStore& store = scene_points();
    return {&store, store.revision()};
}

std::optional<PickedPointDetail> SceneProvider::pick_point_detail(const Eigen::Vector3d& origin,
                                                                  const Eigen::Vector3d& direction) {
    const std::optional<Eigen::Vector3d> hit = pick_point(origin, direction);
    if (!hit) return std::nullopt;
    PickedPointDetail detail;
    detail.position = *hit;
    return detail;
}

}  // namespace zavrin::desktop
