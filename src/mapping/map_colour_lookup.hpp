#pragma once

#include "slam/radiance_map.hpp"

#include <Eigen/Core>

#include <array>
#include <span>
#include <vector>

namespace zavrin::desktop {

using MapColour = std::array<float, 3>;  // red, green, blue on the 0-255 scale

inline constexpr double kColourLookupRadius = 0.35;

// One colour per point, in point order: the nearest radiance sample within 0.35 m clamped to
// 0-255 per channel, white where none lies within reach. Runs in parallel; the map is only read.
std::vector<MapColour> lookup_map_colours(const slam::RadianceMap& map,
                                          std::span<const Eigen::Vector3d> points);

}  // namespace zavrin::desktop
