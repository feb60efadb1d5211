/*
 * Turns calibration text into a RigCalibration in two passes: read_lines sorts the raw strings
 * into one slot per key, then build_candidate converts them and checks the record. The converting
 * functions share a CandidateReader, return false at the first fault and leave its message there.
 * Their order matters, because the extrinsic is worked out from mounts and a validation flag that
 * earlier steps have read. Work is done on a separate candidate, which read_stream hands out only
 * when no message was produced.
 */
#include "platform/text_numbers.hpp"
#include "rig/rig_calibration_file.hpp"
#include "rig/rig_calibration_keys.hpp"
#include "rig/rigid_transform.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <istream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace zavrin::desktop {
namespace {

using rig_file::Key;
using rig_file::kKeyNames;
using FileValues = std::array<std::optional<std::string>, rig_file::KeyCount>;

constexpr std::string_view kBadTransform =
    " is not a valid rigid transform (need twelve numbers: row-major 3x3 rotation, then translation)";
constexpr std::string_view kBadSequoiaTransform =
    " is not a valid rigid transform (need twelve numbers: a 3x3 rotation then a translation)";
constexpr std::string_view kBadCentre = " must be three numbers: x y z in metres, in the LiDAR frame";
constexpr std::string_view kBadResponse = " must be 256 non-decreasing irradiance values, the last positive";
constexpr std::string_view kBadVignetting = " needs three numbers: v0 v1 v2";
constexpr std::string_view kBadDistortion = " needs five numbers, OpenCV's k1 k2 p1 p2 k3";

// Also drops the carriage return that stays on each line of a file with Windows line ends, since
// the file is opened in binary mode. The result is a view into the caller's text and must not
// outlive it.
std::string_view strip(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string quoted(std::string_view text) {
    std::string result = "\"";
    result += text;
    result += '"';
    return result;
}

std::optional<Key> find_key(std::string_view name) {
    for (std::size_t index = 0; index < kKeyNames.size(); ++index) {
        if (kKeyNames[index] == name) {
            return static_cast<Key>(index);
        }
    }
    return std::nullopt;
}

// Collects the key=value lines; empty text on success, else the first faulty line.
std::string read_lines(std::istream& in, FileValues& values) {
    std::string line;
    std::uint64_t number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message matches what an editor
        // shows.
        ++number;
        const std::string_view stripped = strip(line);
        if (stripped.empty() || stripped.front() == '#') {
            continue;
        }
        const std::string prefix = "rig calibration file line " + std::to_string(number) + ": ";
        // Only the first '=' splits the line, so a value may hold more of them. A '#' starts a
        // comment only at the front of a line; after a value it becomes part of that value.
        const auto equals = stripped.find('=');
        if (equals == std::string_view::npos) {
            return prefix + "expected 'key=value', got " + quoted(stripped);
        }
        const std::string_view name = strip(stripped.substr(0, equals));
        const auto key = find_key(name);
        if (!key) {
            return prefix + "unknown key " + quoted(name);
        }
        if (values[*key]) {
            return prefix + "duplicate key " + quoted(name);
        }
        // An empty value still fills the slot: "camera.calibrated_at=" counts as present with an
        // empty text, which differs from leaving the line out.
        values[*key] = std::string(strip(stripped.substr(equals + 1)));
    }
    // getline also ends the loop on a read error, which would make a half-read file look like a
    // shorter one; badbit tells that from the normal end.
    if (in.bad()) {
        return "could not open rig calibration file for reading";
    }
    return {};
}

// Fills the candidate record from the collected values, stopping at the first fault.
class CandidateReader {
public:
    explicit CandidateReader(const FileValues& values) : values_(values) {}

    const std::string& error() const { return error_; }
    bool has(Key key) const { return values_[key].has_value(); }
    // Dereferences the slot unchecked: call it, and the read functions built on it, only for a key
    // that has() confirms or that build_candidate has already required.
    const std::string& text(Key key) const { return *values_[key]; }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool fail(Key key, std::string_view suffix) {
        return fail(std::string(kKeyNames[key]) + std::string(suffix));
    }

    // Takes only the two lower-case words, so "True" or "1" is refused. As in the other read
    // functions, out keeps its value on failure.
    bool read_bool(Key key, bool& out) {
        if (text(key) == "true" || text(key) == "false") {
            out = text(key) == "true";
            return true;
        }
        return fail(key, " must be \"true\" or \"false\"");
    }

    // Non-finite values are refused as well: they would poison every computation downstream.
    bool read_number(Key key, double& out) {
        const auto value = platform::parse_number(text(key));
        if (!value) {
            return fail(key, " is not a number");
        }
        if (!std::isfinite(*value)) {
            return fail(key, " is not a finite number");
        }
        out = *value;
        return true;
    }

    bool read_whole(Key key, std::uint64_t& out) {
        const auto value = platform::parse_whole(text(key));
        if (!value) {
            return fail(key, " is not a non-negative whole number");
        }
        out = *value;
        return true;
    }

    bool read_transform(Key key, RigidTransform& out, std::string_view suffix = kBadTransform) {
        const auto value = parse_rigid_transform(text(key));
        if (!value) {
            return fail(key, suffix);
        }
        out = *value;
        return true;
    }

    // Gathers all N numbers in a local array first, so a list that breaks off or holds a
    // non-finite number leaves out unchanged.
    template <std::size_t N>
    bool read_list(Key key, std::array<double, N>& out, std::string_view suffix) {
        platform::NumberReader reader(text(key));
        std::array<double, N> numbers{};
        for (double& number : numbers) {
            const auto value = reader.next();
            if (!value || !std::isfinite(*value)) {
                return fail(key, suffix);
            }
            number = *value;
        }
        out = numbers;
        return true;
    }

    // An absent key counts as success and leaves the default in the record, so these calls can be
    // chained with &&.
    bool read_optional_bool(Key key, bool& out) { return !has(key) || read_bool(key, out); }
    bool read_optional_number(Key key, double& out) { return !has(key) || read_number(key, out); }

private:
    const FileValues& values_;
    std::string error_;
};

// The LiDAR transform must be valid even when lidar.calibrated is false, and it is handed back in
// file_imu_from_lidar either way, because read_extrinsic may need the file's own value to derive
// the camera's place.
bool read_mounts(CandidateReader& reader, RigCalibration& rig, RigidTransform& file_imu_from_lidar) {
    if (!reader.read_bool(Key::LidarCalibrated, rig.lidar.calibrated) ||
        !reader.read_transform(Key::LidarImuFromLidar, file_imu_from_lidar)) {
        return false;
    }
    // An uncalibrated LiDAR mount keeps the default, whatever the file says.
    if (rig.lidar.calibrated) {
        rig.lidar.imu_from_lidar = file_imu_from_lidar;
    }
    return reader.read_bool(Key::CameraCalibrated, rig.camera.calibrated) &&
           reader.read_transform(Key::CameraBodyFromCamera, rig.camera.body_from_camera);
}

// The older camera.mean_edge_distance_px is looked at only when camera.quality is absent; with
// both present the older one is not even parsed. A camera.quality_metric without camera.quality is
// ignored. With neither quality key the record keeps its defaults.
bool read_solve_evidence(CandidateReader& reader, RigCamera& camera) {
    if (reader.has(Key::CameraQuality)) {
        if (!reader.read_number(Key::CameraQuality, camera.quality)) {
            return false;
        }
        if (reader.has(Key::CameraQualityMetric)) {
            camera.quality_metric = reader.text(Key::CameraQualityMetric);
        }
    } else if (reader.has(Key::CameraMeanEdgeDistance)) {
        if (!reader.read_number(Key::CameraMeanEdgeDistance, camera.quality)) {
            return false;
        }
        camera.quality_metric = "mean_edge_distance_px";
    }
    if (!reader.read_whole(Key::CameraPointsUsed, camera.points_used)) {
        return false;
    }
    camera.calibrated_at = reader.text(Key::CameraCalibratedAt);
    return true;
}

// Standard deviations and residual sizes: a negative one is a corrupt file, not a measurement.
bool spreads_not_negative(CandidateReader& reader, const RigCamera& camera) {
    // camera.null_test_margin_px is not listed, so a negative margin is accepted. Keys missing
    // from the file are tested with their default values.
    const std::pair<Key, double> spreads[] = {
        {Key::CameraHeldOutMedian, camera.held_out_median_px},
        {Key::CameraHeldOutP95, camera.held_out_p95_px},
        {Key::CameraRotationSigma, camera.rotation_sigma_deg},
        {Key::CameraMeasuredCentreSigma, camera.measured_centre_sigma_m}};
    for (const auto& [key, value] : spreads) {
        if (value < 0.0) {
            return reader.fail(key, " cannot be negative");
        }
    }
    return true;
}

bool read_optional_values(CandidateReader& reader, RigCalibration& rig) {
    RigCamera& camera = rig.camera;
    const bool flags = reader.read_optional_bool(Key::CameraIntrinsicsVerified, camera.intrinsics_verified) &&
                       reader.read_optional_bool(Key::CameraLidarCandidate, camera.lidar_candidate) &&
                       reader.read_optional_bool(Key::CameraLidarValidated, camera.lidar_validated) &&
                       reader.read_optional_bool(Key::CameraTimeValidated, camera.time_validated) &&
                       reader.read_optional_bool(Key::SequoiaSolved, rig.sequoia.solved);
    // Begins with flags, so it is false after a fault in either group and one test below covers
    // both. The && chain stops at the first failing read, which keeps that read's message from
    // being overwritten.
    const bool numbers =
        flags && reader.read_optional_number(Key::CameraTimeOffset, camera.time_offset_s) &&
        reader.read_optional_number(Key::CameraHeldOutMedian, camera.held_out_median_px) &&
        reader.read_optional_number(Key::CameraHeldOutP95, camera.held_out_p95_px) &&
        reader.read_optional_number(Key::CameraRotationSigma, camera.rotation_sigma_deg) &&
        reader.read_optional_number(Key::CameraNullTestMargin, camera.null_test_margin_px) &&
        reader.read_optional_number(Key::CameraMeasuredCentreSigma, camera.measured_centre_sigma_m);
    if (!numbers || !spreads_not_negative(reader, camera)) {
        return false;
    }
    if (reader.has(Key::CameraScenesUsed) && !reader.read_whole(Key::CameraScenesUsed, camera.scenes_used)) {
        return false;
    }
    if (reader.has(Key::CameraMeasuredCentre) &&
        !reader.read_list(Key::CameraMeasuredCentre, camera.measured_centre_m, kBadCentre)) {
        return false;
    }
    const auto& centre = camera.measured_centre_m;
    if (beyond_mount_distance(Eigen::Vector3d(centre[0], centre[1], centre[2]))) {
        return reader.fail(Key::CameraMeasuredCentre,
                           " is more than 5 m from the LiDAR, which is not a sensor on this rig");
    }
    if (reader.has(Key::CameraResponseLut)) {
        std::array<double, 256> table{};
        if (!reader.read_list(Key::CameraResponseLut, table, kBadResponse)) {
            return false;
        }
        for (std::size_t level = 1; level < table.size(); ++level) {
            if (!(table[level] >= table[level - 1])) {
                return reader.fail(Key::CameraResponseLut, kBadResponse);
            }
        }
        // In a table that never falls the last value is the largest, so this one test refuses a
        // table with no positive value at all.
        if (!(table.back() > 0.0)) {
            return reader.fail(Key::CameraResponseLut, kBadResponse);
        }
        camera.response_lut = table;
    }
    if (reader.has(Key::CameraVignetting) &&
        !reader.read_list(Key::CameraVignetting, camera.vignetting, kBadVignetting)) {
        return false;
    }
    if (reader.has(Key::SequoiaLidarFromCamera)) {
        RigidTransform mount = RigidTransform::Identity();
        if (!reader.read_transform(Key::SequoiaLidarFromCamera, mount, kBadSequoiaTransform)) {
            return false;
        }
        rig.sequoia.lidar_from_camera = mount;
    }
    return true;
}

// The file's camera.calibrated matters only when the extrinsic key is absent, where true marks an
// old record; the last assignment replaces it in both cases. So a file with calibrated=true and
// lidar_validated=false loads as uncalibrated.
bool read_extrinsic(CandidateReader& reader, RigCalibration& rig, const RigidTransform& file_imu_from_lidar) {
    RigCamera& camera = rig.camera;
    if (reader.has(Key::CameraCameraFromLidar)) {
        if (!reader.read_transform(Key::CameraCameraFromLidar, camera.camera_from_lidar)) {
            return false;
        }
    } else {
        // A file from before the extrinsic had its own key: a calibrated camera there was never
        // validated against LiDAR evidence, so it becomes an unverified candidate.
        if (camera.calibrated) {
            camera.legacy_record = true;
            camera.lidar_candidate = true;
            // Cleared because the assignment at the end copies this flag into calibrated; a stray
            // true in the file would otherwise restore it.
            camera.lidar_validated = false;
            camera.calibrated = false;
        }
        // Goes from LiDAR to IMU to camera, taking the body frame and the IMU frame as one. The
        // Isometry hint inverts by transposing the rotation, which is right only because
        // parse_rigid_transform accepted it as orthonormal. The file's LiDAR transform is used
        // even where read_mounts kept the default.
        camera.camera_from_lidar = camera.body_from_camera.inverse(Eigen::Isometry) * file_imu_from_lidar;
        // Two mounts each within reach can put the camera out of reach of the LiDAR; the record
        // would then be saved with an extrinsic that no later load accepts.
        const std::string fault =
            check_translation(camera.camera_from_lidar.translation(), "camera_from_lidar");
        // With no rotation, a camera at x = 3 m and a LiDAR at x = -3 m each pass a 5 m limit, yet
        // the LiDAR lies at x = -6 m as seen from the camera, so the pair is refused.
        if (!fault.empty()) {
            return reader.fail("rig calibration file places the camera out of reach of the LiDAR: " + fault);
        }
    }
    // The camera counts as calibrated only once its extrinsic was validated against LiDAR
    // evidence. A file without the flag has not been, so the record says so from the start
    // rather than only after the app saves it again.
    camera.calibrated = camera.lidar_validated;
    return true;
}

bool read_intrinsics(CandidateReader& reader, RigCalibration& rig) {
    // The order is relied on below: width and height first, then fx, fy, cx and cy, which lens
    // picks up at index + 2.
    constexpr std::array<Key, 6> kIntrinsicKeys = {Key::CameraWidth, Key::CameraHeight, Key::CameraFx,
                                                   Key::CameraFy,    Key::CameraCx,     Key::CameraCy};
    bool any = false;
    for (const Key key : kIntrinsicKeys) {
        any = any || reader.has(key);
    }
    // camera.distortion does not count as one of the six: without them it is neither parsed nor
    // stored.
    if (!any) {
        return true;
    }
    for (const Key key : kIntrinsicKeys) {
        if (!reader.has(key)) {
            return reader.fail("rig calibration file supplies some camera intrinsics but not " +
                               quoted(kKeyNames[key]) +
                               " -- give all of camera.width, camera.height, camera.fx, camera.fy, "
                               "camera.cx and camera.cy together, or none of them and let the device "
                               "report its own");
        }
    }
    const auto width = platform::parse_whole(reader.text(Key::CameraWidth));
    const auto height = platform::parse_whole(reader.text(Key::CameraHeight));
    std::array<std::optional<double>, 4> lens{};
    for (std::size_t index = 0; index < lens.size(); ++index) {
        lens[index] = platform::parse_number(reader.text(kIntrinsicKeys[index + 2]));
    }
    if (!width || !height || !lens[0] || !lens[1] || !lens[2] || !lens[3]) {
        return reader.fail("every camera intrinsic must be a number");
    }
    // A size beyond 32 bits does not fit the record; it is refused like a zero size.
    constexpr std::uint64_t kLargestSize = std::numeric_limits<std::uint32_t>::max();
    // Written as !(x > 0.0) so that a NaN focal length is refused as well. An infinite one gets
    // past this and is caught by the finite test below. The centre, cx and cy, has no sign rule.
    if (*width == 0 || *height == 0 || *width > kLargestSize || *height > kLargestSize || !(*lens[0] > 0.0) ||
        !(*lens[1] > 0.0)) {
        return reader.fail(
            "camera.width, camera.height, camera.fx and camera.fy must all be greater than zero "
            "-- a zero focal length divides by zero in every projection");
    }
    for (const auto& value : lens) {
        if (!std::isfinite(*value)) {
            return reader.fail("every camera intrinsic must be a finite number");
        }
    }
    CameraIntrinsics intrinsics;
    // The range test above makes these casts exact; without it a width of 4294967297 would be
    // stored as 1.
    intrinsics.width = static_cast<std::uint32_t>(*width);
    intrinsics.height = static_cast<std::uint32_t>(*height);
    intrinsics.fx = *lens[0];
    intrinsics.fy = *lens[1];
    intrinsics.cx = *lens[2];
    intrinsics.cy = *lens[3];
    if (reader.has(Key::CameraDistortion) &&
        !reader.read_list(Key::CameraDistortion, intrinsics.distortion, kBadDistortion)) {
        return false;
    }
    rig.intrinsics_override = intrinsics;
    return true;
}

// The candidate built from the values, or the first fault.
std::string build_candidate(const FileValues& values, RigCalibration& rig) {
    constexpr std::array<Key, 6> kRequired = {Key::LidarCalibrated,  Key::LidarImuFromLidar,
                                              Key::CameraCalibrated, Key::CameraBodyFromCamera,
                                              Key::CameraPointsUsed, Key::CameraCalibratedAt};
    // Runs before any conversion, because the read functions dereference the values of these keys
    // without asking has().
    for (const Key key : kRequired) {
        if (!values[key]) {
            return "rig calibration file is missing required key " + quoted(kKeyNames[key]);
        }
    }
    CandidateReader reader(values);
    RigidTransform file_imu_from_lidar = RigidTransform::Identity();
    // read_extrinsic needs earlier results: the file's LiDAR transform and the camera mount from
    // read_mounts, and lidar_validated from read_optional_values. Moved ahead of the latter, it
    // would judge the camera by a flag not yet read.
    const bool read = read_mounts(reader, rig, file_imu_from_lidar) &&
                      read_solve_evidence(reader, rig.camera) && read_optional_values(reader, rig) &&
                      read_extrinsic(reader, rig, file_imu_from_lidar) && read_intrinsics(reader, rig);
    if (!read) {
        return reader.error();
    }
    // The single values have passed by now; this looks at the finished record, and its text
    // becomes the load error when it is not empty.
    return check_rig_calibration(rig);
}

LoadedRigCalibration read_stream(std::istream& in) {
    LoadedRigCalibration result;
    result.file_found = true;
    FileValues values;
    std::string error = read_lines(in, values);
    RigCalibration candidate;
    if (error.empty()) {
        error = build_candidate(values, candidate);
    }
    if (error.empty()) {
        result.rig = std::move(candidate);
    } else {
        result.error = std::move(error);
    }
    return result;
}

}  // namespace

LoadedRigCalibration parse_rig_calibration(std::string_view text) {
    std::istringstream in{std::string(text)};
    return read_stream(in);
}

LoadedRigCalibration load_rig_calibration(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before the error code, since a missing file can set that too. Another status failure,
    // such as a folder without access rights, goes on and is reported as present but unreadable.
    if (status.type() == std::filesystem::file_type::not_found) {
        return {};
    }
    LoadedRigCalibration result;
    result.file_found = true;
    std::ifstream in;
    // A directory is ruled out first, as some platforms let a stream open one and fail only on
    // reading.
    if (!error && !std::filesystem::is_directory(status)) {
        in.open(path, std::ios::binary);
    }
    if (!in.is_open()) {
        result.error = "could not open rig calibration file for reading";
        return result;
    }
    return read_stream(in);
}

}  // namespace zavrin::desktop
