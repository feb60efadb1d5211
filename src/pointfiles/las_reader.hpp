#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>

namespace zavrin::desktop {

// Opens an uncompressed ASPRS LAS 1.2-1.4 file (point formats 0-10) as a point stream.
PointStreamOpenResult open_las_stream(const std::filesystem::path& path, const PointStreamLimits& limits);

}  // namespace zavrin::desktop
