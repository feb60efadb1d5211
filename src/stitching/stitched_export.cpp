// The stitched LAS/LAZ writer, through LASzip. laszip_api.h pulls `using namespace std` into
// whatever includes it, so it stays in this one source file.
#include "stitching/stitched_export.hpp"

#include "cloud_edit/viewer_export.hpp"
#include "platform/host_clock.hpp"
#include "platform/staged_file.hpp"
#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/laszip_object.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <laszip/laszip_api.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>

namespace zavrin::desktop {

namespace {

// Writes several scans, each moved by its placement or time-window poses, into one LAS or LAZ file
// through LASzip. The sources are streamed twice: a first pass counts and bounds the moved points,
// because the header is prepared before any point is written, and a second pass writes them. Both
// passes get their pose from the same function, which keeps header bounds and stored points in
// agreement. Output goes to a staged file that is committed only after LASzip has closed it
// without error. A JSON record of the applied poses can follow next to the result.
constexpr std::uint64_t kChunkPoints = 65'536;
constexpr const char* kSessionFrameWkt = "LOCAL_CS[\"session frame\"]";

std::string file_name(const std::filesystem::path& path) {
    return path.filename().string();
}

// Heading about the vertical axis only; any tilt in the pose does not show up here. The result
// lies between -pi and pi, so differences of two yaws have to be wrapped by the caller.
double yaw_of(const Eigen::Matrix4d& pose) {
    return std::atan2(pose(1, 0), pose(0, 0));
}

Eigen::Vector3d apply(const Eigen::Matrix4d& pose, const Eigen::Vector3d& p) {
    return pose.topLeftCorner<3, 3>() * p + pose.topRightCorner<3, 1>();
}

// Total rotation angle about whatever axis the pose turns on, so tilt counts as well as yaw. The
// sign is lost: a turn of -2 degrees reports 2.
double rotation_deg(const Eigen::Matrix4d& pose) {
    const Eigen::AngleAxisd axis_angle(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()));
    return std::abs(axis_angle.angle()) * 180.0 / M_PI;
}

// The low four bits hold the return number and the high four the number of returns. A point
// without such a byte gets 0x11, the first of one; 0x32 would be the second of three.
std::uint8_t return_byte(const PointChunk& chunk, std::size_t i) {
    return i < chunk.returns.size() ? chunk.returns[i] : std::uint8_t{0x11};
}

// Yields 1 to 15, with a stored 0 read as 1. The measuring pass subtracts 1 from this to index a
// 15-entry array, so a 0 must not get through.
std::uint8_t return_number(std::uint8_t byte) {
    const std::uint8_t r = byte & 0x0F;
    return r == 0 ? 1 : r;
}

// A high half of 0 or 1 both give 1. For example 0x32 is 50, above 31, and shifts down to 3.
std::uint8_t number_of_returns(std::uint8_t byte) {
    return byte > 31 ? static_cast<std::uint8_t>(byte >> 4) : 1;
}

// Rounds to 8 bits first and then spreads over 16, since 255 * 257 = 65535 reaches full scale
// exactly. An input of 0.5 gives 127.5, rounds to 128 and becomes 32896. Values outside 0 to 1 are
// clamped, and NaN or infinity turns into 0 before the integer cast.
std::uint16_t colour_word(float c) {
    const double scaled = std::round(static_cast<double>(c) * 255.0);
    const double clamped = std::isfinite(scaled) ? std::clamp(scaled, 0.0, 255.0) : 0.0;
    return static_cast<std::uint16_t>(static_cast<int>(clamped) * 257);
}

// Totals of the first pass over all sources, from which the header is built. The bounds start
// inverted, so the first point sets both; they mean nothing while the total is 0, which is why the
// caller refuses an empty result before using them.
struct Measured {
    std::uint64_t total = 0;
    std::vector<std::uint64_t> per_source;
    std::array<std::uint64_t, 15> by_return{};
    Eigen::Vector3d min = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector3d max = Eigen::Vector3d::Constant(-std::numeric_limits<double>::max());
    bool coloured = false;
    bool any_gps = false;
    // Starts true and is only ever cleared, so it has to be read together with any_gps: without
    // any timed source it would still say true.
    bool all_adjusted = true;
};

// Returns null on failure and fills the error then; on success the error text is left as it was.
std::unique_ptr<PointStreamSource> open_source(const std::filesystem::path& path, std::string& error) {
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    if (!opened.stream) error = opened.error;
    return std::move(opened.stream);
}

// First pass: reads every source to its end and gathers counts, bounds and the per-return
// histogram of the points after they are moved. One unreadable source ends the whole export,
// before the destination is touched.
bool measure(const StitchExportRequest& request, Measured& m, std::string& error) {
    for (const StitchSource& source : request.sources) {
        std::string open_error;
        auto stream = open_source(source.path, open_error);
        if (!stream) {
            error = "could not open " + file_name(source.path) + ": " + open_error;
            return false;
        }
        // Sources without GPS time have no say in the time flag; among the others, one that is not
        // adjusted is enough to clear it.
        if (stream->has_gps_time()) {
            m.any_gps = true;
            m.all_adjusted = m.all_adjusted && stream->gps_time_is_adjusted();
        }
        std::uint64_t count = 0;
        PointChunk chunk;
        for (;;) {
            if (!stream->read_chunk(chunk, kChunkPoints)) {
                error = stream->error().empty() ? "a source could not be read" : stream->error();
                return false;
            }
            // A successful read that delivers no positions marks the end of the stream; a failed
            // read has already returned above.
            if (chunk.positions.empty()) break;
            // One coloured source makes the whole output coloured, because a LAS file has a single
            // point format for all its records.
            if (!chunk.colours.empty()) m.coloured = true;
            for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
                const Eigen::Vector3d p =
                    apply(stitched_point_pose(source, chunk, i), Eigen::Vector3d(chunk.positions[i].data()));
                m.min = m.min.cwiseMin(p);
                m.max = m.max.cwiseMax(p);
                ++m.by_return[return_number(return_byte(chunk, i)) - 1u];
            }
            count += chunk.positions.size();
        }
        m.per_source.push_back(count);
        m.total += count;
    }
    return true;
}

// The header of the stitched file: LAS 1.4, point format 7 when any source has colour.
LasExportPlan stitched_plan(const Measured& m, const Eigen::Vector3d& offset, const std::string& wkt) {
    LasExportPlan plan;
    // Stays false for LAZ too: whether the file is compressed is told to LASzip when the writer is
    // opened.
    plan.compressed = false;
    plan.point_format = m.coloured ? 7 : 6;
    plan.record_length = m.coloured ? 36 : 30;
    // The 16 is the LAS 1.4 flag for a WKT coordinate system, and bit 0 declares adjusted standard
    // GPS time. With colour and adjusted times the plan is format 7, 36-byte records and an
    // encoding of 17.
    plan.global_encoding = static_cast<std::uint16_t>(16 | ((m.any_gps && m.all_adjusted) ? 1 : 0));
    plan.points_by_return = m.by_return;
    plan.offset = {offset.x(), offset.y(), offset.z()};
    for (int axis = 0; axis < 3; ++axis) {
        plan.minimum[axis] = las_stored_coordinate(m.min[axis], offset[axis]);
        plan.maximum[axis] = las_stored_coordinate(m.max[axis], offset[axis]);
    }
    plan.wkt = wkt;
    return plan;
}

// Fills LASzip's one point buffer, which is reused for all points. Every optional attribute
// therefore gets a fallback value here; skipping the assignment would leave the previous point's
// value in place.
bool fill_point(laszip_POINTER writer, laszip_point_struct& point, const Eigen::Vector3d& p,
                const PointChunk& chunk, std::size_t i, std::size_t source_index, bool coloured) {
    const double coordinates[3] = {p.x(), p.y(), p.z()};
    if (laszip_set_coordinates(writer, coordinates) != 0) return false;
    const float intensity = i < chunk.intensities.size() ? chunk.intensities[i] : 0.0f;
    // The range is enforced before the cast, because converting an out-of-range float to an
    // integer is undefined. Fractions are cut off: 812.7 is stored as 812.
    point.intensity =
        static_cast<laszip_U16>(std::isfinite(intensity) ? std::clamp(intensity, 0.0f, 65535.0f) : 0.0f);
    const std::uint8_t byte = return_byte(chunk, i);
    const std::uint8_t r = return_number(byte);
    const std::uint8_t n = number_of_returns(byte);
    point.extended_point_type = 1;
    point.extended_return_number = r;
    point.extended_number_of_returns = n;
    // The older return fields have three bits, so 8 and above are held at 7 while the extended
    // fields keep the real number: return 9 is stored as 9 and 7.
    point.return_number = r >= 8 ? 7 : r;
    point.number_of_returns = n >= 8 ? 7 : n;
    const std::uint8_t cls = i < chunk.classes.size() ? chunk.classes[i] : 0;
    point.extended_classification = cls;
    // The older classification field has five bits; classes from 32 up are written there as 0 and
    // survive in the extended field.
    point.classification = cls < 32 ? cls : 0;
    // Records which scan a point came from, as the zero-based position in the request. This
    // matches the "index" entries of the provenance file.
    point.point_source_ID = static_cast<laszip_U16>(std::min<std::size_t>(source_index, 65'535));
    point.gps_time = i < chunk.gps_times.size() ? chunk.gps_times[i] : 0.0;
    if (coloured) {
        if (i < chunk.colours.size()) {
            for (int k = 0; k < 3; ++k)
                point.rgb[k] = colour_word(chunk.colours[i][static_cast<std::size_t>(k)]);
        } else {
            // White for points without colour in a coloured file; black would be the result of
            // leaving them at zero.
            point.rgb[0] = point.rgb[1] = point.rgb[2] = 65'535;
        }
    }
    return true;
}

// The translation column of the pose, which is where the origin goes and not how far the points
// move. A yaw of 0.1 degrees about a spot 1000 m from the origin gives a column about 1.75 m long
// although points at that spot stay put.
std::string triple(const Eigen::Matrix4d& pose) {
    return "[" + format_number_g9(pose(0, 3)) + ", " + format_number_g9(pose(1, 3)) + ", " +
           format_number_g9(pose(2, 3)) + "]";
}

// Appends to the full name and keeps the extension: site.laz gets site.laz.provenance.json, so a
// LAS and a LAZ of the same name do not share a record.
std::filesystem::path provenance_path_of(const std::filesystem::path& destination) {
    std::filesystem::path path = destination;
    path += ".provenance.json";
    return path;
}

// Runs the whole export in order: refuse bad requests, measure, prepare the header, write the
// points, close, commit, then write the record. Every early return leaves ok false with a sentence
// in error.
StitchExportResult write_checked(const StitchExportRequest& request, const StitchProgressCallback& progress) {
    StitchExportResult out;
    if (request.sources.empty()) {
        out.error = "no sources to stitch";
        return out;
    }
    if (request.destination.empty()) {
        out.error = "no destination was chosen";
        return out;
    }
    // 2 stands for LAS and 3 for LAZ, as the compression argument below and the provenance text
    // show.
    if (request.format != 2 && request.format != 3) {
        out.error = "the stitched export writes LAS or LAZ only";
        return out;
    }
    std::vector<std::filesystem::path> inputs;
    for (const auto& source : request.sources) inputs.push_back(source.path);
    // Has to come before anything is written: the commit would otherwise put the result in the
    // place of a scan.
    if (output_is_an_input(request.destination, inputs)) {
        out.error = "the stitched file would replace one of its own scans; choose another destination";
        return out;
    }
    Measured m;
    if (!measure(request, m, out.error)) return out;
    if (m.total == 0) {
        out.error = "the stitched sources contain no points";
        return out;
    }
    // LAS stores coordinates as scaled 32-bit integers relative to an offset, so large map
    // coordinates need one near the data. Whole metres are used: a minimum of 512345.67 gives
    // 512345.
    const Eigen::Vector3d offset(std::floor(m.min.x()), std::floor(m.min.y()), std::floor(m.min.z()));
    if (request.destination.has_parent_path()) {
        // A failure to create the folder is not reported at this point; opening the staged file
        // below decides.
        std::error_code ignored;
        std::filesystem::create_directories(request.destination.parent_path(), ignored);
    }
    LaszipObject handle;
    laszip_POINTER writer = handle.get();
    if (writer == nullptr) {
        out.error = "could not create the LASzip writer";
        return out;
    }
    // LAS 1.4 formats 6 and up describe their coordinate system as WKT, so a request without one
    // gets a local placeholder system.
    const std::string wkt = request.crs_wkt.empty() ? std::string(kSessionFrameWkt) : request.crs_wkt;
    out.error = prepare_las14_writer(writer, stitched_plan(m, offset, wkt), m.total, {},
                                     "Obrelle Capture scan_stitch");
    if (!out.error.empty()) return out;
    platform::StagedFile file;
    if (!file.open(request.destination) ||
        laszip_open_writer(writer, file.temporary_path().c_str(), request.format == 3 ? 1 : 0) != 0) {
        out.error = "cannot write to the chosen destination";
        return out;
    }
    laszip_point_struct* point = nullptr;
    if (laszip_get_point_pointer(writer, &point) != 0 || point == nullptr) {
        laszip_close_writer(writer);
        out.error = "LASzip returned no point buffer";
        return out;
    }
    std::uint64_t read = 0;
    bool stopped = false;
    // Second pass, over the same sources in the same order, which makes s agree with the order of
    // per_source.
    for (std::size_t s = 0; s < request.sources.size() && !stopped; ++s) {
        const StitchSource& source = request.sources[s];
        std::string ignored;
        auto stream = open_source(source.path, ignored);
        if (!stream) {
            // Leaves the loop without setting stopped; the non-empty error is turned into a stop
            // after the loop.
            out.error = "could not reopen " + file_name(source.path) + " for writing";
            break;
        }
        PointChunk chunk;
        while (!stopped) {
            if (!stream->read_chunk(chunk, kChunkPoints)) {
                out.error = stream->error().empty() ? "a source could not be re-read" : stream->error();
                stopped = true;
                break;
            }
            if (chunk.positions.empty()) break;
            for (std::size_t i = 0; i < chunk.positions.size() && !stopped; ++i) {
                const Eigen::Vector3d p =
                    apply(stitched_point_pose(source, chunk, i), Eigen::Vector3d(chunk.positions[i].data()));
                if (!fill_point(writer, *point, p, chunk, i, s, m.coloured) ||
                    laszip_write_point(writer) != 0) {
                    // No message is set here, so the general one about a full destination is
                    // supplied at the end.
                    stopped = true;
                    break;
                }
                ++out.points_written;
            }
            read += chunk.positions.size();
            // Called once per chunk of up to 65536 points, and only in this pass; a cancel during
            // measuring is not possible. Returning false ends the export after the current chunk.
            if (!stopped && progress && !progress({read, out.points_written, m.total})) {
                out.cancelled = true;
                out.error = "stitch export cancelled";
                stopped = true;
            }
        }
    }
    stopped = stopped || !out.error.empty();
    // The writer is closed even after a stop or cancel, and before the commit, since LASzip
    // finishes the file while closing. A failed close counts as a failed export.
    const bool closed = laszip_close_writer(writer) == 0;
    if (stopped || !closed || !file.commit()) {
        file.discard();
        if (out.error.empty()) out.error = "writing stopped part way; the destination may be full";
        // The points written so far went to the discarded file, so none are reported.
        out.points_written = 0;
        return out;
    }
    out.ok = true;
    out.written_path = request.destination;
    if (request.write_provenance) {
        const std::string text = stitch_provenance_json(request, m.per_source, out.points_written,
                                                        m.coloured ? 7 : 6, platform::utc_now_text());
        platform::StagedFile sidecar;
        const auto path = provenance_path_of(request.destination);
        // The cloud is already in place, so a failure here does not undo the export; it shows only
        // as an empty provenance_path.
        if (sidecar.open(path) && sidecar.append(text.data(), text.size()) && sidecar.commit()) {
            out.provenance_path = path;
        }
    }
    return out;
}

}  // namespace

// Pose for a point recorded at time t. The windows must be sorted by middle. Their poses replace
// the placement and are not applied on top of it, so each must be complete in itself; the accepted
// flag is not consulted. Times before the first or after the last middle hold the end pose, and a
// non-finite time falls back to the placement.
Eigen::Matrix4d window_pose_at(std::span<const WindowCorrection> windows, const Eigen::Matrix4d& placement,
                               double t) {
    if (windows.empty() || !std::isfinite(t)) return placement;
    if (windows.size() == 1 || t <= windows.front().middle) return windows.front().pose;
    if (t >= windows.back().middle) return windows.back().pose;
    // The two range checks above guarantee a window on both sides: t lies past the first middle
    // and before the last, so the result is neither begin nor end.
    const auto after =
        std::upper_bound(windows.begin(), windows.end(), t,
                         [](double time, const WindowCorrection& w) { return time < w.middle; });
    const WindowCorrection& b = *after;
    const WindowCorrection& a = *(after - 1);
    const double span = b.middle - a.middle;
    const double f = span > 0.0 ? (t - a.middle) / span : 0.0;
    const Eigen::Vector3d& c = a.anchor;
    // Blends how far each pose moves the anchor, not the raw translation columns, which swing
    // widely with small yaws far from the origin. With middles 30 and 90 and t = 45, f is 0.25;
    // anchor shifts of 0.02 m and 0.06 m blend to 0.03 m.
    const Eigen::Vector3d u_a = apply(a.pose, c) - c;
    const Eigen::Vector3d u_b = apply(b.pose, c) - c;
    const Eigen::Vector3d u = u_a + f * (u_b - u_a);
    // The shorter way round: two yaws either side of +-180 degrees stay close.
    const double yaw_a = yaw_of(a.pose);
    // Yaws of 179 and -179 degrees differ by -358, which the remainder turns into 2; at f = 0.25
    // the result is 179.5 and not 89.5.
    const double yaw = yaw_a + f * std::remainder(yaw_of(b.pose) - yaw_a, 2.0 * M_PI);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // Chooses the translation so that the anchor lands exactly on c + u under the blended yaw.
    // Only yaw and translation are rebuilt, so a tilt in the window poses would be lost between
    // the middles.
    pose.topRightCorner<3, 1>() = c + u - pose.topLeftCorner<3, 3>() * c;
    return pose;
}

// The single source of poses for both passes. A point without a time is given NaN, which selects
// the rigid placement.
Eigen::Matrix4d stitched_point_pose(const StitchSource& source, const PointChunk& chunk, std::size_t index) {
    if (source.windows.empty()) return source.pose;
    const double t =
        index < chunk.gps_times.size() ? chunk.gps_times[index] : std::numeric_limits<double>::quiet_NaN();
    return window_pose_at(source.windows, source.pose, t);
}

// Builds the JSON text by hand, so each separator depends on what follows. Free text goes through
// json_escape, because a quote or backslash in a path would break the document.
std::string stitch_provenance_json(const StitchExportRequest& request,
                                   std::span<const std::uint64_t> source_points, std::uint64_t points_written,
                                   int point_format, const std::string& written_utc) {
    std::ostringstream j;
    j << "{\n";
    j << "  \"written_utc\": \"" << json_escape(written_utc) << "\",\n";
    j << "  \"written_by\": \"Obrelle Capture scan stitcher\",\n";
    j << "  \"output_format\": \"" << (request.format == 3 ? "LAZ" : "LAS") << " 1.4 point format "
      << point_format << "\",\n";
    // The request's own text, empty when there was none; the local placeholder written to the
    // cloud does not appear here.
    j << "  \"crs_wkt\": \"" << json_escape(request.crs_wkt) << "\",\n";
    j << "  \"points_written\": " << points_written << ",\n";
    j << "  \"sources\": [";
    for (std::size_t s = 0; s < request.sources.size(); ++s) {
        const StitchSource& source = request.sources[s];
        const bool windows = !source.windows.empty();
        j << (s == 0 ? "\n" : ",\n") << "    {\n";
        j << "      \"index\": " << s << ",\n";
        j << "      \"path\": \"" << json_escape(source.path.string()) << "\",\n";
        j << "      \"points\": " << (s < source_points.size() ? source_points[s] : 0) << ",\n";
        j << "      \"applied_translation_m\": " << triple(source.pose) << ",\n";
        // The comma is needed only when the window list follows, as JSON allows none after the
        // last member.
        j << "      \"applied_rotation_deg\": " << format_number_g9(rotation_deg(source.pose))
          << (windows ? ",\n" : "\n");
        if (windows) {
            j << "      \"window_corrections\": [";
            for (std::size_t w = 0; w < source.windows.size(); ++w) {
                const WindowCorrection& c = source.windows[w];
                j << (w == 0 ? "\n" : ",\n") << "        {\n";
                j << "          \"start_s\": " << format_number_g9(c.start) << ",\n";
                j << "          \"end_s\": " << format_number_g9(c.end) << ",\n";
                j << "          \"accepted\": " << (c.accepted ? "true" : "false") << ",\n";
                j << "          \"applied_translation_m\": " << triple(c.pose) << ",\n";
                j << "          \"applied_rotation_deg\": " << format_number_g9(rotation_deg(c.pose))
                  << ",\n";
                j << "          \"residual_rms_m\": " << format_number_g9(c.residual) << ",\n";
                j << "          \"correspondences\": " << c.correspondences << ",\n";
                j << "          \"failure_reason\": \"" << json_escape(c.failure_reason) << "\"\n";
                j << "        }";
            }
            j << "\n      ]\n";
        }
        j << "    }";
    }
    j << "\n  ]\n}\n";
    return j.str();
}

// Tells whether both names lead to one file, by two tests: file identity, which also catches hard
// links, and comparison of normalised paths, which works when the output does not exist yet.
bool output_is_an_input(const std::filesystem::path& output, std::span<const std::filesystem::path> inputs) {
    std::error_code error;
    const auto normal = [](const std::filesystem::path& p) {
        std::error_code ignored;
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ignored), ignored);
    };
    const std::filesystem::path target = normal(output);
    for (const auto& input : inputs) {
        // The existence test comes first because equivalent reports an error for missing files.
        // With the error_code overload it then returns false and the path comparison below still
        // runs.
        if (std::filesystem::exists(output, error) && std::filesystem::equivalent(output, input, error))
            return true;
        if (normal(input) == target) return true;
    }
    return false;
}

// Turns exceptions, including one thrown by the progress callback, into a failed result, so
// callers need only look at ok and error.
StitchExportResult write_stitched_cloud(const StitchExportRequest& request,
                                        const StitchProgressCallback& progress) {
    try {
        return write_checked(request, progress);
    } catch (const std::exception& failure) {
        StitchExportResult out;
        out.error = std::string("stitch export failed: ") + failure.what();
        return out;
    } catch (...) {
        StitchExportResult out;
        out.error = "stitch export failed";
        return out;
    }
}

}  // namespace zavrin::desktop
