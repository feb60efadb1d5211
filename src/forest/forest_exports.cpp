#include "forest/forest_exports.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <locale>
#include <ostream>
#include <utility>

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
    // The last column says whether the diameter was measured at breast height; a reader that
    // knows the columns before it by their place still finds them there.
    out << "x_m,y_m,dbh_m,point_count,fit_rms_m,angular_coverage_deg,height_m,at_breast_height\n";
    for (const Stem& s : stems) {
        out << s.x_m << ',' << s.y_m << ',' << s.dbh_m << ',' << s.point_count << ',' << s.fit_rms_m << ','
            << s.angular_coverage_deg << ',' << s.height_m << ',' << int{s.dbh_at_breast_height} << '\n';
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

// Each feature of the trees GeoJSON is one line with a fixed layout: members separated by a comma
// and a space, a space after every colon, numbers with fixed decimals. A value that is not a
// finite number is written as null, so the file stays JSON.
void write_number(std::ostream& out, double value, int decimals) {
    if (!std::isfinite(value)) {
        out << "null";
        return;
    }
    out.precision(decimals);
    out << value;
}

void write_flag(std::ostream& out, bool flag) {
    out << (flag ? "true" : "false");
}

// A point needs a finite position; a height that is not finite is left out, so the tree keeps
// its place on the map.
void write_geometry(std::ostream& out, const Tree& t, const GeographicConverter& converter) {
    if (!converter) {
        if (!std::isfinite(t.x_m) || !std::isfinite(t.y_m)) {
            out << "null";
            return;
        }
        out << "{\"type\": \"Point\", \"coordinates\": [";
        write_number(out, t.x_m, 6);
        out << ", ";
        write_number(out, t.y_m, 6);
        out << "]}";
        return;
    }
    const auto geo = converter(Eigen::Vector3d(t.x_m, t.y_m, t.ground_z_m));
    if (!geo || !std::isfinite(geo->x()) || !std::isfinite(geo->y())) {
        out << "null";
        return;
    }
    out << "{\"type\": \"Point\", \"coordinates\": [";
    write_number(out, geo->x(), 8);
    out << ", ";
    write_number(out, geo->y(), 8);
    if (std::isfinite(geo->z())) {
        out << ", ";
        write_number(out, geo->z(), 8);
    }
    out << "]}";
}

void write_feature(std::ostream& out, const Tree& t, const GeographicConverter& converter) {
    out << "{\"type\": \"Feature\", \"geometry\": ";
    write_geometry(out, t, converter);
    out << ", \"properties\": {\"id\": " << t.id;
    const std::pair<const char*, double> measures[] = {
        {"ground_z_m", t.ground_z_m},
        {"dbh_m", t.dbh_m},
        {"fit_rms_m", t.fit_rms_m},
        {"angular_coverage_deg", t.angular_coverage_deg},
        {"height_m", t.height_m},
        {"crown_base_height_m", t.crown_base_height_m},
        {"crown_area_m2", t.crown_area_m2},
        {"crown_diameter_m", t.crown_diameter_m},
        {"stem_volume_m3", t.stem_volume_m3},
    };
    for (const auto& [name, value] : measures) {
        out << ", \"" << name << "\": ";
        write_number(out, value, 6);
    }
    out << ", \"point_count\": " << t.point_count << ", \"edge\": ";
    write_flag(out, t.edge);
    out << ", \"small\": ";
    write_flag(out, t.small);
    out << ", \"no_stem\": ";
    write_flag(out, t.no_stem);
    out << "}}";
}

}  // namespace

bool write_trees_geojson(const std::filesystem::path& path, const std::vector<Tree>& trees,
                         const std::string& coordinate_system_name, const GeographicConverter& converter) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    out.imbue(std::locale::classic());
    out << std::fixed;
    out << "{\n  \"type\": \"FeatureCollection\",\n";
    // Without a converter the points are the cloud's own x and y, which no reader could tell
    // from longitudes and latitudes unless the file says so.
    if (!converter) out << "  \"properties\": {\"coordinates\": \"" << kCloudCoordinates << "\"},\n";
    if (!converter && !coordinate_system_name.empty()) {
        out << "  \"crs\": {\"type\": \"name\", \"properties\": {\"name\": \""
            << json_escape(coordinate_system_name) << "\"}},\n";
    }
    out << "  \"features\": [\n";
    for (std::size_t i = 0; i < trees.size(); ++i) {
        out << "    ";
        write_feature(out, trees[i], converter);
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
