/*
 * Reads and writes the text record that lies beside a session file. Parsing feeds one line after
 * another to read_line, which fills one set of intrinsics and notes whether the size and the lens
 * were read; without both there is no result. The two formatters share the function that writes
 * the intrinsics lines, so its keys must stay the same as those read_line looks for. Keys that the
 * parser does not know are passed over, which lets the formatters add lines meant for people.
 */
#include "rig/camera_sidecar.hpp"

#include "platform/atomic_file.hpp"

#include "platform/text_numbers.hpp"
#include "rig/rigid_transform.hpp"

#include <array>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zavrin::desktop {

namespace {

// The carriage return counts as blank because the file is read in binary mode: lines ending in CR
// LF then parse like those ending in LF.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// The first blank-separated token; `text` keeps what follows it.
std::string_view take_token(std::string_view& text) {
    text = skip_blanks(text);
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    // The token is a view into the caller's text, valid only as long as that text is. It is empty
    // when nothing but blanks was left.
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

std::optional<std::uint32_t> take_size(std::string_view& text) {
    const auto whole = platform::parse_whole(take_token(text));
    // The range is checked before the cast, which would turn 4294967296 into 0.
    if (!whole || *whole > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*whole);
}

// Fills the values in turn and stops at the first that does not read, so after false the array may
// be partly written and is not to be used.
template <std::size_t N>
bool read_numbers(std::string_view text, std::array<double, N>& values) {
    platform::NumberReader reader(text);
    for (auto& value : values) {
        const auto number = reader.next();
        if (!number) return false;
        value = *number;
    }
    return true;
}

struct SidecarMarks {
    bool size = false;
    bool lens = false;
};

// The line is a view taken by value, so taking tokens off it here leaves the caller's line alone.
void read_line(std::string_view line, camera::CameraIntrinsics& intrinsics, SidecarMarks& marks) {
    const std::string_view key = take_token(line);
    if (key.empty() || key.front() == '#') return;
    if (key == "colour_size") {
        const auto width = take_size(line);
        const auto height = width ? take_size(line) : std::nullopt;
        if (width) intrinsics.width = *width;
        if (height) intrinsics.height = *height;
        // A line with only a readable width still overwrites the width, but it clears the mark, so
        // the parse gives nothing unless a later size line reads in full.
        marks.size = width && height;
    } else if (key == "colour_intrinsics_fx_fy_cx_cy") {
        // Read into a local array first, so a broken line does not mix its numbers with those of
        // an earlier one. It does clear the mark that the earlier line set.
        std::array<double, 4> lens{};
        marks.lens = read_numbers(line, lens);
        if (marks.lens) {
            intrinsics.fx = lens[0];
            intrinsics.fy = lens[1];
            intrinsics.cx = lens[2];
            intrinsics.cy = lens[3];
        }
    } else if (key == "colour_distortion") {
        platform::NumberReader reader(line);
        // Once one value fails, the reader is not asked again: "0.1 0.2 x 0.4 0.5" gives 0.1, 0.2,
        // 0, 0, 0. No mark is kept, since a sidecar without distortion is still accepted.
        bool failed = false;
        for (auto& value : intrinsics.distortion) {
            const auto number = failed ? std::nullopt : reader.next();
            failed = !number;
            value = number.value_or(0.0);
        }
    }
}

// Each number brings its own leading space, so the list can follow a key directly.
std::string number_list(std::initializer_list<double> values, int digits) {
    std::string text;
    for (double value : values) text += " " + platform::format_general(value, digits);
    return text;
}

std::string intrinsics_lines(const camera::CameraIntrinsics& k, int digits) {
    const auto& d = k.distortion;
    return "colour_size " + std::to_string(k.width) + " " + std::to_string(k.height) + "\n" +
           "colour_intrinsics_fx_fy_cx_cy" + number_list({k.fx, k.fy, k.cx, k.cy}, digits) + "\n" +
           "colour_distortion" + number_list({d[0], d[1], d[2], d[3], d[4]}, digits) + "\n";
}

}  // namespace

std::filesystem::path camera_sidecar_path(const std::filesystem::path& session_file) {
    std::filesystem::path path = session_file;
    // Appends to the file name itself: "run.bin" becomes "run.bin.camera.txt". The / operator
    // would add a path component, and replace_extension would drop ".bin".
    path += ".camera.txt";
    return path;
}

std::optional<camera::CameraIntrinsics> parse_camera_intrinsics(const std::string& text) {
    camera::CameraIntrinsics intrinsics;
    SidecarMarks marks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) read_line(line, intrinsics, marks);
    // Written as positive comparisons, so a NaN focal length is rejected too. The principal point
    // is not range-checked.
    const bool sound = marks.size && marks.lens && intrinsics.width > 0 && intrinsics.height > 0 &&
                       intrinsics.fx > 0.0 && intrinsics.fy > 0.0;
    return sound ? std::optional(intrinsics) : std::nullopt;
}

std::optional<camera::CameraIntrinsics> read_camera_intrinsics(const std::filesystem::path& session_file) {
    std::ifstream in(camera_sidecar_path(session_file), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_camera_intrinsics(text.str());
}

std::string format_imported_camera_sidecar(const camera::CameraIntrinsics& intrinsics,
                                           const std::string& source_label) {
    return "# Camera provenance for this session. Written on import from a ROS bag.\n"
           "serial (imported, unknown)\n" +
           intrinsics_lines(intrinsics, 17) + "intrinsics_source ros_camera_info " + source_label + "\n" +
           "sensor_timestamps unknown\n";
}

std::string format_captured_camera_sidecar(const CapturedCameraProvenance& provenance) {
    const RigCamera& camera = provenance.rig.camera;
    std::string text = "# Camera provenance for this session. Written when the recording opened.\n";
    text += "serial " +
            (provenance.serial.empty() ? std::string("(first attached device)") : provenance.serial) + "\n";
    // Six digits round the values: a focal length of 612.3456789 is written, and later read back,
    // as 612.346.
    text += intrinsics_lines(provenance.intrinsics, 6);
    text += "intrinsics_source device_factory_calibration\n";
    text +=
        std::string("sensor_timestamps ") + (provenance.sensor_timestamps ? "available" : "absent") + "\n";
    // Writes the effective mount, which differs from the stored body_from_camera once a
    // camera_from_lidar is set.
    text += "body_from_camera " + format_rigid_transform(effective_body_from_camera(provenance.rig)) + "\n";
    text += std::string("body_from_camera_source ") +
            (camera.calibrated ? "measured" : "UNCALIBRATED_IDENTITY_PLACEHOLDER") + "\n";
    if (camera.calibrated) {
        // An unnamed metric is written as a word, so the line keeps a value in that place.
        text += "calibration_quality " + platform::format_general(camera.quality, 6) + " " +
                (camera.quality_metric.empty() ? std::string("unspecified") : camera.quality_metric) + "\n";
        text += "calibration_points_used " + std::to_string(camera.points_used) + "\n";
        text += "calibrated_at " + camera.calibrated_at + "\n";
    }
    return text;
}

// The error code is dropped here, so callers learn only that the write failed, not why.
bool write_camera_sidecar(const std::filesystem::path& session_file, const std::string& text) {
    std::error_code ec;
    return platform::write_file_atomically(camera_sidecar_path(session_file), text, ec);
}

}  // namespace zavrin::desktop
