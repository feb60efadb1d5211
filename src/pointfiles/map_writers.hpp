#pragma once

#include "pointfiles/map_point_attributes.hpp"
#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace zavrin::desktop {

// The map writers. Each returns true only when the whole file was written and moved into
// place; refused input creates no file and a failed write leaves none behind. They report no
// text: callers word the failure.

// Picks the writer by the path's extension (see map_export_format_from_path). Flags, classes,
// extra attributes and GPS times reach only the LAS/LAZ writer.
bool write_map_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                     std::span<const std::uint8_t> flags, std::span<const std::uint8_t> classes,
                     std::span<const ExtraAttribute> extra_attributes, std::span<const double> gps_times,
                     bool times_are_adjusted_standard);

// Binary little-endian PLY: float x y z, then uchar intensity and uchar red green blue when given.
bool write_ply_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours);

// Binary PCD 0.7: float x y z, then uchar intensity and the colour packed as float `rgb`.
bool write_pcd_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours);

}  // namespace zavrin::desktop
