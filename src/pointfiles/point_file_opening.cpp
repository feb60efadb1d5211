#include "pointfiles/point_file_opening.hpp"

#include "pointfiles/las_reader.hpp"
#include "pointfiles/laz_reader.hpp"
#include "pointfiles/pcd_reader.hpp"
#include "pointfiles/ply_reader.hpp"

#include <cmath>
#include <cstdlib>

namespace zavrin::desktop {

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The span of the first node named one of names (the keyword up to its closing bracket,
// quotes respected); npos when there is none.
std::string node_text(const std::string& wkt, std::initializer_list<const char*> names) {
    std::size_t best = std::string::npos;
    for (const char* name : names) {
        const std::string opening = std::string(name) + "[";
        const std::size_t at = wkt.find(opening);
        if (at < best) best = at;
    }
    if (best == std::string::npos) return {};
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = best; i < wkt.size(); ++i) {
        const char c = wkt[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') {
            if (--depth == 0) return wkt.substr(best, i - best + 1);
        }
    }
    return wkt.substr(best);
}

bool starts_with_keyword(const std::string& wkt, const char* keyword) {
    const std::size_t first = wkt.find_first_not_of(" \t\r\n");
    return first != std::string::npos &&
           wkt.compare(first, std::char_traits<char>::length(keyword), keyword) == 0;
}

// The last unit a WKT text names, with the number after its name (factor 0 without one).
std::optional<CrsUnit> last_unit_in(const std::string& text) {
    const std::size_t last = text.rfind("UNIT[");
    if (last == std::string::npos) return std::nullopt;
    CrsUnit unit;
    const std::string node = text.substr(last);
    const std::size_t open = node.find('"');
    const std::size_t name_end = open == std::string::npos ? open : node.find('"', open + 1);
    if (name_end == std::string::npos) return std::nullopt;
    unit.name = node.substr(open + 1, name_end - open - 1);
    // The number after the name: the unit's length in metres, or its angle in radians.
    const std::size_t comma = node.find_first_not_of(" \t\r\n", name_end + 1);
    if (comma != std::string::npos && node[comma] == ',') {
        const char* first = node.c_str() + comma + 1;
        char* end = nullptr;
        const double factor = std::strtod(first, &end);
        if (end != first && std::isfinite(factor) && factor > 0.0) unit.factor = factor;
    }
    return unit;
}

}  // namespace

std::vector<PointFormatInfo> point_format_list() {
    return {
        {".ply", "Stanford PLY (ASCII and binary little-endian)", true},
        {".pcd", "Point Cloud Library PCD (ascii and binary)", true},
        {".las", "ASPRS LAS 1.2-1.4", true},
        {".laz", "LASzip-compressed LAS (LASzip)", true},
        {".e57", "ASTM E57 -- no reader in this build", false},
    };
}

std::vector<std::string> point_cloud_dialog_filter() {
    std::string combined = "Point clouds (";
    std::vector<std::string> filters;
    bool first = true;
    for (const PointFormatInfo& format : point_format_list()) {
        if (!format.readable) continue;
        if (!first) combined += ' ';
        first = false;
        combined += "*" + format.extension;
        filters.push_back(format.description + " (*" + format.extension + ")");
    }
    combined += ")";
    filters.insert(filters.begin(), combined);
    return filters;
}

PointStreamOpenResult open_point_stream(const std::filesystem::path& path, const PointStreamLimits& limits) {
    std::string extension;
    try {
        extension = lower_ascii(path.extension().string());
    } catch (const std::exception& e) {
        return PointStreamOpenResult{nullptr, std::string("point cloud path cannot be read: ") + e.what()};
    }
    if (extension == ".ply") return open_ply_stream(path, limits);
    if (extension == ".pcd") return open_pcd_stream(path, limits);
    if (extension == ".las") return open_las_stream(path, limits);
    if (extension == ".laz" && laz_decoder_available()) return open_laz_stream(path, limits);
    for (const PointFormatInfo& format : point_format_list()) {
        if (!format.readable && format.extension == extension)
            return PointStreamOpenResult{nullptr, format.description};
    }
    return PointStreamOpenResult{nullptr, "unsupported point cloud format '" + extension +
                                              "'; this build reads PLY, PCD, LAS and LAZ"};
}

std::string wkt_quoted_after(const std::string& text, const std::string& keyword) {
    const std::size_t at = text.find(keyword);
    if (at == std::string::npos) return {};
    const std::size_t open = text.find('"', at + keyword.size());
    if (open == std::string::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

std::string crs_name_from_wkt(const std::string& wkt) {
    if (wkt.empty()) return {};
    // WKT1 names its nodes PROJCS and GEOGCS, WKT2 PROJCRS and GEOGCRS (GEODCRS for a geocentric or
    // older geodetic system); the bracket keeps "GEOGCRS" from matching inside "BASEGEOGCRS" alone.
    // A local frame (LOCAL_CS, ENGCRS or ENGINEERINGCRS), as maps without a coordinate system carry,
    // comes last: a compound system names its earth-bound part first.
    for (const char* keyword : {"PROJCS", "PROJCRS[", "GEOGCS", "GEOGCRS[", "GEODCRS[", "LOCAL_CS[",
                                "ENGCRS[", "ENGINEERINGCRS["}) {
        std::string name = wkt_quoted_after(wkt, keyword);
        if (!name.empty()) return name;
    }
    return {};
}

std::optional<CrsUnit> crs_horizontal_unit(const std::string& wkt) {
    if (wkt.size() <= 4) return std::nullopt;
    // A compound system closes with its vertical unit and a WKT2 bound system with the units of
    // its target system or its transformation; the horizontal part of the source decides.
    std::string text = wkt;
    if (starts_with_keyword(wkt, "COMPD_CS") || starts_with_keyword(wkt, "COMPOUNDCRS") ||
        starts_with_keyword(wkt, "BOUNDCRS")) {
        std::string horizontal = node_text(wkt, {"PROJCS", "PROJCRS", "GEOGCS", "GEOGCRS", "GEODCRS"});
        if (!horizontal.empty()) text = std::move(horizontal);
    }
    std::optional<CrsUnit> unit = last_unit_in(text);
    if (!unit) return std::nullopt;
    const std::size_t last = text.rfind("UNIT[");
    unit->angular = starts_with_keyword(text, "GEOGCS") || starts_with_keyword(text, "GEOGCRS") ||
                    (last >= 5 && text.compare(last - 5, 5, "ANGLE") == 0);
    return unit;
}

std::optional<CrsUnit> crs_vertical_unit(const std::string& wkt) {
    const std::string vertical = node_text(wkt, {"VERT_CS", "VERTCRS", "VERTICALCRS"});
    if (vertical.empty()) return std::nullopt;
    return last_unit_in(vertical);
}

bool crs_units_from_wkt(const std::string& wkt) {
    const std::optional<CrsUnit> unit = crs_horizontal_unit(wkt);
    if (!unit) return false;
    const std::string name = lower_ascii(unit->name);
    return name == "metre" || name == "meter";
}

}  // namespace zavrin::desktop
