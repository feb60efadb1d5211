#pragma once

#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zavrin::desktop {

// ASTM E57 file with one scan: cartesian x, y, z in double precision, intensity 0-255 and
// colour 0-255 (each channel truncated toward zero) when given. `coordinate_metadata` goes into
// the root's coordinateMetadata (a coordinate system's WKT, or empty). Refuses an empty or
// non-finite point list and attribute lists that are neither empty nor one per point.
bool write_e57_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                     const std::string& coordinate_metadata);

}  // namespace zavrin::desktop
