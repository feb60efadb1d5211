#pragma once

// Local points to a chosen coordinate system: map-frame points through a georeference, or ENU
// points about an origin, each point to WGS84 and then all of them through PROJ in one call.
// For every georeferenced output (maps, trajectories, forest tables).

#include "georef/coordinate_systems.hpp"
#include "georef/map_alignment.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::gnss {

// The chosen system text, or the UTM zone of the georeference's origin when the text is empty.
// On failure `error` holds make_crs's sentence.
std::optional<CrsContext> make_export_crs(std::string_view chosen, const Georeference& georeference,
                                          std::string& error);

// False when any point falls outside the system (the output then keeps every converted value).
bool map_points_to_crs(const Georeference& georeference, std::span<const std::array<double, 3>> map_points,
                       const CrsContext& crs, std::vector<CrsPoint>& out);
bool enu_points_to_crs(const LocalEnuFrame& frame, std::span<const std::array<double, 3>> enu_points,
                       const CrsContext& crs, std::vector<CrsPoint>& out);

// The operator sentence of a conversion that returned false.
std::string points_outside_text(const CrsContext& crs);

}  // namespace zavrin::gnss
