#pragma once

// The LiDAR-camera extrinsic from recorded still captures: load each recording, make sure they
// share one camera, start from the mount preset and the measured camera offset, solve, and build
// the updated rig record for the operator to accept or discard. Nothing is written to disk.

#include "calibration/extrinsic_calibration.hpp"
#include "calibration_sessions/calibration_capture_loader.hpp"
#include "rig/rig_calibration.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

enum class MountPreset : std::int32_t { forward = 0, left = 1, right = 2, backward = 3 };

std::optional<MountPreset> parse_mount_preset(const std::string& text);
std::string mount_preset_name(MountPreset preset);

// Camera z along the facing direction, camera y straight down, the centre at the measured offset
// (LiDAR frame, metres).
RigidTransform camera_from_lidar_guess(MountPreset preset, const std::array<double, 3>& offset_m);

struct SessionSolveResult {
    bool ok = false;
    RigCalibration calibration;  // the input rig; the updated one on success
    CalibrationSolveResult solve;
    IntrinsicsSource intrinsics_source = IntrinsicsSource::session_sidecar;
    camera::CameraIntrinsics intrinsics;
    std::uint64_t packets = 0;
    std::uint64_t camera_frames = 0;
    std::string error;
};

// Never throws: a failure inside the job (memory exhausted, for one) comes back as its error.
// The measured camera centre is config.solve.measured_offset_m and the points are thinned to
// config.plane_edges.thin_cell_m.
SessionSolveResult solve_from_sessions(const std::vector<std::filesystem::path>& recordings,
                                       MountPreset preset, const RigCalibration& rig,
                                       const CalibrationCaptureConfig& config,
                                       const CalibrationProgress& progress,
                                       const CancelRequested& cancel = {});

}  // namespace zavrin::desktop
