/*
 * Builds the whole file text from a RigCalibration and saves it only after the reader has accepted
 * it. save_rig_calibration refuses texts with line breaks, calls format_rig_calibration, parses
 * the result and then hands the same string to the atomic write. KeyWriter appends lines as its
 * methods are called, so the order of the calls is the order in the file. Optional parts of the
 * record are left out when empty, and the legacy camera.mean_edge_distance_px is not written.
 */
#include "platform/atomic_file.hpp"
#include "platform/text_numbers.hpp"
#include "rig/rig_calibration_file.hpp"
#include "rig/rig_calibration_keys.hpp"

#include <array>
#include <span>
#include <system_error>

namespace zavrin::desktop {
namespace {

using rig_file::Key;
using rig_file::kKeyNames;

// Each line of text must start with '#': without it the reader would take the line for a faulty
// key line, and every save would return false. The count is part of the type, so it changes along
// with the text.
constexpr std::array<std::string_view, 32> kHeader = {
    "# Obrelle Capture rig calibration.",
    "#",
    "# How the sensors on THIS rig sit relative to the IMU/body frame.",
    "# Safe to delete: a missing file falls back to these same",
    "# (uncalibrated, identity) defaults. A file that IS present but",
    "# malformed is refused outright rather than partly applied --",
    "# see this app's Diagnostics log for the reason if it is.",
    "#",
    "# lidar.imu_from_lidar / camera.body_from_camera: twelve",
    "#   space-separated numbers -- a row-major 3x3 rotation matrix,",
    "#   then an x y z translation in metres -- describing how the",
    "#   LiDAR, respectively the camera, is mounted relative to the",
    "#   IMU. Identity (\"1 0 0 0 1 0 0 0 1 0 0 0\") means \"exactly at",
    "#   the IMU, no rotation\", which is almost never true of a real",
    "#   mount -- it is a placeholder, not a measurement.",
    "# *.calibrated: set to true once the matching transform above is",
    "#   a real measured value rather than the identity placeholder.",
    "# camera.quality / camera.quality_metric / camera.points_used /",
    "#   camera.calibrated_at: recorded automatically by this app's",
    "#   own LiDAR-camera calibration solve. Safe to leave at 0 / 0 /",
    "#   empty; do not hand-edit them without also replacing",
    "#   camera.body_from_camera, since they describe how well THAT",
    "#   value converged.",
    "# camera.width / height / fx / fy / cx / cy / distortion:",
    "#   OPTIONAL. Leave them out and the camera's own reported",
    "#   calibration is used, which for a RealSense is a factory",
    "#   measurement and is better than most checkerboards will do.",
    "#   Supply them only to override that, and supply ALL of width,",
    "#   height, fx, fy, cx and cy together -- a partial set is",
    "#   refused, because half an intrinsic set silently projects",
    "#   through a lens that does not exist. distortion is five",
    "#   numbers in OpenCV's order, k1 k2 p1 p2 k3, default zeros.",
};

constexpr int kShortDigits = 6;
// 17 significant digits bring a finite double back unchanged. Values written with kShortDigits
// come back rounded, so a record that was saved and loaded can differ slightly from the one in
// memory.
constexpr int kExactDigits = 17;

class KeyWriter {
public:
    // Values go out unescaped, so a line break inside one would start a new line;
    // save_rig_calibration checks the two free texts for that beforehand.
    void line(Key key, std::string_view value) {
        text_ += kKeyNames[key];
        text_ += '=';
        text_ += value;
        text_ += '\n';
    }
    void flag(Key key, bool value) { line(key, value ? "true" : "false"); }
    void number(Key key, double value) { line(key, platform::format_general(value, kShortDigits)); }
    void whole(Key key, std::uint64_t value) { line(key, std::to_string(value)); }
    void transform(Key key, const RigidTransform& value) { line(key, format_rigid_transform(value)); }
    void list(Key key, std::span<const double> values, int digits) {
        std::string joined;
        for (const double value : values) {
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += platform::format_general(value, digits);
        }
        line(key, joined);
    }
    std::string& text() { return text_; }

private:
    std::string text_;
};

bool holds_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string format_rig_calibration(const RigCalibration& rig) {
    const RigCamera& camera = rig.camera;
    KeyWriter out;
    for (const std::string_view header_line : kHeader) {
        out.text() += header_line;
        out.text() += '\n';
    }
    out.flag(Key::LidarCalibrated, rig.lidar.calibrated);
    out.transform(Key::LidarImuFromLidar, rig.lidar.imu_from_lidar);
    out.flag(Key::CameraCalibrated, camera.calibrated);
    out.transform(Key::CameraBodyFromCamera, camera.body_from_camera);
    // A value read from the legacy key leaves here as camera.quality with the metric
    // mean_edge_distance_px, so a saved file no longer depends on the old key.
    out.number(Key::CameraQuality, camera.quality);
    out.line(Key::CameraQualityMetric, camera.quality_metric);
    out.whole(Key::CameraPointsUsed, camera.points_used);
    out.line(Key::CameraCalibratedAt, camera.calibrated_at);
    // Written unconditionally, so a saved file takes the reader's direct branch and the extrinsic
    // is not derived again from the two mounts.
    out.transform(Key::CameraCameraFromLidar, camera.camera_from_lidar);
    out.list(Key::CameraMeasuredCentre, camera.measured_centre_m, kShortDigits);
    out.number(Key::CameraMeasuredCentreSigma, camera.measured_centre_sigma_m);
    out.flag(Key::CameraIntrinsicsVerified, camera.intrinsics_verified);
    out.flag(Key::CameraLidarCandidate, camera.lidar_candidate);
    out.flag(Key::CameraLidarValidated, camera.lidar_validated);
    out.flag(Key::CameraTimeValidated, camera.time_validated);
    out.number(Key::CameraTimeOffset, camera.time_offset_s);
    // The solved flag describes this transform, so the two lines are written together or not at
    // all.
    if (rig.sequoia.lidar_from_camera) {
        out.transform(Key::SequoiaLidarFromCamera, *rig.sequoia.lidar_from_camera);
        out.flag(Key::SequoiaSolved, rig.sequoia.solved);
    }
    if (camera.response_lut) {
        out.list(Key::CameraResponseLut, *camera.response_lut, kExactDigits);
        out.list(Key::CameraVignetting, camera.vignetting, kExactDigits);
    }
    out.number(Key::CameraHeldOutMedian, camera.held_out_median_px);
    out.number(Key::CameraHeldOutP95, camera.held_out_p95_px);
    out.number(Key::CameraRotationSigma, camera.rotation_sigma_deg);
    out.number(Key::CameraNullTestMargin, camera.null_test_margin_px);
    out.whole(Key::CameraScenesUsed, camera.scenes_used);
    if (rig.intrinsics_override) {
        const CameraIntrinsics& intrinsics = *rig.intrinsics_override;
        out.whole(Key::CameraWidth, intrinsics.width);
        out.whole(Key::CameraHeight, intrinsics.height);
        out.number(Key::CameraFx, intrinsics.fx);
        out.number(Key::CameraFy, intrinsics.fy);
        out.number(Key::CameraCx, intrinsics.cx);
        out.number(Key::CameraCy, intrinsics.cy);
        out.list(Key::CameraDistortion, intrinsics.distortion, kShortDigits);
    }
    // text() returns a reference to the member, so without the move the return would copy the
    // whole string; the writer is done with it.
    return std::move(out.text());
}

bool save_rig_calibration(const std::filesystem::path& path, const RigCalibration& rig) {
    // The read-back below would not catch all of these: a metric holding "a", a line break and "#
    // b" splits into a value and a comment line, which parses without a fault but loses text.
    if (holds_line_break(rig.camera.quality_metric) || holds_line_break(rig.camera.calibrated_at)) {
        return false;
    }
    const std::string text = format_rig_calibration(rig);
    // Parsing the text applies the reader's own rules, so a NaN quality or a negative sigma stops
    // the save before the disk is touched. Only the error is looked at; the values are not
    // compared with rig.
    if (!parse_rig_calibration(text).error.empty()) {
        return false;
    }
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        // The error code decides, because create_directories also returns false when the folder
        // already exists.
        if (error) {
            return false;
        }
    }
    return platform::write_file_atomically(path, text, error);
}

}  // namespace zavrin::desktop
