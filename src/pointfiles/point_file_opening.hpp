#pragma once

#include "pointfiles/point_stream.hpp"

#include <filesystem>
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
// True when the horizontal linear unit of the coordinate system is the metre.
bool crs_units_from_wkt(const std::string& wkt);

}  // namespace zavrin::desktop
