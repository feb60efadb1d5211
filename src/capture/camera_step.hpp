#pragma once

// The camera step of the capture pump, without Qt: once a tick it reads what a running colour
// camera says (a refusal, the start of streaming, a note on settings it did not take, a
// disconnect), moves its queued frames to the recorder, a running photometric capture and the
// mapping worker, and picks the image the live preview shows. The owner keeps one for its whole
// life and calls it from the pump's thread only.

#include "camera/camera_feed.hpp"
#include "camera/camera_frame.hpp"
#include "capture/capture_controller.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zavrin::desktop {
class MappingWorker;
}

namespace zavrin::capture {

// Upper bounds on one tick's camera work; they keep the pump's thread responsive.
struct CameraStepLimits {
    std::size_t frames_per_tick = 8;
    std::int64_t preview_interval_ns = 66'000'000;
};

// What the camera said this tick that its owner reports, in this order.
struct CameraStatusChanges {
    std::optional<std::string> refused;  // it failed to start: its status text, possibly empty
    bool streaming_started = false;      // the first tick at which it streams
    std::optional<std::string> note;     // its note changed to this (possibly empty)
    bool disconnected = false;           // the first tick at which the device is gone
};

// Where this tick's frames go; a null target takes none.
struct CameraFrameTargets {
    CaptureController* recorder = nullptr;                        // the controller while it is Capturing
    desktop::MappingWorker* mapping = nullptr;                    // while the live LiDAR source is chosen
    std::function<void(const camera::CameraFrame&)> photometric;  // while a photometric capture runs
    bool preview_wanted = false;                                  // something shows the preview
    std::int64_t now_ns = 0;                                      // steady clock
};

// The camera source's own counters as last copied.
struct CameraDeviceCounters {
    std::uint64_t frames_seen = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t source_dropped = 0;  // its queue was full
    std::uint64_t device_drops = 0;
    bool operator==(const CameraDeviceCounters&) const = default;
};

struct CameraMoveReport {
    std::size_t frames_taken = 0;
    // A grey or BGR image whose bytes hold every row; it counts as shown.
    std::optional<camera::CameraFrame> preview;
    bool counters_changed = false;

    bool changed() const { return frames_taken > 0 || preview || counters_changed; }
};

class CameraStep {
public:
    explicit CameraStep(CameraStepLimits limits = {}) : limits_(limits) {}

    // `error_held`: the owner already shows a camera error, so a refusal is not reported again.
    CameraStatusChanges check_status(const camera::CameraFeed& feed, bool error_held);
    CameraMoveReport move_frames(camera::CameraFeed& feed, const CameraFrameTargets& targets);
    // A newly started camera announces itself and its disconnect afresh.
    void camera_started();

    std::uint64_t frames_recorded() const { return frames_recorded_; }
    std::uint64_t frames_refused_by_recorder() const { return frames_refused_; }
    // Refused by the recorder plus dropped by the camera source.
    std::uint64_t frames_dropped() const { return frames_refused_ + device_.source_dropped; }
    const CameraDeviceCounters& device_counters() const { return device_; }
    std::uint64_t previews_shown() const { return previews_shown_; }
    const std::string& note() const { return note_; }

private:
    void hand_on(const camera::CameraFrame& frame, const CameraFrameTargets& targets);
    std::optional<camera::CameraFrame> take_preview(camera::CameraFeed& feed, std::int64_t now_ns);

    const CameraStepLimits limits_;
    bool streaming_announced_ = false;
    bool disconnect_noted_ = false;
    std::uint64_t note_counter_ = 0;
    std::string note_;
    std::optional<std::int64_t> last_preview_ns_;
    std::uint64_t previews_shown_ = 0;
    std::uint64_t frames_recorded_ = 0;
    std::uint64_t frames_refused_ = 0;
    CameraDeviceCounters device_;
};

// The time a live frame is paced by for the mapping worker: its source time, or its host
// arrival time when the source gave none.
std::uint64_t live_frame_time(const camera::CameraFrame& frame);

// True for a grey or BGR image whose bytes hold all its rows.
bool previewable(const camera::CameraFrame& frame);

}  // namespace zavrin::capture
