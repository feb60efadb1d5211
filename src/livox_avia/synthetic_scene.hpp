#pragma once

#include <cstdint>
#include <span>

namespace zavrin::livox_avia {

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// An axis-aligned box of the synthetic scene, in the world frame (origin on the floor below
// the rig's start position, x forward, y left, z up).
struct SceneBox {
    Vector3 min;
    Vector3 max;
    std::uint8_t reflectivity = 0;
    bool seen_from_inside = false;  // the room: its walls, floor and ceiling surround the rig
};

struct RayHit {
    bool hit = false;
    double distance_m = 0.0;
    std::uint8_t reflectivity = 0;
};

// Scene 1 is the empty room (the room box only); every other value the furnished room.
std::span<const SceneBox> scene_boxes(std::uint8_t scene);

// Direction of ray k in the sensor frame: a low-discrepancy pattern over a cone of 35 degrees
// half-angle around the sensor's x axis, shifted by the seed.
Vector3 ray_direction(std::uint64_t ray_index, std::uint64_t seed);

// Nearest hit farther than 5 cm of a ray with the boxes (slab method); on a tie the earlier
// box wins.
RayHit cast_ray(std::span<const SceneBox> boxes, const Vector3& origin, const Vector3& direction);

}  // namespace zavrin::livox_avia
