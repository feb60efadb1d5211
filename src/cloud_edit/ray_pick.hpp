#pragma once

#include "pointfiles/point_stream.hpp"

#include <cmath>
#include <optional>

namespace zavrin::desktop {

struct PickRay {
    Vec3d origin{};     // source coordinates
    Vec3d direction{};  // unit length
};

// A ray from render coordinates, or nothing when its numbers are unusable.
inline std::optional<PickRay> make_pick_ray(const Vec3d& render_origin_of_scene, const Vec3d& origin,
                                            const Vec3d& direction) {
    for (std::size_t a = 0; a < 3; ++a) {
        if (!std::isfinite(origin[a]) || !std::isfinite(direction[a])) return std::nullopt;
    }
    const double length_sq =
        direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    if (!(length_sq >= 1e-18)) return std::nullopt;
    const double length = std::sqrt(length_sq);
    PickRay ray;
    for (std::size_t a = 0; a < 3; ++a) {
        ray.origin[a] = origin[a] + render_origin_of_scene[a];
        ray.direction[a] = direction[a] / length;
    }
    return ray;
}

// Distance along the ray and squared distance from it.
inline void ray_distance(const PickRay& ray, const Vec3d& p, double& t, double& off_sq) {
    const Vec3d d{p[0] - ray.origin[0], p[1] - ray.origin[1], p[2] - ray.origin[2]};
    t = d[0] * ray.direction[0] + d[1] * ray.direction[1] + d[2] * ray.direction[2];
    const Vec3d e{d[0] - t * ray.direction[0], d[1] - t * ray.direction[1], d[2] - t * ray.direction[2]};
    off_sq = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
}

}  // namespace zavrin::desktop
