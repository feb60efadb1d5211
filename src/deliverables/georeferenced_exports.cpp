/*
 * Writes a point cloud or a trajectory to disk, either placed on the earth through an alignment
 * result or, for the TUM trajectory, in the poses' own frame. Text outputs are composed whole in
 * memory and then handed to one staged write, while projected clouds go through the LAS and E57
 * writers. The georeferenced writers refuse empty input and any georeference that is not aligned
 * before they touch the target. Both trajectory writers turn rotation matrices into quaternions
 * with the same helper, so their sign and component order agree.
 */
#include "deliverables/georeferenced_exports.hpp"

#include "georef/crs_conversion.hpp"
#include "platform/staged_file.hpp"
#include "pointfiles/e57_writer.hpp"
#include "pointfiles/las_writer.hpp"
#include "pointfiles/map_export_format.hpp"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace zavrin::desktop {
namespace {

constexpr const char* kApplicationName = "Obrelle Capture";

// The classic locale keeps the decimal point a dot and integers free of digit grouping, whatever
// the global locale is; a decimal comma would split a CSV field in two. Fixed notation keeps
// exponents out of the output.
std::ostringstream text_stream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed;
    return out;
}

// Formats in a stream of its own, so one output line can mix precisions without changing the
// caller's stream.
std::string fixed(double value, int decimals) {
    std::ostringstream out = text_stream();
    out << std::setprecision(decimals) << value;
    return out.str();
}

// Through a temporary file: a failed write never leaves a partial file under the name.
bool write_text_file(const std::filesystem::path& path, const std::string& text) {
    platform::StagedFile file;
    // The chain stops at the first failure, so commit is reached only once the whole text has been
    // appended.
    return file.open(path) && file.append(text.data(), text.size()) && file.commit();
}

bool aligned(const gnss::Georeference& g) {
    return g.result.status == gnss::AlignmentStatus::Aligned;
}

// Positions only, relative to the origin written in the header; a reader needs those three origin
// values to get back to geodetic coordinates. The vertex count must match the number of lines
// written below.
std::string enu_ply_text(std::span<const Vec3d> points, const gnss::Georeference& g) {
    std::ostringstream out = text_stream();
    out << "ply\nformat ascii 1.0\n"
        << "comment " << kApplicationName << " georeferenced point cloud, local ENU metres\n"
        << "comment enu_origin_latitude_deg " << fixed(g.origin_latitude_deg, 9) << '\n'
        << "comment enu_origin_longitude_deg " << fixed(g.origin_longitude_deg, 9) << '\n'
        << "comment enu_origin_height_m " << fixed(g.origin_height_m, 9) << '\n'
        << "comment datum WGS84 (ellipsoidal height)\n"
        << "comment alignment_rms_m " << fixed(g.result.rms_m, 4) << '\n'
        << "comment alignment_max_residual_m " << fixed(g.result.max_residual_m, 4) << '\n'
        << "comment alignment_fixes_used " << g.result.inliers << '\n'
        << "element vertex " << points.size() << '\n'
        << "property double x\nproperty double y\nproperty double z\nend_header\n";
    // Applies to the coordinates alone, as the header numbers were formatted beforehand: four
    // decimals are 0.1 mm.
    out << std::setprecision(4);
    for (const Vec3d& p : points) {
        const Eigen::Vector3d e = g.map_to_enu({p[0], p[1], p[2]});
        out << e.x() << ' ' << e.y() << ' ' << e.z() << '\n';
    }
    return out.str();
}

}  // namespace

// Expects a pure rotation, since the result is not normalised. The trace equals 4w² - 1, so a
// positive one means w is above 0.5 and s = 2w is a sound divisor. The identity has trace 3,
// giving s = 2, w = 1 and zeros for the rest.
Eigen::Vector4d rotation_quaternion(const Eigen::Matrix3d& r) {
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    Eigen::Vector4d q;  // x, y, z, w
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0);
        q << (r(2, 1) - r(1, 2)) * 0.5 / s, (r(0, 2) - r(2, 0)) * 0.5 / s, (r(1, 0) - r(0, 1)) * 0.5 / s,
            s / 2.0;
        return q;
    }
    // With w small or zero, dividing by it would lose precision or fail, so the largest diagonal
    // entry picks the largest of x, y and z instead. A half turn about z has the diagonal -1, -1,
    // 1: i becomes 2, s is 2, z is 1 and w is 0.
    int i = 0;
    if (r(1, 1) > r(i, i)) i = 1;
    if (r(2, 2) > r(i, i)) i = 2;
    // Cyclic order keeps the signs of the differences below right: i = 2 gives j = 0 and k = 1.
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double s = std::sqrt(r(i, i) - r(j, j) - r(k, k) + 1.0);
    q(i) = s / 2.0;
    // Can be negative, unlike in the branch above; q and -q are the same rotation.
    q(3) = (r(k, j) - r(j, k)) * 0.5 / s;
    q(j) = (r(j, i) + r(i, j)) * 0.5 / s;
    q(k) = (r(k, i) + r(i, k)) * 0.5 / s;
    return q;
}

std::optional<gnss::CrsContext> make_export_crs(std::string_view chosen,
                                                const gnss::Georeference& georeference, std::string& error) {
    return gnss::make_export_crs(chosen, georeference, error);
}

// The path's extension picks the format, and with it what is kept: PLY takes positions only, E57
// adds intensities and colours, and LAS or LAZ also takes flags, extra attributes and GPS times.
// `error` is set only when false is returned.
bool write_georeferenced_ply(const std::filesystem::path& path, std::span<const Vec3d> points,
                             const gnss::Georeference& georeference, const gnss::CrsContext* crs,
                             std::string& error, std::span<const std::uint8_t> intensities,
                             std::span<const Vec3f> colours, std::span<const std::uint8_t> flags,
                             std::span<const ExtraAttribute> extra_attributes,
                             std::span<const double> gps_times, bool times_are_adjusted_standard) {
    if (points.empty()) {
        error = "the map is empty";
        return false;
    }
    if (!aligned(georeference)) {
        error = "the map is not georeferenced";
        return false;
    }
    const auto format = map_export_format_from_path(path);
    if (!format || *format == MapExportFormat::Pcd) {
        error = "georeferenced maps are written as .laz, .las, .e57 or .ply";
        return false;
    }
    // Handled before the coordinate system is checked, because local ENU needs none: `crs` may be
    // null here.
    if (*format == MapExportFormat::Ply) {
        if (!write_text_file(path, enu_ply_text(points, georeference))) {
            error = "could not write the file";
            return false;
        }
        return true;
    }
    if (crs == nullptr) {
        error = "no coordinate system chosen";
        return false;
    }
    // Conversion finishes before a writer is called, so a failed one leaves the target path
    // untouched.
    std::vector<gnss::CrsPoint> projected;
    if (!gnss::map_points_to_crs(georeference, points, *crs, projected)) {
        error = gnss::points_outside_text(*crs);
        return false;
    }
    const bool written = *format == MapExportFormat::E57
                             ? write_e57_cloud(path, projected, intensities, colours, crs->wkt())
                             : write_las_cloud(path, projected, intensities, colours, flags, {}, crs->wkt(),
                                               extra_attributes, {}, gps_times, times_are_adjusted_standard);
    if (!written) {
        error = "could not write the file";
        return false;
    }
    return true;
}

bool write_georeferenced_trajectory_csv(const std::filesystem::path& path, std::span<const TimedPose> samples,
                                        const gnss::Georeference& georeference) {
    if (samples.empty() || !aligned(georeference)) return false;
    const gnss::LocalEnuFrame frame(georeference.origin_latitude_deg, georeference.origin_longitude_deg,
                                    georeference.origin_height_m);
    // Rotation part only, since an orientation takes no translation; it is the same for every
    // sample.
    const Eigen::Matrix3d enu_from_map = georeference.result.transform().topLeftCorner<3, 3>();
    std::ostringstream out = text_stream();
    out << "# " << kApplicationName << " georeferenced trajectory\n"
        << "# enu_origin_latitude_deg " << fixed(georeference.origin_latitude_deg, 9) << '\n'
        << "# enu_origin_longitude_deg " << fixed(georeference.origin_longitude_deg, 9) << '\n'
        << "# enu_origin_height_m " << fixed(georeference.origin_height_m, 9) << '\n'
        << "# datum WGS84 (ellipsoidal height)\n"
        << "# alignment_rms_m " << fixed(georeference.result.rms_m, 9) << '\n'
        << "time_s,east_m,north_m,up_m,latitude_deg,longitude_deg,height_m,qx,qy,qz,qw\n";
    for (const TimedPose& s : samples) {
        const Eigen::Vector3d enu = georeference.map_to_enu(s.pose.topRightCorner<3, 1>());
        const Eigen::Vector3d geodetic = frame.to_geodetic(enu);
        // The orientation goes into the same frame as the position.
        const Eigen::Vector4d q = rotation_quaternion(enu_from_map * s.pose.topLeftCorner<3, 3>());
        // Nine decimals of a degree of latitude are about 0.1 mm on the ground, matching the four
        // decimals of the metre columns.
        out << fixed(s.time, 4) << ',' << fixed(enu.x(), 4) << ',' << fixed(enu.y(), 4) << ','
            << fixed(enu.z(), 4) << ',' << fixed(geodetic.x(), 9) << ',' << fixed(geodetic.y(), 9) << ','
            << fixed(geodetic.z(), 4) << ',' << fixed(q.x(), 9) << ',' << fixed(q.y(), 9) << ','
            << fixed(q.z(), 9) << ',' << fixed(q.w(), 9) << '\n';
    }
    return write_text_file(path, out.str());
}

// Needs no georeference, so it also works for a map that was never aligned.
bool write_tum_trajectory(const std::filesystem::path& path, std::span<const TimedPose> samples) {
    if (samples.empty()) return false;
    std::ostringstream out = text_stream();
    out << "# " << kApplicationName << " trajectory, TUM format: timestamp tx ty tz qx qy qz qw\n";
    out << std::setprecision(9);
    for (const TimedPose& s : samples) {
        const Eigen::Vector4d q = rotation_quaternion(s.pose.topLeftCorner<3, 3>());
        out << s.time << ' ' << s.pose(0, 3) << ' ' << s.pose(1, 3) << ' ' << s.pose(2, 3) << ' ' << q.x()
            << ' ' << q.y() << ' ' << q.z() << ' ' << q.w() << '\n';
    }
    return write_text_file(path, out.str());
}

}  // namespace zavrin::desktop
