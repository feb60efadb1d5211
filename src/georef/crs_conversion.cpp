/*
 * Carries local points into a coordinate system picked for export. make_export_crs gives the
 * CrsContext that both converters need; each converter builds one WGS84 list in input order and
 * hands it to from_wgs84 in a single call.
 */
#include "georef/crs_conversion.hpp"

namespace zavrin::gnss {

std::optional<CrsContext> make_export_crs(std::string_view chosen, const Georeference& georeference,
                                          std::string& error) {
    if (!chosen.empty()) return make_crs(chosen, error);
    // The zone comes from longitude alone, so the zero height has no effect on the choice.
    return make_crs(utm_epsg_code({georeference.origin_latitude_deg, georeference.origin_longitude_deg, 0.0}),
                    error);
}

bool map_points_to_crs(const Georeference& georeference, std::span<const std::array<double, 3>> map_points,
                       const CrsContext& crs, std::vector<CrsPoint>& out) {
    // map_to_enu gives ENU about the georeference's own origin, so this frame has to be built from
    // that same origin or the points would come out shifted.
    const LocalEnuFrame frame(georeference.origin_latitude_deg, georeference.origin_longitude_deg,
                              georeference.origin_height_m);
    std::vector<GeodeticPoint> geodetic;
    geodetic.reserve(map_points.size());
    for (const auto& p : map_points) {
        const Eigen::Vector3d g = frame.to_geodetic(georeference.map_to_enu({p[0], p[1], p[2]}));
        geodetic.push_back({g.x(), g.y(), g.z()});
    }
    return crs.from_wgs84(geodetic, out);
}

bool enu_points_to_crs(const LocalEnuFrame& frame, std::span<const std::array<double, 3>> enu_points,
                       const CrsContext& crs, std::vector<CrsPoint>& out) {
    std::vector<GeodeticPoint> geodetic;
    geodetic.reserve(enu_points.size());
    for (const auto& p : enu_points) {
        const Eigen::Vector3d g = frame.to_geodetic({p[0], p[1], p[2]});
        geodetic.push_back({g.x(), g.y(), g.z()});
    }
    return crs.from_wgs84(geodetic, out);
}

std::string points_outside_text(const CrsContext& crs) {
    return "some points lie outside " + crs.name();
}

}  // namespace zavrin::gnss
