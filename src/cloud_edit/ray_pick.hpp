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

// How far from the ray a point may lie and still be the one under the pointer: `radius`, plus
// `radius_per_depth` for every unit along the ray.
struct PickCone {
    double radius = 0.0;
    double radius_per_depth = 0.0;

    double at(double t) const { return radius + radius_per_depth * t; }
};

// `pixels` around the pointer of a view `viewport_height_px` high: in a perspective view of
// vertical field `vertical_fov_rad` a pixel grows with depth, in an orthographic view
// `ortho_height` high (0 for perspective) it does not.
inline PickCone view_pick_cone(double pixels, double viewport_height_px, double vertical_fov_rad,
                               double ortho_height) {
    if (!(viewport_height_px > 0.0)) return {};
    if (ortho_height > 0.0) return {pixels * ortho_height / viewport_height_px, 0.0};
    const double per_depth = pixels * 2.0 * std::tan(vertical_fov_rad * 0.5) / viewport_height_px;
    return {0.0, std::isfinite(per_depth) && per_depth > 0.0 ? per_depth : 0.0};
}

// Distance along the ray and squared distance from it.
inline void ray_distance(const PickRay& ray, const Vec3d& p, double& t, double& off_sq) {
    const Vec3d d{p[0] - ray.origin[0], p[1] - ray.origin[1], p[2] - ray.origin[2]};
    t = d[0] * ray.direction[0] + d[1] * ray.direction[1] + d[2] * ray.direction[2];
    const Vec3d e{d[0] - t * ray.direction[0], d[1] - t * ray.direction[1], d[2] - t * ray.direction[2]};
    off_sq = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
}

}  // namespace zavrin::desktop
