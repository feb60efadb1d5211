#pragma once

// One recorded session read as a calibration capture: its camera frames, IMU samples and LiDAR
// points (thinned to one per small cube), with the camera intrinsics that apply to it.

#include "calibration/calibration_capture.hpp"
#include "rig/rig_calibration.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

enum class IntrinsicsSource : std::int32_t { session_sidecar = 0, rig_override = 1 };

struct LoadedCalibrationCapture {
    bool ok = false;
    CalibrationCapture capture;
    camera::CameraIntrinsics intrinsics;
    IntrinsicsSource intrinsics_source = IntrinsicsSource::session_sidecar;
    std::uint64_t packets = 0;
    std::uint64_t camera_frames = 0;
    std::string error;
};

// A still capture of about twenty seconds is far below this; a file above it is refused before
// any of it is read into memory.
inline constexpr std::uint64_t kMaxCalibrationSessionBytes = 4ULL << 30;

// The rig's intrinsics override wins over the session's ".camera.txt" sidecar; the points are
// thinned to cubes of cell_size_m (thin_points_to_cells). Progress gets a stage text and a
// fraction and may be empty.
LoadedCalibrationCapture load_calibration_capture(
    const std::filesystem::path& path, const RigCalibration& rig, double cell_size_m,
    const std::function<void(const std::string&, double)>& progress,
    std::uint64_t max_session_bytes = kMaxCalibrationSessionBytes);

}  // namespace zavrin::desktop
