#pragma once

// The camera sidecar of a session: "<session file>.camera.txt", a plain text record of where the
// session's colour images came from (camera, lens model, frame times, camera mount). Lines are a
// key followed by blank-separated values; "#" starts a comment line.

#include "camera/camera_intrinsics.hpp"
#include "rig/rig_calibration.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::desktop {

// The session file's full name with ".camera.txt" appended.
std::filesystem::path camera_sidecar_path(const std::filesystem::path& session_file);

// The intrinsics of the session's sidecar. Present only when the image size (both nonzero) and
// fx, fy (positive), cx, cy were read; distortion values read in turn, the first one that does
// not read and every one after it count as 0. A key given twice: the later line wins.
std::optional<camera::CameraIntrinsics> read_camera_intrinsics(const std::filesystem::path& session_file);

// Parses sidecar text (the reader above without the file).
std::optional<camera::CameraIntrinsics> parse_camera_intrinsics(const std::string& text);

// The sidecar a ROS bag import writes: every number with 17 significant digits, so the
// intrinsics read back exactly.
std::string format_imported_camera_sidecar(const camera::CameraIntrinsics& intrinsics,
                                           const std::string& source_label);

// What the live capture knows when a recording opens.
struct CapturedCameraProvenance {
    std::string serial;  // empty: the first attached device
    camera::CameraIntrinsics intrinsics;
    bool sensor_timestamps = false;  // the camera delivers its own frame times
    RigCalibration rig;              // the rig record in force
};

// The sidecar a live recording writes: intrinsics with 6 significant digits, the camera mount in
// the body frame with 17, and the extrinsic's evidence when the camera is calibrated.
std::string format_captured_camera_sidecar(const CapturedCameraProvenance& provenance);

// Writes the text beside the session through a temporary file and a rename, so a failed write
// never leaves half a sidecar. False when anything failed.
bool write_camera_sidecar(const std::filesystem::path& session_file, const std::string& text);

}  // namespace zavrin::desktop
