#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>

namespace zavrin::desktop {

// Opens a Stanford PLY 1.0 file (ascii or binary_little_endian) as a point stream.
PointStreamOpenResult open_ply_stream(const std::filesystem::path& path, const PointStreamLimits& limits);

}  // namespace zavrin::desktop
