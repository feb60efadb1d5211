#include "forest/forest_exports.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <locale>

namespace zavrin::forest {

namespace {

std::ofstream open_table(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out.imbue(std::locale::classic());
    out << std::fixed;
    out.precision(4);
    return out;
}

bool close_ok(std::ofstream& out) {
    out.close();
    return !out.fail();
}

}  // namespace

bool write_stems_csv(const std::filesystem::path& path, const std::vector<Stem>& stems) {
    std::ofstream out = open_table(path);
    if (!out.is_open()) return false;
    out << "x_m,y_m,dbh_m,point_count,fit_rms_m,angular_coverage_deg,height_m\n";
    for (const Stem& s : stems) {
        out << s.x_m << ',' << s.y_m << ',' << s.dbh_m << ',' << s.point_count << ',' << s.fit_rms_m << ','
            << s.angular_coverage_deg << ',' << s.height_m << '\n';
    }
    return close_ok(out);
}

bool write_stem_curves_csv(const std::filesystem::path& path, const std::vector<Stem>& stems) {
    std::ofstream out = open_table(path);
    if (!out.is_open()) return false;
    out << "stem_id,height_m,diameter_m\n";
    for (std::size_t i = 0; i < stems.size(); ++i) {
        for (const StemCurvePoint& point : stems[i].curve) {
            out << (i + 1) << ',' << point.height_m << ',' << point.diameter_m << '\n';
        }
    }
    return close_ok(out);
}

bool write_trees_csv(const std::filesystem::path& path, const std::vector<Tree>& trees,
                     const GeographicConverter& converter) {
    std::ofstream out = open_table(path);
    if (!out.is_open()) return false;
    out << "id,x_m,y_m,ground_z_m,dbh_m,fit_rms_m,angular_coverage_deg,height_m,crown_base_height_m,"
           "crown_area_m2,crown_diameter_m,stem_volume_m3,point_count,edge,small,no_stem";
    out << (converter ? ",lat_deg,lon_deg\n" : "\n");
    for (const Tree& t : trees) {
        out << t.id << ',' << t.x_m << ',' << t.y_m << ',' << t.ground_z_m << ',' << t.dbh_m << ','
            << t.fit_rms_m << ',' << t.angular_coverage_deg << ',' << t.height_m << ','
            << t.crown_base_height_m << ',' << t.crown_area_m2 << ',' << t.crown_diameter_m << ','
            << t.stem_volume_m3 << ',' << t.point_count << ',' << int{t.edge} << ',' << int{t.small} << ','
            << int{t.no_stem};
        if (converter) {
            if (const auto geo = converter(Eigen::Vector3d(t.x_m, t.y_m, t.ground_z_m))) {
                out.precision(8);
                out << ',' << geo->y() << ',' << geo->x();
                out.precision(4);
            } else {
                out << ",,";
            }
        }
        out << '\n';
    }
    return close_ok(out);
}

namespace {

using Json = nlohmann::ordered_json;

// A number as the JSON writer shows it: rounded to the given decimals, null when not finite.
Json rounded(double value, int decimals) {
    if (!std::isfinite(value)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    return std::isfinite(r) ? Json(r) : Json(value);
}

Json tree_geometry(const Tree& t, const GeographicConverter& converter) {
    if (!converter) {
        return {{"type", "Point"}, {"coordinates", {rounded(t.x_m, 6), rounded(t.y_m, 6)}}};
    }
    const auto geo = converter(Eigen::Vector3d(t.x_m, t.y_m, t.ground_z_m));
    if (!geo) return nullptr;
    return {{"type", "Point"},
            {"coordinates", {rounded(geo->x(), 8), rounded(geo->y(), 8), rounded(geo->z(), 8)}}};
}

Json tree_feature(const Tree& t, const GeographicConverter& converter) {
    Json properties;
    Json feature;
    feature["type"] = "Feature";
    feature["geometry"] = tree_geometry(t, converter);
    properties["id"] = t.id;
    properties["ground_z_m"] = rounded(t.ground_z_m, 6);
    properties["dbh_m"] = rounded(t.dbh_m, 6);
    properties["fit_rms_m"] = rounded(t.fit_rms_m, 6);
    properties["angular_coverage_deg"] = rounded(t.angular_coverage_deg, 6);
    properties["height_m"] = rounded(t.height_m, 6);
    properties["crown_base_height_m"] = rounded(t.crown_base_height_m, 6);
    properties["crown_area_m2"] = rounded(t.crown_area_m2, 6);
    properties["crown_diameter_m"] = rounded(t.crown_diameter_m, 6);
    properties["stem_volume_m3"] = rounded(t.stem_volume_m3, 6);
    properties["point_count"] = t.point_count;
    properties["edge"] = t.edge;
    properties["small"] = t.small;
    properties["no_stem"] = t.no_stem;
    feature["properties"] = std::move(properties);
    return feature;
}

}  // namespace

bool write_trees_geojson(const std::filesystem::path& path, const std::vector<Tree>& trees,
                         const std::string& coordinate_system_name, const GeographicConverter& converter) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    out.imbue(std::locale::classic());
    out << "{\n  \"type\": \"FeatureCollection\",\n";
    if (!converter && !coordinate_system_name.empty()) {
        const nlohmann::ordered_json crs = {{"type", "name"},
                                            {"properties", {{"name", coordinate_system_name}}}};
        out << "  \"crs\": " << crs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << ",\n";
    }
    out << "  \"features\": [\n";
    for (std::size_t i = 0; i < trees.size(); ++i) {
        out << "    "
            << tree_feature(trees[i], converter)
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out << (i + 1 < trees.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    return close_ok(out);
}

std::string json_escape(const std::string& text) {
    const std::string quoted =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace zavrin::forest
