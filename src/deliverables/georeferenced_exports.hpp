#pragma once

// The map and the trajectory written in earth coordinates once the map is aligned to GNSS: the
// map as ASCII PLY in local ENU metres or as LAS, LAZ or E57 in a projected system; the
// trajectory as CSV in ENU and WGS84; and the TUM trajectory in the map frame.

#include "georef/coordinate_systems.hpp"
#include "georef/map_alignment.hpp"
#include "mapping/scan_update.hpp"
#include "pointfiles/map_point_attributes.hpp"
#include "pointfiles/point_stream.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zavrin::desktop {

// The chosen system text, or the UTM zone of the alignment origin when empty.
std::optional<gnss::CrsContext> make_export_crs(std::string_view chosen,
                                                const gnss::Georeference& georeference, std::string& error);

// Writes ".ply" (ENU metres, positions only) or ".las"/".laz"/".e57" (projected through `crs`).
// False with the operator sentence in `error`; a refused or failed export leaves no file.
bool write_georeferenced_ply(const std::filesystem::path& path, std::span<const Vec3d> points,
                             const gnss::Georeference& georeference, const gnss::CrsContext* crs,
                             std::string& error, std::span<const std::uint8_t> intensities,
                             std::span<const Vec3f> colours, std::span<const std::uint8_t> flags,
                             std::span<const ExtraAttribute> extra_attributes,
                             std::span<const double> gps_times, bool times_are_adjusted_standard);

// Positions and orientations both in the local ENU frame, with WGS84 latitude, longitude and
// height. False, and no file, without samples or without a complete alignment.
bool write_georeferenced_trajectory_csv(const std::filesystem::path& path, std::span<const TimedPose> samples,
                                        const gnss::Georeference& georeference);

// "timestamp tx ty tz qx qy qz qw" in the map frame. False, and no file, without samples.
bool write_tum_trajectory(const std::filesystem::path& path, std::span<const TimedPose> samples);

// (x, y, z, w) of a rotation matrix; the sign is not normalised.
Eigen::Vector4d rotation_quaternion(const Eigen::Matrix3d& r);

}  // namespace zavrin::desktop
