#pragma once

// The capture's colour camera, without Qt: the camera source while one runs and its step, which
// reports what the camera said this tick and moves its frames where they go. Streaming is shown
// from the step that announces it, together with the lens it reported, so a reader never sees
// a streaming camera without its intrinsics. The capture session owns one and uses it from one
// thread only.

#include "camera/camera_frame.hpp"
#include "camera/camera_intrinsics.hpp"
#include "camera/colour_camera_settings.hpp"
#include "camera/colour_camera_source.hpp"
#include "capture/camera_readout_texts.hpp"
#include "capture/camera_step.hpp"
#include "capture/gnss_link.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::capture {

struct CameraStepReport {
    std::vector<DeviceEvent> events;
    // The camera failed to start: the error the owner holds from now on.
    std::optional<std::string> refused;
    bool streaming_started = false;
    // Its note on settings it did not take changed to this (possibly empty).
    std::optional<std::string> note;
    // The device went away; the camera has been closed.
    bool disconnected = false;
    // A grey or BGR image for the live preview, when one is wanted and due.
    std::optional<camera::CameraFrame> preview;
    bool frames_changed = false;  // frames moved or the camera's counters changed

    bool changed() const { return refused || streaming_started || disconnected || frames_changed || preview; }
};

class CameraLink {
public:
    // `queued_frames`: what the camera source holds before it drops; `jpeg_quality` of its
    // encoded frames.
    CameraLink(std::uint64_t queued_frames, int jpeg_quality);
    ~CameraLink();
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;

    // Opens a camera through `open_driver` with `settings`; a running one is closed first.
    void open(const camera::ColourCameraBackend& backend, const camera::ColourCameraSettings& settings);
    void close();
    // Hands a running camera the settings it takes while it streams.
    void apply_settings(const camera::ColourCameraSettings& settings);
    CameraStepReport step(const CameraFrameTargets& targets);

    bool open_now() const { return source_ != nullptr; }
    bool active() const { return source_ && source_->active(); }
    // Announced by a step and not ended since.
    bool streaming() const { return source_ && announced_ && source_->streaming(); }
    camera::CameraIntrinsicsReport intrinsics() const;
    // The lens the camera reported when its streaming was announced; empty without one.
    const std::string& intrinsics_text() const { return intrinsics_text_; }
    // The status panel's view of the running camera, nothing while none runs.
    std::optional<CameraSourceView> view() const;
    const CameraStep& counters() const { return step_; }

private:
    const std::uint64_t queued_frames_;
    const int jpeg_quality_;
    std::unique_ptr<camera::ColourCameraSource> source_;
    CameraStep step_;
    bool announced_ = false;
    bool refusal_reported_ = false;
    std::string intrinsics_text_;
};

}  // namespace zavrin::capture
