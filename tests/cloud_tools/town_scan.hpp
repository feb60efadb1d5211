#pragma once

// A real airborne scan of a town with gardens and trees (about 700,000 points), read whole.

#include "pointfiles/point_file_opening.hpp"

#include <filesystem>
#include <vector>

namespace zavrin::desktop::testing {

// Its points, or none when the file cannot be read.
inline std::vector<Vec3d> read_town_scan() {
    const auto file =
        std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "las-laz/pdal/las_with_several_extra_byte_bloc.laz";
    PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
    std::vector<Vec3d> points;
    if (!opened.stream) return points;
    PointChunk chunk;
    while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty())
        points.insert(points.end(), chunk.positions.begin(), chunk.positions.end());
    return points;
}

}  // namespace zavrin::desktop::testing
