#pragma once

// The forest outputs: the stems table, the stem-curve table, the trees table and a GeoJSON of the
// trees. The writers know nothing of coordinate systems; the caller hands them a converter.

#include "forest/forest_records.hpp"

#include <Eigen/Core>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::forest {

// Takes a tree's (x_m, y_m, ground_z_m) in the cloud's coordinates and gives (longitude deg,
// latitude deg, height), or nothing when the point cannot be converted. Empty means the trees are
// written in the cloud's own coordinates.
using GeographicConverter = std::function<std::optional<Eigen::Vector3d>(const Eigen::Vector3d&)>;

// Every writer returns true only when the whole file was written and closed without error.
bool write_stems_csv(const std::filesystem::path& path, const std::vector<Stem>& stems);
bool write_stem_curves_csv(const std::filesystem::path& path, const std::vector<Stem>& stems);
bool write_trees_csv(const std::filesystem::path& path, const std::vector<Tree>& trees,
                     const GeographicConverter& converter);
// Trees written in the cloud's own coordinates (no converter) carry the collection property
// "coordinates": kCloudCoordinates, and the coordinate-system name, when there is one, in a "crs"
// member.
inline constexpr const char* kCloudCoordinates = "cloud";
bool write_trees_geojson(const std::filesystem::path& path, const std::vector<Tree>& trees,
                         const std::string& coordinate_system_name, const GeographicConverter& converter);

// The text as the inside of a JSON string: quotes, backslashes and control characters escaped.
std::string json_escape(const std::string& text);

}  // namespace zavrin::forest
