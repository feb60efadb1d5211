#pragma once

// Coordinate reference systems for georeferenced outputs, over PROJ with network access off.
// A `CrsContext` owns its own PROJ context, so different contexts may be used on different
// threads at once; one context is used by one thread at a time.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::gnss {

struct GeodeticPoint {
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    double height_m = 0.0;  // above the WGS84 ellipsoid
};

// Easting, northing, height for projected systems; longitude, latitude, height for geographic
// ones; X, Y, Z for geocentric ones.
using CrsPoint = std::array<double, 3>;

struct ProjHandles;

class CrsContext {
public:
    CrsContext(std::unique_ptr<ProjHandles> handles, std::string definition, std::string name,
               std::string wkt);
    CrsContext(CrsContext&& other) noexcept;
    CrsContext& operator=(CrsContext&& other) noexcept;
    CrsContext(const CrsContext&) = delete;
    CrsContext& operator=(const CrsContext&) = delete;
    ~CrsContext();

    const std::string& definition() const { return definition_; }
    const std::string& name() const { return name_; }
    const std::string& wkt() const { return wkt_; }  // one line of WKT1, GDAL flavour

    // True when every output coordinate is finite; the output keeps every transformed value.
    bool from_wgs84(std::span<const GeodeticPoint> points, std::vector<CrsPoint>& out) const;
    // True when every point converted; otherwise the output holds the points before the first
    // one that did not.
    bool to_wgs84(std::span<const CrsPoint> points, std::vector<GeodeticPoint>& out) const;

private:
    std::unique_ptr<ProjHandles> handles_;
    std::string definition_;
    std::string name_;
    std::string wkt_;
};

// Later contexts search only this folder for PROJ's database and grids.
void set_proj_data_dir(const std::filesystem::path& folder);

// The system for an EPSG code, WKT or PROJ string; accepts projected, compound, geographic 3D
// and geocentric systems. On failure `error` holds the operator sentence; on success it is
// left untouched.
std::optional<CrsContext> make_crs(std::string_view text, std::string& error);

// The WKT of a coordinate system given as WKT, an EPSG code or a PROJ string, for reading what it
// is measured in: WKT as it stands (PROJ does not read every WKT a file carries, our own local
// frames among them), else PROJ's one-line WKT1 (GDAL flavour) of the system the text names, of
// any kind PROJ reads: also the 2D geographic systems `make_crs` refuses, whose degrees are just
// what a reader of lengths must tell apart. Empty when PROJ reads no coordinate system in the
// text. Uses a context of its own: any thread.
std::string crs_wkt(std::string_view text);

// True when PROJ reads both texts (EPSG codes, WKT of any flavour, PROJ strings) as the same
// coordinate system; byte-equal texts always are. Uses a context of its own: any thread.
bool same_coordinate_system(std::string_view a, std::string_view b);

// "EPSG:326zz" / "EPSG:327zz", the WGS84 UTM zone by longitude alone.
std::string utm_epsg_code(const GeodeticPoint& point);

}  // namespace zavrin::gnss
