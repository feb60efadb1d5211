#pragma once

// The calibration runs of the capture screen without Qt: the operator texts of a held extrinsic
// solve, time offset and photometric result, the stored calibration's read-outs, the Sequoia
// mount, the stage reports of the background jobs, and the rig records an accepted result makes.

#include "calibration/exposure_bracket.hpp"
#include "calibration/flat_field.hpp"
#include "calibration/photometric_capture.hpp"
#include "calibration_sessions/session_solve.hpp"
#include "rig/rig_calibration.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::capture {

using desktop::RigCalibration;

// --- Held extrinsic solve ---

// The limits the review table is judged against, whatever the solve was configured with.
desktop::AssessmentLimits review_gate_limits();
std::string solve_summary(const desktop::SessionSolveResult& result);
std::string solve_evidence(const desktop::SessionSolveResult& result);
// The events noted when a solve comes back: the verdict, then one line per reason not validated.
std::vector<std::string> solve_events(const desktop::SessionSolveResult& result);

// --- Stored calibration ---

std::string stored_summary(const RigCalibration& rig);

struct ArtifactRow {
    std::string key;
    std::string value;
    std::string tone;  // "ok", "warn" or empty
};

std::vector<ArtifactRow> calibration_artifact(const RigCalibration& rig);

// --- Time offset ---

struct TimeOffsetFigures {
    std::string refusal;
    bool measured = false;
    std::string reason;  // why it was not measured
    double offset_s = 0.0;
    double consistency_at_offset = 0.0;
    double consistency_at_zero = 0.0;
    double contrast = 0.0;
    std::uint64_t frames = 0;
    std::uint64_t map_points = 0;
};

std::string time_offset_summary(const TimeOffsetFigures& figures);
std::string time_offset_stored_text(const RigCalibration& rig);
// 0 idle, 1 reading, 2 tracking, 3 decoding, 4 measuring.
std::string time_offset_progress_text(int stage);
int time_offset_stage_for(const std::string& report);

// --- Extrinsic solve progress ---

// Written by the solve's thread, read by the GUI; shared with the job so that a solve cancelled
// at teardown may finish after the bridge is gone.
struct SolveProgress {
    std::atomic<int> stage{0};  // 0 idle, 1 reading, 2 accumulating, 3 solving
    std::atomic<std::uint64_t> packets{0};
    // The job thread's own: packets of the recordings read before the current one.
    std::uint64_t earlier_recordings = 0;
    std::uint64_t current_recording = 0;

    void start();
    void report(const std::string& text);
};

std::string solve_progress_text(int stage, std::uint64_t packets);

// --- Photometric capture ---

std::string photometric_status_text(const desktop::PhotometricCapture& capture);
std::string photometric_stored_text(const RigCalibration& rig);
std::string response_event(const desktop::CameraResponseResult& result);
std::string vignetting_event(const desktop::FlatFieldResult& result);

// --- Sequoia mount ---

// Empty when the facing and the lens offset (LiDAR frame, metres) describe a mount.
std::string sequoia_mount_refusal(const std::string& facing, double x, double y, double z);
// The facing preset whose viewing direction the mount shares, "custom", or empty without a mount.
std::string sequoia_mount_facing(const RigCalibration& rig);
std::string sequoia_mount_text(const RigCalibration& rig);

// --- Background jobs ---

// Runs a calibration job so that a failure inside it comes back as the result's error, to be held
// and shown like a refusal, instead of ending the job without a result.
template <class Result, class Job>
Result guarded_calibration_job(Job&& job) {
    Result failed;
    try {
        return job();
    } catch (const std::exception& failure) {
        failed.error = std::string("the job stopped with an internal failure: ") + failure.what();
    } catch (...) {
        failed.error = "the job stopped with an internal failure";
    }
    return failed;
}

// --- The rig record an accepted result makes ---

// The solved extrinsic over the rig in force: what was accepted meanwhile (time offset,
// photometric model, Sequoia mount, intrinsics) stays.
RigCalibration with_extrinsic(const RigCalibration& in_force, const RigCalibration& solved);
RigCalibration with_time_offset(RigCalibration rig, double offset_s);
// Only succeeded results are taken.
RigCalibration with_photometric(RigCalibration rig,
                                const std::optional<desktop::CameraResponseResult>& response,
                                const std::optional<desktop::FlatFieldResult>& vignetting);
RigCalibration with_sequoia_mount(RigCalibration rig, desktop::MountPreset facing,
                                  const std::array<double, 3>& offset_m);
RigCalibration without_sequoia_mount(RigCalibration rig);

}  // namespace zavrin::capture
