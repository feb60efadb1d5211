/*
 * Casts rays into a fixed set of axis-aligned boxes and reports the nearest distance with its
 * reflectivity. The ray directions are in the sensor frame and the boxes in the world frame, so a
 * caller turns a direction between ray_direction and cast_ray. No state is kept: the same index
 * and seed give the same ray.
 */
#include "livox_avia/synthetic_scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zavrin::livox_avia {

namespace {

// The rig drives a circle of 1.4 m round (0, 1.4): every piece stands clear of it, so no
// stretch of the drive puts the sensor against a face closer than the mapper reads points.
constexpr std::array<SceneBox, 8> kFurnishedRoom{{
    {{-5.0, -4.5, 0.0}, {5.0, 4.5, 2.8}, 90, true},
    {{2.6, 1.4, 0.0}, {3.4, 2.2, 2.4}, 200, false},
    {{-3.6, 1.2, 0.0}, {-2.6, 2.4, 1.9}, 160, false},
    {{-3.4, -2.8, 0.0}, {-2.2, -1.6, 2.2}, 140, false},
    {{2.2, -3.2, 0.0}, {3.6, -2.0, 1.6}, 210, false},
    {{-0.9, 3.5, 0.4}, {0.9, 4.3, 1.4}, 120, false},
    {{-0.7, -3.7, 0.0}, {0.7, -2.9, 2.0}, 180, false},
    {{3.9, -0.8, 0.6}, {4.6, 0.8, 2.1}, 230, false},
}};

constexpr double kParallelLimit = 1e-12;
constexpr double kMinimumHitDistanceM = 0.05;

// Narrows [enter, exit] by one axis's pair of faces; false when the ray misses the box.
bool clip_axis(double origin, double direction, double box_min, double box_max, double& enter, double& exit) {
    // A ray along these faces never crosses them, and dividing by its near-zero direction could
    // give infinite or NaN distances. It passes only if it starts between them.
    if (std::abs(direction) < kParallelLimit) {
        return origin >= box_min && origin <= box_max;
    }
    const double reciprocal = 1.0 / direction;
    double t1 = (box_min - origin) * reciprocal;
    double t2 = (box_max - origin) * reciprocal;
    // A ray running towards negative values meets the max face first.
    if (t1 > t2) {
        std::swap(t1, t2);
    }
    enter = std::max(enter, t1);
    exit = std::min(exit, t2);
    return enter <= exit;
}

}  // namespace

std::span<const SceneBox> scene_boxes(std::uint8_t scene) {
    if (scene == 1) {
        // The empty room is the table's first entry alone, so the room box must stay first.
        return std::span<const SceneBox>(kFurnishedRoom.data(), 1);
    }
    return kFurnishedRoom;
}

Vector3 ray_direction(std::uint64_t ray_index, std::uint64_t seed) {
    const auto n = static_cast<double>(ray_index + seed * 7919u);
    const double u = std::fmod(n * 0.7548776662466927, 1.0);
    const double v = std::fmod(n * 0.5698402909980532, 1.0);
    // The square root spreads rays evenly over the cone instead of crowding its axis: a quarter of
    // them (u below 0.25) fall within half the angle.
    const double polar = std::sqrt(u) * 0.6108652;
    const double azimuth = v * 6.283185307179586;
    return {std::cos(polar), std::cos(azimuth) * std::sin(polar), std::sin(azimuth) * std::sin(polar)};
}

RayHit cast_ray(std::span<const SceneBox> boxes, const Vector3& origin, const Vector3& direction) {
    RayHit best{false, std::numeric_limits<double>::infinity(), 0};
    for (const SceneBox& box : boxes) {
        double enter = -std::numeric_limits<double>::infinity();
        double exit = std::numeric_limits<double>::infinity();
        if (!clip_axis(origin.x, direction.x, box.min.x, box.max.x, enter, exit) ||
            !clip_axis(origin.y, direction.y, box.min.y, box.max.y, enter, exit) ||
            !clip_axis(origin.z, direction.z, box.min.z, box.max.z, enter, exit)) {
            continue;
        }
        // The room is met where the ray leaves it, furniture where the ray enters. From (0, 0,
        // 1.2) along x the room gives 5 m and the last box 3.9 m, so 3.9 wins. Furniture behind
        // the ray has a negative entry and fails the minimum.
        const double distance = box.seen_from_inside ? exit : enter;
        if (distance > kMinimumHitDistanceM && std::isfinite(distance) && distance < best.distance_m) {
            best = RayHit{true, distance, box.reflectivity};
        }
    }
    if (!best.hit) {
        best.distance_m = 0.0;
    }
    return best;
}

}  // namespace zavrin::livox_avia
