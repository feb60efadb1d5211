#pragma once

// The LiDAR-camera extrinsic over prepared captures: prepare each capture, refine the start by a
// coarse search, solve jointly, score, margin-test and validate on held-out captures, assess.

#include "calibration/alignment_evidence.hpp"
#include "calibration/calibration_capture.hpp"
#include "calibration/calibration_capture_config.hpp"
#include "camera/camera_frame.hpp"
#include "camera/camera_model.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct FirstCaptureFigures {
    std::uint64_t lidar_points = 0;
    double sharpness = 0.0;
    double mean_brightness = 0.0;
    double crushed_fraction = 0.0;
    double bright_fraction = 0.0;
    std::uint64_t chosen_frame = 0;
    std::uint64_t frames_examined = 0;
    std::uint64_t frames_undecodable = 0;
    double rotation_deg = 0.0;
    double gyro_bias_deg_s = 0.0;
    double peak_rate_deg_s = 0.0;
    double lean_deg = 0.0;
};

struct CalibrationSolveResult {
    bool ok = false;
    RigidTransform camera_from_lidar = RigidTransform::Identity();
    EdgeAlignmentResult alignment;
    AlignmentScore solved_score;
    AlignmentScore held_out;  // pooled; all zero without held-out evidence
    NullTestResult null_test;
    bool validated = false;
    std::vector<std::string> reasons;
    double max_disagreement_deg = 0.0;
    std::uint64_t solo_solved = 0;
    std::vector<std::string> notes;
    std::uint64_t captures_supplied = 0;
    std::uint64_t scenes_used = 0;
    std::uint64_t depth_edge_points = 0;
    std::uint64_t corner_lines = 0;
    std::uint64_t planes = 0;
    std::uint64_t raw_edge_pixels = 0;
    std::uint64_t structure_edge_pixels = 0;
    double appearance_score = 1.0;
    std::uint64_t appearance_samples = 0;
    FirstCaptureFigures first_capture;
    bool converged = false;
    std::string error;
    camera::CameraFrame overlay;  // empty unless asked for
};

// Stage text and fraction of a long job; may be empty. Runs on the job's thread.
using CalibrationProgress = std::function<void(const std::string&, double)>;

// A settings record that cannot work is refused before any capture is touched. A cancel request
// ends the work between stages with "the calibration was cancelled".
CalibrationSolveResult solve_from_captures(std::span<const CalibrationCapture> captures,
                                           const camera::CameraModel& camera, const RigidTransform& start,
                                           const CalibrationCaptureConfig& config,
                                           const CancelRequested& cancel = {});

// The frame in grey with each projected LiDAR point painted from blue (weak echo) to red (strong).
camera::CameraFrame render_reflectivity_overlay(const camera::CameraFrame& frame,
                                                std::span<const CapturePoint> points,
                                                const camera::CameraModel& camera,
                                                const RigidTransform& transform);

}  // namespace zavrin::desktop
