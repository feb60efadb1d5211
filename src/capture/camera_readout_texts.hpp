#pragma once

// The colour camera's read-outs as operator texts, without Qt: the status sentence of the camera
// panel and what the camera contributes to the live map.

#include "camera/camera_frame.hpp"
#include "camera/camera_intrinsics.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::capture {

// What the bridge reads of an open camera source.
struct CameraSourceView {
    bool failed = false;
    bool opened = false;
    bool disconnected = false;
    std::uint64_t frames_seen = 0;
    std::uint64_t frames_recorded = 0;
};

std::string camera_status_text(bool enabled, bool device_listed, const std::string& error,
                               const std::optional<CameraSourceView>& source);

// The mapping worker's camera counters.
struct CameraMappingCounts {
    std::uint64_t frames_in = 0;
    std::uint64_t frames_used = 0;
    std::uint64_t coloured_points = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t before_lidar = 0;
    std::uint64_t dropped = 0;
    std::uint64_t refused = 0;
    bool intrinsics_known = false;
};

std::string camera_mapping_summary(bool enabled, bool live_source, const CameraMappingCounts& counts,
                                   bool extrinsic_validated);

// --- Operator events of a running camera ---

inline constexpr const char* kCameraDisconnectedEvent =
    "Camera disconnected. The LiDAR capture is unaffected and continues; frames recorded before this "
    "point remain in the session. Reconnect the camera and press Rescan.";
inline constexpr const char* kCameraDisconnectedError = "the camera was disconnected";
inline constexpr const char* kCameraHostTimestampsEvent =
    "Camera timestamps are host arrival times: the camera's timestamp metadata set-up step has not been "
    "run on this machine";

// "Camera refused to start: %1", with "no reason reported" for an empty status.
std::string camera_refused_event(const std::string& status);
// "%1x%2  fx %3  fy %4  cx %5  cy %6 (device-reported)"
std::string camera_intrinsics_text(const camera::CameraIntrinsics& intrinsics);
// "Camera streaming: %1", with "device reported no intrinsics" for an empty text.
std::string camera_streaming_event(const std::string& intrinsics_text);
// "%1x%2, %3": the preview's size and where its time stamp comes from.
std::string camera_preview_status(const camera::CameraFrame& frame);

}  // namespace zavrin::capture
