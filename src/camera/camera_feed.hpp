#pragma once

// What the owner of a running colour camera reads of it, tick by tick: its flags, its sentences,
// its counters, the frames it queued and the newest image for a preview. The camera source is
// the program's one; tests put scripted feeds in its place.

#include "camera/camera_frame.hpp"
#include "camera/camera_intrinsics.hpp"
#include "camera/colour_camera_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::camera {

struct CameraFrameCounts {
    std::uint64_t grabbed = 0;
    std::uint64_t encoded = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t delivered = 0;
    std::uint64_t dropped = 0;  // the queue was full
    std::uint64_t device_drops = 0;
};

struct CameraIntrinsicsReport {
    bool reported = false;        // the device gave intrinsics
    CameraIntrinsics intrinsics;  // all zero when it gave none
    bool sensor_timestamps = true;
};

class CameraFeed {
public:
    virtual ~CameraFeed() = default;

    // The camera thread is attached (running, or ended and not yet joined).
    virtual bool active() const = 0;
    // The device opened and frames can arrive.
    virtual bool streaming() const = 0;
    // The device refused to start, or the camera thread ended on an error.
    virtual bool failed() const = 0;
    virtual bool disconnected() const = 0;
    // Why the camera is not running, or what it is doing.
    virtual std::string status_text() const = 0;
    // The camera's note on settings it did not take, and a count that grows with each rewrite.
    virtual std::string command_result() const = 0;
    virtual std::uint64_t commands_completed() const = 0;
    virtual CameraFrameCounts frame_counts() const = 0;
    virtual CameraIntrinsicsReport intrinsics() const = 0;
    // The newest frame as the device delivered it; empty when none came since the last call.
    virtual std::optional<CameraFrame> take_preview_frame() = 0;
    // The oldest encoded frame; empty when none waits.
    virtual std::optional<CameraFrame> next_frame() = 0;
    // Hands an open camera the settings it takes while it streams (exposure, gain, mains
    // frequency, white balance, picture controls); those that need a restart wait for the next
    // start. What it did not take comes back as its note.
    virtual void apply_settings(const ColourCameraSettings& settings) = 0;
};

}  // namespace zavrin::camera
