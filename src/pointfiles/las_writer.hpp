#pragma once

#include "pointfiles/map_point_attributes.hpp"
#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zavrin::desktop {

// LAS 1.4 point format 6 (7 with colours) with an OGC WKT coordinate-system record; LAZ when
// the extension is ".laz" in any letter case (through LASzip), plain LAS otherwise (written in
// bulk). An empty `coordinate_system_wkt` writes the local map frame. Flags carry the return
// number in bits 4-5 and may be shorter than the points; every other attribute list is empty or
// one per point. Coordinates are stored in millimetres from a whole-metre offset; a coordinate
// that is not finite or does not fit that integer range refuses the whole write.
bool write_las_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                     std::span<const std::uint8_t> flags, std::span<const std::uint8_t> classes,
                     const std::string& coordinate_system_wkt,
                     std::span<const ExtraAttribute> extra_attributes,
                     std::span<const std::uint16_t> point_source_ids, std::span<const double> gps_times,
                     bool times_are_adjusted_standard);

// The coordinate-system text written when the caller gives none.
extern const char* const las_local_frame_wkt;

}  // namespace zavrin::desktop
