/*
 * Solves one LiDAR-to-camera transform from a set of captures and gathers the evidence for how far
 * to believe it. Captures that can be prepared become scenes; the searched pose feeds both the
 * joint solve and the per-scene solves, while the scores and the null test run at the joint
 * result. One result record is filled as the stages pass, so an early return still carries the
 * figures gathered so far. The overlay drawing takes its transform as an argument, so it can show
 * the start pose or the solved one.
 */
#include "calibration/extrinsic_calibration.hpp"

#include "calibration/alignment_evidence.hpp"
#include "calibration/appearance_check.hpp"
#include "calibration/capture_preparation.hpp"
#include "camera/camera_frame_codec.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

namespace {

constexpr const char* kCancelled = "the calibration was cancelled";

// Filled by position, so the order must match the fields of FirstCaptureFigures; most are doubles,
// and a swapped pair would still compile.
FirstCaptureFigures first_capture_figures(const PreparedCapture& p) {
    return {p.lidar_points,
            p.sharpness,
            p.mean_brightness,
            p.crushed_fraction,
            p.bright_fraction,
            p.chosen_frame,
            p.frames_examined,
            p.frames_undecodable,
            p.stillness.rotation_deg,
            p.stillness.gyro_bias_deg_s,
            p.stillness.peak_rate_deg_s,
            p.stillness.lean_deg};
}

void add_counts(const PreparedCapture& p, CalibrationSolveResult& result) {
    result.depth_edge_points += p.depth_edge_points;
    result.corner_lines += p.corner_lines;
    result.planes += p.planes;
    result.raw_edge_pixels += p.raw_edge_pixels;
    result.structure_edge_pixels += p.structure_edge_pixels;
}

// An index past the end falls back to frame 0, so the capture must hold at least one frame; both
// callers test for that.
const camera::CameraFrame& chosen_frame_of(const CalibrationCapture& capture, std::uint64_t index) {
    return capture.frames[index < capture.frames.size() ? index : 0];
}

// Translation is searched only when the settings ask for it and the solve also leaves it free.
InitialPoseSearchConfig search_settings(const CalibrationCaptureConfig& config) {
    InitialPoseSearchConfig search = config.initial_search;
    search.search_translation =
        config.initial_search.search_translation && config.solve.translation_mode == TranslationMode::free;
    return search;
}

}  // namespace

CalibrationSolveResult solve_from_captures(std::span<const CalibrationCapture> captures,
                                           const camera::CameraModel& camera, const RigidTransform& start,
                                           const CalibrationCaptureConfig& config,
                                           const CancelRequested& cancel) {
    CalibrationSolveResult result;
    result.camera_from_lidar = start;
    const auto cancelled = [&] { return cancel && cancel(); };
    if (captures.empty()) {
        result.error = "no calibration captures were supplied";
        return result;
    }
    if (std::string fault = check_calibration_capture_config(config); !fault.empty()) {
        result.error = fault;
        return result;
    }
    result.captures_supplied = captures.size();
    // scenes, used and chosen_frames grow together, one entry per prepared capture. If capture 0
    // fails and 1 and 2 succeed, used is {1, 2} and chosen_frames.front() belongs to capture 1.
    std::vector<CalibrationScene> scenes;
    std::vector<std::size_t> used;
    std::vector<std::uint64_t> chosen_frames;
    camera::LumaImage first_used_luma;
    for (std::size_t k = 0; k < captures.size(); ++k) {
        if (cancelled()) {
            result.error = kCancelled;
            return result;
        }
        const std::string number = std::to_string(k + 1);
        PreparedCapture prepared =
            prepare_calibration_capture(captures[k], camera, "capture " + number, config);
        // Recorded even when preparation fails, as are the notes and counts below.
        if (k == 0) result.first_capture = first_capture_figures(prepared);
        for (const auto& note : prepared.notes) result.notes.push_back("capture " + number + ": " + note);
        add_counts(prepared, result);
        if (prepared.ok) {
            scenes.push_back(std::move(prepared.scene));
            // Must run before used grows, since the empty list marks the first usable capture;
            // only that luma is kept, for the appearance check.
            if (used.empty()) first_used_luma = std::move(prepared.luma);
            used.push_back(k);
            chosen_frames.push_back(prepared.chosen_frame);
        } else if (captures.size() == 1) {
            // A lone capture's failure ends the run with its own error, while a failure among
            // several only leaves that capture out. No pose is solved yet, so the overlay shows
            // the start pose.
            result.error = prepared.error;
            if (config.build_overlay && !captures[k].frames.empty())
                result.overlay = render_reflectivity_overlay(
                    chosen_frame_of(captures[k], prepared.chosen_frame), captures[k].points, camera, start);
            return result;
        }
    }
    if (scenes.empty()) {
        result.error = "none of the " + std::to_string(captures.size()) +
                       " supplied captures could be prepared for calibration";
        return result;
    }
    result.scenes_used = scenes.size();
    const RigidTransform refined =
        search_initial_pose(scenes, start, config.solve, search_settings(config), cancel);
    result.alignment = solve_edge_alignment(scenes, refined, config.solve, cancel);
    result.camera_from_lidar = result.alignment.camera_from_lidar;
    result.ok = result.alignment.ok;
    result.converged = result.alignment.converged;
    if (!result.ok) result.error = result.alignment.message;
    // Tested after the solver's verdict is copied, so a cancellation replaces both a success and
    // the solver's own message.
    if (cancelled()) {
        result.ok = false;
        result.error = kCancelled;
        return result;
    }
    result.solved_score = score_alignment(scenes, result.camera_from_lidar, config.solve, 8);
    result.null_test = run_null_test(scenes, result.camera_from_lidar, config.solve, 2.0,
                                     config.assessment.min_null_margin_px);
    // With a single scene, held_out, solo_solved and max_disagreement_deg keep their defaults. The
    // solves here start from the searched pose, not from the joint result.
    if (scenes.size() > 1) {
        const MultiSceneResult multi = calibrate_scenes(scenes, refined, config.solve, cancel);
        result.max_disagreement_deg = multi.max_disagreement_deg;
        result.solo_solved = multi.solo_solved;
        result.held_out = pool_held_out_scores(multi.held_out);
        if (cancelled()) {
            result.ok = false;
            result.error = kCancelled;
            return result;
        }
    }
    // The disagreement defaults to 0, which would read as perfect agreement, so it is passed on
    // only when solo_solved reaches 2.
    const auto agreement =
        result.solo_solved >= 2 ? std::optional<double>(result.max_disagreement_deg) : std::nullopt;
    const CalibrationAssessment assessment =
        assess_calibration(result.alignment, result.held_out, result.null_test, agreement, config.assessment);
    // A single scene can give ok but never validated, whatever the assessment says.
    result.validated = assessment.accepted && scenes.size() >= 2;
    result.reasons = assessment.reasons;
    const CalibrationCapture& first_used = captures[used.front()];
    if (config.check_appearance) {
        const AppearanceCheckResult appearance = check_reflectivity_alignment(
            first_used.points, first_used_luma, camera, result.camera_from_lidar, config.appearance);
        result.appearance_score = appearance.final_score;
        result.appearance_samples = appearance.samples_in_image;
    }
    if (config.build_overlay && !first_used.frames.empty())
        result.overlay = render_reflectivity_overlay(chosen_frame_of(first_used, chosen_frames.front()),
                                                     first_used.points, camera, result.camera_from_lidar);
    return result;
}

// Flattens the decoded frame to grey in three equal channels, then paints one pixel per visible
// point. Later points overwrite earlier ones on the same pixel, with no depth test. An undecodable
// frame gives an empty result.
camera::CameraFrame render_reflectivity_overlay(const camera::CameraFrame& frame,
                                                std::span<const CapturePoint> points,
                                                const camera::CameraModel& camera,
                                                const RigidTransform& transform) {
    const auto decoded = camera::decode_camera_frame(frame);
    if (!decoded) return {};
    camera::CameraFrame overlay;
    overlay.width = decoded->width;
    overlay.height = decoded->height;
    overlay.camera_stream = frame.camera_stream;
    overlay.exposure_time_s = frame.exposure_time_s;
    overlay.gain_db = frame.gain_db;
    overlay.pixel_format = camera::PixelFormat::Bgr8;
    const std::size_t pixels = static_cast<std::size_t>(overlay.width) * overlay.height;
    overlay.bytes.resize(pixels * 3);
    const bool grey = decoded->pixel_format == camera::PixelFormat::Grey8;
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto* in = decoded->bytes.data() + (grey ? i : 3 * i);
        // The weights follow blue, green, red byte order and the cast truncates: bytes 10, 20, 30
        // give 21.85, stored as 21.
        const auto value =
            grey ? in[0] : static_cast<std::uint8_t>(0.114 * in[0] + 0.587 * in[1] + 0.299 * in[2]);
        std::fill_n(overlay.bytes.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, value);
    }
    if (points.empty()) return overlay;
    std::vector<double> values;
    values.reserve(points.size());
    for (const auto& p : points) values.push_back(p.reflectivity);
    std::sort(values.begin(), values.end());
    // Scaling between these percentiles keeps a few extreme echoes from squeezing the others into
    // one colour.
    const double lo = score_percentile(values, 0.02);
    const double hi = score_percentile(values, 0.98);
    for (const auto& p : points) {
        const auto pixel = camera.project(transform * Eigen::Vector3d(p.x, p.y, p.z));
        if (!pixel || !camera.in_image(*pixel, 0)) continue;
        const long u = std::lround(pixel->x());
        const long v = std::lround(pixel->y());
        // Rounding can step over the border: with a width of 640, x = 639.6 becomes column 640,
        // one past the last.
        if (u < 0 || v < 0 || u >= static_cast<long>(overlay.width) || v >= static_cast<long>(overlay.height))
            continue;
        // The floor on the divisor covers equal reflectivities, where hi - lo is 0 and each point
        // comes out blue. With lo 10 and hi 50, a reflectivity of 20 gives a = 0.25, hence blue
        // 191 and red 63.
        const double a = std::clamp((p.reflectivity - lo) / std::max(hi - lo, 1e-6), 0.0, 1.0);
        auto* out = overlay.bytes.data() +
                    3 * (static_cast<std::size_t>(v) * overlay.width + static_cast<std::size_t>(u));
        out[0] = static_cast<std::uint8_t>((1.0 - a) * 255.0);
        out[1] = 40;
        out[2] = static_cast<std::uint8_t>(a * 255.0);
    }
    return overlay;
}

}  // namespace zavrin::desktop
