/*
 * Combines one or more recordings into a single extrinsic and a rig record carrying it.
 * solve_from_sessions seeds the result with the caller's rig and runs solve_sessions inside a try
 * block; that loads the recordings in order, holds them to one camera, solves over all captures
 * together and checks the new record. The record replaces the input rig in the result only after
 * that check, so each earlier return leaves the rig as it was, with the reason in error.
 */
#include "calibration_sessions/session_solve.hpp"

#include "platform/host_clock.hpp"

#include <cmath>
#include <exception>

namespace zavrin::desktop {

namespace {

bool same_camera(const camera::CameraIntrinsics& a, const camera::CameraIntrinsics& b) {
    return a.width == b.width && a.height == b.height && std::abs(a.fx - b.fx) <= 1e-6 &&
           std::abs(a.fy - b.fy) <= 1e-6;
}

RigCalibration updated_rig(const RigCalibration& input, const CalibrationSolveResult& solve,
                           const std::array<double, 3>& offset, const CalibrationCaptureConfig& config) {
    // Starts from a copy, so whatever the solve does not determine carries over from the input
    // rig.
    RigCalibration rig = input;
    RigCamera& c = rig.camera;
    c.camera_from_lidar = solve.camera_from_lidar;
    // imu_from_lidar times lidar_from_camera gives the camera pose in the IMU frame. Without a
    // calibrated LiDAR mount that chain has no first link, and identity is stored.
    c.body_from_camera = input.lidar.calibrated
                             ? input.lidar.imu_from_lidar * solve.camera_from_lidar.inverse()
                             : RigidTransform::Identity();
    c.measured_centre_m = offset;
    c.measured_centre_sigma_m = config.solve.offset_prior_sigma_m;
    c.intrinsics_verified = true;
    c.lidar_candidate = true;
    // A solve can succeed without passing validation; it is then kept as a candidate with both of
    // these flags false.
    c.lidar_validated = solve.validated;
    c.calibrated = solve.validated;
    c.legacy_record = false;
    c.quality = solve.held_out.trimmed_mean_px;
    c.quality_metric = "held_out_trimmed80_mean_reprojection_px";
    c.points_used = solve.alignment.matched_points;
    c.calibrated_at = platform::utc_now_text();
    c.held_out_median_px = solve.held_out.median_px;
    c.held_out_p95_px = solve.held_out.p95_px;
    // The largest sigma stands for the whole rotation: 0.02, 0.05 and 0.03 give 0.05.
    double sigma = 0.0;
    for (const double s : solve.alignment.rotation_sigma_deg) sigma = std::max(sigma, s);
    c.rotation_sigma_deg = sigma;
    c.null_test_margin_px = solve.null_test.margin_px;
    c.scenes_used = solve.scenes_used;
    return rig;
}

void solve_sessions(const std::vector<std::filesystem::path>& recordings, MountPreset preset,
                    const CalibrationCaptureConfig& config, const CalibrationProgress& progress,
                    const CancelRequested& cancel, SessionSolveResult& result) {
    // The caller must have put the input rig into result.calibration beforehand.
    const RigCalibration input = result.calibration;
    std::vector<CalibrationCapture> captures;
    const std::size_t n = recordings.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Polled between recordings, so a load already under way finishes first; the solver gets
        // the same callback.
        if (cancel && cancel()) {
            result.error = "the calibration was cancelled";
            return;
        }
        const std::string prefix = "Recording " + std::to_string(i + 1) + " of " + std::to_string(n) + ": ";
        LoadedCalibrationCapture loaded = load_calibration_capture(
            recordings[i], input, config.plane_edges.thin_cell_m, [&](const std::string& text, double) {
                // The loader's own fraction is dropped because it starts again with each
                // recording; only its text is passed on.
                if (progress) progress(prefix + text, 0.0);
            });
        result.packets += loaded.packets;
        result.camera_frames += loaded.camera_frames;
        if (loaded.ok) {
            // The first recording that loads, not necessarily the first in the list, sets the
            // camera the later ones are compared with.
            if (captures.empty()) {
                result.intrinsics = loaded.intrinsics;
                result.intrinsics_source = loaded.intrinsics_source;
            } else if (!same_camera(result.intrinsics, loaded.intrinsics)) {
                result.error =
                    "these recordings do not share one camera calibration -- their resolutions or focal "
                    "lengths differ, so they cannot describe one rig. Record them all with the same camera "
                    "stream and resolution.";
                return;
            }
            captures.push_back(std::move(loaded.capture));
        } else if (n == 1) {
            // A lone recording hands its exact refusal to the operator. Among several, one that
            // fails to load is passed over and the others are still solved.
            result.intrinsics = loaded.intrinsics;
            result.intrinsics_source = loaded.intrinsics_source;
            result.error = loaded.error;
            return;
        }
    }
    if (captures.empty()) {
        result.error = "none of the chosen recordings could be read";
        return;
    }
    if (progress) progress("Solving the extrinsic", 0.7);
    const std::array<double, 3>& offset = config.solve.measured_offset_m;
    result.solve = solve_from_captures(captures, camera::make_camera_model(result.intrinsics),
                                       camera_from_lidar_guess(preset, offset), config, cancel);
    if (!result.solve.ok) {
        result.error = result.solve.error;
        return;
    }
    const RigCalibration updated = updated_rig(input, result.solve, offset, config);
    // Checked before it is stored, so a record that fails never reaches result.calibration.
    if (const std::string fault = check_rig_calibration(updated); !fault.empty()) {
        result.error = "the solved calibration failed validation: " + fault;
        return;
    }
    result.calibration = updated;
    result.ok = true;
    if (progress) progress("Done", 1.0);
}

}  // namespace

std::optional<MountPreset> parse_mount_preset(const std::string& text) {
    if (text == "forward") return MountPreset::forward;
    if (text == "left") return MountPreset::left;
    if (text == "right") return MountPreset::right;
    if (text == "backward") return MountPreset::backward;
    return std::nullopt;
}

std::string mount_preset_name(MountPreset preset) {
    switch (preset) {
    case MountPreset::left:
        return "left";
    case MountPreset::right:
        return "right";
    case MountPreset::backward:
        return "backward";
    // Covers forward and any code outside the enumeration.
    default:
        return "forward";
    }
}

RigidTransform camera_from_lidar_guess(MountPreset preset, const std::array<double, 3>& offset_m) {
    Eigen::Vector3d d(1, 0, 0);
    if (preset == MountPreset::left) d = {0, 1, 0};
    if (preset == MountPreset::right) d = {0, -1, 0};
    if (preset == MountPreset::backward) d = {-1, 0, 0};
    RigidTransform t = RigidTransform::Identity();
    // The rows are the camera's x, y and z axes in the LiDAR frame. With d horizontal and of unit
    // length, x cross y equals d, so this is a proper rotation. For forward, the LiDAR point (5,
    // 0, 0) lands at (0, 0, 5), straight ahead of the camera.
    t.linear() << d.y(), -d.x(), 0.0, 0.0, 0.0, -1.0, d.x(), d.y(), d.z();
    // Chosen so that the camera centre maps to the origin. Forward with offset (0.1, 0, 0.05)
    // gives the translation (0, 0.05, -0.1).
    t.translation() = -t.linear() * Eigen::Vector3d(offset_m[0], offset_m[1], offset_m[2]);
    return t;
}

SessionSolveResult solve_from_sessions(const std::vector<std::filesystem::path>& recordings,
                                       MountPreset preset, const RigCalibration& rig,
                                       const CalibrationCaptureConfig& config,
                                       const CalibrationProgress& progress, const CancelRequested& cancel) {
    SessionSolveResult result;
    result.calibration = rig;
    if (recordings.empty()) {
        result.error = "no recordings were chosen";
        return result;
    }
    try {
        solve_sessions(recordings, preset, config, progress, cancel, result);
    } catch (const std::exception& failure) {
        // The exception may come after success was recorded, for instance from the final progress
        // call, so ok and the rig are both put back. Counts gathered so far stay.
        result.ok = false;
        result.calibration = rig;
        result.error = std::string("the calibration stopped with an internal failure: ") + failure.what();
    }
    return result;
}

}  // namespace zavrin::desktop
