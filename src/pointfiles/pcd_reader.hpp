#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>

namespace zavrin::desktop {

// Opens a Point Cloud Library PCD file with ascii or uncompressed binary data as a point stream.
PointStreamOpenResult open_pcd_stream(const std::filesystem::path& path, const PointStreamLimits& limits);

}  // namespace zavrin::desktop
