#include "capture/calibration_readouts.hpp"

#include "platform/text_numbers.hpp"
#include "rig/rigid_transform.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace zavrin::capture {

namespace {

using platform::format_fixed;

std::string count(std::uint64_t value) {
    return std::to_string(value);
}

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// A single capture has no held-out evidence; its solved score stands in.
const desktop::AlignmentScore& residual_score(const desktop::CalibrationSolveResult& solve) {
    return solve.held_out.match_count != 0 ? solve.held_out : solve.solved_score;
}

double largest_rotation_sigma(const desktop::CalibrationSolveResult& solve) {
    const auto& s = solve.alignment.rotation_sigma_deg;
    return std::max({s[0], s[1], s[2]});
}

std::string sigmas(const std::array<double, 3>& values, int decimals) {
    return format_fixed(values[0], decimals) + "/" + format_fixed(values[1], decimals) + "/" +
           format_fixed(values[2], decimals);
}

}  // namespace

// --- Held extrinsic solve ---

desktop::AssessmentLimits review_gate_limits() {
    desktop::AssessmentLimits limits;
    limits.max_held_out_px = 2.0;
    limits.max_rotation_sigma_deg = 0.2;
    limits.max_capture_disagreement_deg = 0.5;
    limits.min_coverage = 0.15;
    limits.min_null_margin_px = 0.25;
    limits.min_matched_points = 200;
    return limits;
}

std::string solve_summary(const desktop::SessionSolveResult& result) {
    if (!result.ok) {
        return "Refused: " + result.error;
    }
    const desktop::CalibrationSolveResult& s = result.solve;
    const desktop::AlignmentScore& score = residual_score(s);
    return std::string(s.validated ? "VALIDATED against captures it was not fitted to."
                                   : "CANDIDATE only -- not yet validated.") +
           " The LiDAR corners land " + format_fixed(score.trimmed_mean_px, 2) +
           " px from the matching image edge on average, with the worst fifth discarded (half within " +
           format_fixed(score.median_px, 2) + " px), from " + count(s.alignment.matched_points) +
           " matched points across " + count(s.scenes_used) + " of " + count(s.captures_supplied) +
           " captures. Rotation is pinned to +/-" + format_fixed(largest_rotation_sigma(s), 3) +
           " deg. A deliberate 2 deg error scores " + format_fixed(s.null_test.margin_px, 3) +
           " px worse. Accept to use it, or discard it.";
}

namespace {

// A solve refused before it examined any capture has measured nothing: its zero figures would
// read as measurements, so only what was read is told.
std::string unexamined_evidence(const desktop::SessionSolveResult& result) {
    if (result.packets == 0 && result.camera_frames == 0)
        return "Nothing was measured: the solve stopped before it read a recording.";
    return count(result.packets) + " packets and " + count(result.camera_frames) +
           " frames read; the solve stopped before it examined them.";
}

}  // namespace

std::string solve_evidence(const desktop::SessionSolveResult& result) {
    const desktop::CalibrationSolveResult& s = result.solve;
    if (!result.ok && s.captures_supplied == 0) {
        std::string text = unexamined_evidence(result);
        for (const std::string& reason : s.reasons) text += " " + reason;
        return text;
    }
    const desktop::FirstCaptureFigures& f = s.first_capture;
    std::string text = count(result.packets) + " packets, " + count(result.camera_frames) +
                       " frames. Still to " + format_fixed(f.rotation_deg, 2) + " deg rotation, " +
                       format_fixed(f.lean_deg, 2) + " deg lean. " + count(f.lidar_points) +
                       " LiDAR points gave " + count(s.planes) + " planes, " + count(s.corner_lines) +
                       " corner lines and " + count(s.depth_edge_points) + " edge points; the image gave " +
                       count(s.raw_edge_pixels) + " edge pixels, " + count(s.structure_edge_pixels) +
                       " of them long enough to be structure. Frame " + count(f.chosen_frame) + " of " +
                       count(f.frames_examined) + ", sharpness " + format_fixed(f.sharpness, 1) +
                       ". Intrinsics: " +
                       (result.intrinsics_source == desktop::IntrinsicsSource::rig_override
                            ? "from rig-calibration.txt"
                            : "as the camera reported them") +
                       ".";
    if (result.ok) {
        const desktop::EdgeAlignmentResult& a = s.alignment;
        const desktop::NullTestResult& n = s.null_test;
        text += " Camera centre moved " + format_fixed(a.centre_offset_mm, 2) +
                " mm from your measurement. Coverage " + format_fixed(residual_score(s).coverage * 100.0, 0) +
                "% of the image.";
        text += " Uncertainty: rotation " + sigmas(a.rotation_sigma_deg, 3) + " deg, translation " +
                sigmas(a.translation_sigma_mm, 2) + " mm; weakest direction " +
                format_fixed(a.weakest_sigma, 4) + ".";
        text += " Null test: " + format_fixed(n.margin_px, 3) + " px better than a " +
                format_fixed(n.perturbation_deg, 1) + " deg error (" + format_fixed(n.solved_median_px, 3) +
                " px against " + format_fixed(n.perturbed_median_px, 3) + " px)" +
                (n.passed ? "" : " -- NOT ENOUGH") + ".";
    }
    for (const std::string& reason : s.reasons) {
        text += " " + reason;
    }
    return text;
}

std::vector<std::string> solve_events(const desktop::SessionSolveResult& result) {
    if (!result.ok) {
        return {"Calibration refused: " + result.error};
    }
    const desktop::CalibrationSolveResult& s = result.solve;
    const desktop::AlignmentScore& score = residual_score(s);
    std::vector<std::string> events{
        "Extrinsic " + std::string(s.validated ? "VALIDATED" : "candidate (NOT validated)") +
        ": trimmed mean " + format_fixed(score.trimmed_mean_px, 2) + " px, median " +
        format_fixed(score.median_px, 2) + " px, on " + count(s.alignment.matched_points) +
        " matched corners; rotation +/-" + format_fixed(largest_rotation_sigma(s), 3) +
        " deg; 2 deg null-test margin " + format_fixed(s.null_test.margin_px, 3) +
        " px. Camera centre moved " + format_fixed(s.alignment.centre_offset_mm, 2) +
        " mm. Not applied until accepted."};
    for (const std::string& reason : s.reasons) {
        events.push_back("  not validated: " + reason);
    }
    return events;
}

// --- Stored calibration ---

std::string stored_summary(const RigCalibration& rig) {
    const desktop::RigCamera& c = rig.camera;
    if (!c.calibrated) {
        return "Not calibrated. The camera extrinsic in effect is the identity placeholder, so anything "
               "produced "
               "from the camera would be wrong.";
    }
    return "Calibrated " + (c.calibrated_at.empty() ? std::string("(no date recorded)") : c.calibrated_at) +
           ". Match score " + format_fixed(c.quality, 4) + " " +
           (c.quality_metric.empty() ? std::string("(metric not recorded)") : c.quality_metric) + ", on " +
           count(c.points_used) + " points.";
}

std::vector<ArtifactRow> calibration_artifact(const RigCalibration& rig) {
    const desktop::RigCamera& c = rig.camera;
    std::vector<ArtifactRow> rows;
    const char* status = c.lidar_validated   ? "validated"
                         : c.legacy_record   ? "old record, not verified"
                         : c.lidar_candidate ? "candidate, not validated"
                                             : "not calibrated";
    rows.push_back({"Status", status, c.lidar_validated ? "ok" : "warn"});
    if (c.lidar_validated || c.lidar_candidate) {
        const Eigen::Vector3d centre = c.camera_from_lidar.inverse().translation() * 1000.0;
        rows.push_back({"Solved", c.calibrated_at.empty() ? "date not recorded" : c.calibrated_at, ""});
        rows.push_back({"Camera centre",
                        format_fixed(centre.x(), 1) + ", " + format_fixed(centre.y(), 1) + ", " +
                            format_fixed(centre.z(), 1) + " mm",
                        ""});
        rows.push_back(
            {"Held-out median / p95",
             format_fixed(c.held_out_median_px, 2) + " / " + format_fixed(c.held_out_p95_px, 2) + " px", ""});
        rows.push_back({"Rotation uncertainty", format_fixed(c.rotation_sigma_deg, 3) + "\u00b0", ""});
        rows.push_back({"Captures used", count(c.scenes_used), ""});
    }
    if (c.time_validated) {
        rows.push_back({"Time offset", format_fixed(c.time_offset_s * 1000.0, 1) + " ms, measured", ""});
    } else {
        rows.push_back({"Time offset", "not measured", "warn"});
    }
    rows.push_back({"Photometric", c.response_lut ? "response measured" : "not measured", ""});
    return rows;
}

// --- Time offset ---

std::string time_offset_summary(const TimeOffsetFigures& f) {
    if (!f.refusal.empty()) {
        return "Time offset refused: " + f.refusal;
    }
    const std::string detail = "consistency " + format_fixed(f.consistency_at_offset, 3) +
                               " at the offset against " + format_fixed(f.consistency_at_zero, 3) +
                               " at zero, contrast " + format_fixed(f.contrast, 2) + ", " + count(f.frames) +
                               " frames, " + count(f.map_points) + " map points";
    const std::string ms = format_fixed(f.offset_s * 1000.0, 1);
    if (f.measured) {
        return "Camera time offset " + ms + " ms (" + detail + ").";
    }
    return "Time offset not measured: " + f.reason + " (best " + ms + " ms; " + detail + ")";
}

std::string time_offset_stored_text(const RigCalibration& rig) {
    return "In effect: " + format_fixed(rig.camera.time_offset_s * 1000.0, 1) + " ms, " +
           (rig.camera.time_validated ? "measured" : "not measured on this rig");
}

std::string time_offset_progress_text(int stage) {
    switch (stage) {
    case 1:
        return "Reading the recording...";
    case 2:
        return "Tracking the LiDAR trajectory...";
    case 3:
        return "Decoding the frames with the most rotation...";
    case 4:
        return "Measuring the offset...";
    default:
        return {};
    }
}

int time_offset_stage_for(const std::string& report) {
    if (contains(report, "Tracking")) return 2;
    if (contains(report, "Decoding")) return 3;
    if (contains(report, "Measuring")) return 4;
    return 1;
}

// --- Extrinsic solve progress ---

void SolveProgress::start() {
    earlier_recordings = 0;
    current_recording = 0;
    packets.store(0);
    stage.store(1);
}

// The reader reports "Reading the session" as it opens a recording, then "Reading the session: N
// packets" with its running count; the figure adds up the recordings read so far.
void SolveProgress::report(const std::string& text) {
    if (contains(text, "Reading")) {
        stage.store(1);
        constexpr std::string_view marker = "Reading the session: ";
        const std::size_t at = text.find(marker);
        if (at == std::string::npos) {
            earlier_recordings += current_recording;
            current_recording = 0;
        } else {
            const std::size_t from = at + marker.size();
            const std::size_t to = text.find(' ', from);
            const auto read = platform::parse_whole(std::string_view(text).substr(from, to - from));
            if (read) current_recording = *read;
        }
        packets.store(earlier_recordings + current_recording);
    } else if (contains(text, "Accumulating")) {
        stage.store(2);
    } else if (contains(text, "Solving")) {
        stage.store(3);
    }
}

std::string solve_progress_text(int stage, std::uint64_t packets) {
    switch (stage) {
    case 1:
        return "Reading the recording: " + count(packets) + " packets so far";
    case 2:
        return "Accumulating the LiDAR cloud";
    case 3:
        return "Finding edges and solving";
    default:
        return {};
    }
}

// --- Photometric capture ---

std::string photometric_status_text(const desktop::PhotometricCapture& capture) {
    if (const auto& bracket = capture.bracket()) {
        const std::optional<std::int32_t> pending = bracket->pending_exposure();
        return "Bracket step " + count(bracket->steps().size() + 1) + " of " +
               count(bracket->config().exposures_us.size()) + " at " +
               format_fixed(pending ? *pending / 1000.0 : 0.0, 2) + " ms exposure...";
    }
    if (capture.flat_field_armed()) {
        return "Capturing the flat field...";
    }
    std::string text;
    if (const auto& r = capture.pending_response()) {
        text = r->ok ? "Response: " + count(r->grey_levels) + " grey levels observed, residual " +
                           format_fixed(r->residual, 4) + " of full scale."
                     : "Response refused: " + r->message;
    }
    if (const auto& v = capture.pending_vignetting()) {
        if (!text.empty()) text += " ";
        text += v->ok ? "Vignetting: falloff to " + format_fixed(1.0 + v->v1 + v->v2, 3) +
                            " at the corners, residual " + format_fixed(v->residual, 4) + "."
                      : "Vignetting refused: " + v->message;
    }
    return text;
}

std::string photometric_stored_text(const RigCalibration& rig) {
    if (!rig.camera.response_lut) {
        return "In effect: no photometric calibration; frames are used as decoded";
    }
    const auto& v = rig.camera.vignetting;
    const bool fitted = v[1] != 0.0 || v[2] != 0.0;
    return "In effect: measured response; vignetting " +
           (fitted ? "falloff to " + format_fixed(1.0 + v[1] + v[2], 3) + " at the corners" : "not measured");
}

std::string response_event(const desktop::CameraResponseResult& r) {
    return r.ok ? "Camera response measured: " + count(r.grey_levels) + " grey levels, residual " +
                      format_fixed(r.residual, 4) + " of full scale. Not applied until accepted."
                : "Camera response refused: " + r.message;
}

std::string vignetting_event(const desktop::FlatFieldResult& v) {
    return v.ok ? "Vignetting fitted: " + format_fixed(v.v1, 4) + " r^2 " + format_fixed(v.v2, 4) +
                      " r^4, residual " + format_fixed(v.residual, 4) + ". Not applied until accepted."
                : "Vignetting refused: " + v.message;
}

// --- Sequoia mount ---

std::string sequoia_mount_refusal(const std::string& facing, double x, double y, double z) {
    if (!desktop::parse_mount_preset(facing)) {
        return "Choose which way the camera faces.";
    }
    if (!desktop::check_translation(Eigen::Vector3d(x, y, z), "offset").empty()) {
        return "An offset of more than 5 m is not a sensor on this rig.";
    }
    return {};
}

std::string sequoia_mount_facing(const RigCalibration& rig) {
    if (!rig.sequoia.lidar_from_camera) {
        return {};
    }
    const Eigen::Vector3d looks = rig.sequoia.lidar_from_camera->linear().col(2);
    for (const auto preset : {desktop::MountPreset::forward, desktop::MountPreset::left,
                              desktop::MountPreset::right, desktop::MountPreset::backward}) {
        const Eigen::Vector3d preset_looks =
            desktop::camera_from_lidar_guess(preset, {0.0, 0.0, 0.0}).inverse().linear().col(2);
        if ((looks - preset_looks).norm() < 0.001) {
            return desktop::mount_preset_name(preset);
        }
    }
    return "custom";
}

std::string sequoia_mount_text(const RigCalibration& rig) {
    if (!rig.sequoia.lidar_from_camera) {
        return "not described";
    }
    const Eigen::Vector3d cm = rig.sequoia.lidar_from_camera->translation() * 100.0;
    return "faces " + sequoia_mount_facing(rig) + ", lens at " + format_fixed(cm.x(), 1) + ", " +
           format_fixed(cm.y(), 1) + ", " + format_fixed(cm.z(), 1) +
           " cm from the LiDAR window (measured, not solved)";
}

// --- The rig record an accepted result makes ---

RigCalibration with_extrinsic(const RigCalibration& in_force, const RigCalibration& solved) {
    RigCalibration rig = in_force;
    const desktop::RigCamera kept = in_force.camera;
    rig.camera = solved.camera;
    rig.camera.time_validated = kept.time_validated;
    rig.camera.time_offset_s = kept.time_offset_s;
    rig.camera.response_lut = kept.response_lut;
    rig.camera.vignetting = kept.vignetting;
    return rig;
}

RigCalibration with_time_offset(RigCalibration rig, double offset_s) {
    rig.camera.time_offset_s = offset_s;
    rig.camera.time_validated = true;
    return rig;
}

RigCalibration with_photometric(RigCalibration rig,
                                const std::optional<desktop::CameraResponseResult>& response,
                                const std::optional<desktop::FlatFieldResult>& vignetting) {
    if (response && response->ok) {
        rig.camera.response_lut = response->inverse_response;
    }
    if (vignetting && vignetting->ok) {
        rig.camera.vignetting = {vignetting->v0, vignetting->v1, vignetting->v2};
    }
    return rig;
}

RigCalibration with_sequoia_mount(RigCalibration rig, desktop::MountPreset facing,
                                  const std::array<double, 3>& offset_m) {
    rig.sequoia.lidar_from_camera = desktop::camera_from_lidar_guess(facing, offset_m).inverse();
    rig.sequoia.solved = false;
    return rig;
}

RigCalibration without_sequoia_mount(RigCalibration rig) {
    rig.sequoia.lidar_from_camera.reset();
    rig.sequoia.solved = false;
    return rig;
}

}  // namespace zavrin::capture
