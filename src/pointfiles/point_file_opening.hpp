#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct PointFormatInfo {
    std::string extension;  // with its leading dot, lower case
    std::string description;
    bool readable = false;
};

// Chooses the reader by the path's lower-cased extension.
PointStreamOpenResult open_point_stream(const std::filesystem::path& path, const PointStreamLimits& limits);

std::vector<PointFormatInfo> point_format_list();
std::vector<std::string> point_cloud_dialog_filter();

// The quoted text after the first occurrence of keyword; empty when there is none.
std::string wkt_quoted_after(const std::string& text, const std::string& keyword);
// The display name of a WKT1 or WKT2 coordinate system (the projected system's name, else the
// geographic one's).
std::string crs_name_from_wkt(const std::string& wkt);
// The horizontal unit of a WKT coordinate system as it names it: its length in metres for a
// linear unit, its angle in radians for an angular one (a geographic system); factor 0 when the
// text gives no usable number. None when the text names no unit.
struct CrsUnit {
    std::string name;
    double factor = 0.0;
    bool angular = false;
};
std::optional<CrsUnit> crs_horizontal_unit(const std::string& wkt);
// The unit of a compound system's vertical part; none without a vertical part or a unit there.
std::optional<CrsUnit> crs_vertical_unit(const std::string& wkt);
// True when the horizontal linear unit of the coordinate system is the metre.
bool crs_units_from_wkt(const std::string& wkt);

}  // namespace zavrin::desktop
