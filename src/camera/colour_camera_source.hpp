#pragma once

// Runs a colour-camera driver on a thread of its own: grabs frames, JPEG-encodes raw ones and
// queues them for the owner. This edition has no driver; a factory that yields none makes the
// source report "no camera driver in this build".

#include "camera/camera_feed.hpp"
#include "camera/camera_frame.hpp"
#include "camera/camera_intrinsics.hpp"
#include "camera/colour_camera_settings.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::camera {

// A camera driver as the source uses it; only the camera thread calls it.
class ColourCameraDriver {
public:
    virtual ~ColourCameraDriver() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    // Waits up to `timeout_ms` for one frame and fills `frame` when one came.
    virtual void grab(std::optional<CameraFrame>& frame, int timeout_ms) = 0;
    virtual std::uint64_t device_drops() const = 0;
    virtual std::string status_text() const = 0;
    virtual std::optional<CameraIntrinsics> intrinsics() const = 0;
    virtual bool sensor_timestamps() const = 0;
    virtual bool disconnected() const = 0;
    // Takes what it can of `settings` while streaming; returns its note on the rest (empty
    // when it took everything).
    virtual std::string apply_settings(const ColourCameraSettings& settings) = 0;
};

using ColourCameraDriverFactory = std::function<std::unique_ptr<ColourCameraDriver>()>;
// Runs on the camera thread with the driver; may change its settings; returns a result text.
using ColourCameraCommand = std::function<std::string(ColourCameraDriver&)>;

// How the program lists the attached cameras and makes a driver for the chosen one. This
// edition has no camera driver, so the program's backend is empty; tests hand the capture
// bridge one with a stand-in driver.
struct ColourCameraBackend {
    std::function<std::vector<std::string>()> list_serials;
    std::function<std::unique_ptr<ColourCameraDriver>(const ColourCameraSettings&)> open_driver;

    bool present() const { return list_serials && open_driver; }
};

class ColourCameraSource final : public CameraFeed {
public:
    ColourCameraSource(ColourCameraDriverFactory factory, std::uint64_t max_queued_frames, int jpeg_quality);
    ~ColourCameraSource() override;
    ColourCameraSource(const ColourCameraSource&) = delete;
    ColourCameraSource& operator=(const ColourCameraSource&) = delete;

    // False without a factory; true at once while a thread is attached (running, or ended and
    // not yet joined by stop).
    bool start();
    // Joins the camera thread; never call it on that thread.
    void stop();
    // Replaces a waiting command; a command not yet run is discarded.
    void submit_command(ColourCameraCommand command);

    bool active() const override { return active_.load(); }
    bool streaming() const override { return streaming_.load(); }
    bool failed() const override { return failed_.load(); }

    std::string status_text() const override;
    bool disconnected() const override;
    CameraIntrinsicsReport intrinsics() const override;
    std::string command_result() const override;
    std::uint64_t commands_completed() const override;
    CameraFrameCounts frame_counts() const override;
    // The newest frame as the driver delivered it; empty when none came since the last call.
    std::optional<CameraFrame> take_preview_frame() override;
    // The oldest encoded frame, counted as delivered; empty when none waits.
    std::optional<CameraFrame> next_frame() override;
    // Runs on the camera thread before its next grab. A newer record replaces one not yet
    // handed over: every record is whole, so the camera ends on the newest.
    void apply_settings(const ColourCameraSettings& settings) override;

private:
    void capture_loop();
    void run_driver();
    void fail(std::string text);
    void read_driver_status(const ColourCameraDriver& driver);
    void run_pending_command(ColourCameraDriver& driver);
    void keep_frame(CameraFrame grabbed, std::optional<CameraFrame> encoded);

    ColourCameraDriverFactory factory_;
    std::uint64_t max_queued_frames_ = 0;
    int jpeg_quality_ = 0;
    std::unique_ptr<ColourCameraDriver> driver_;  // while the thread runs
    std::atomic<bool> active_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_requested_{false};
    std::thread thread_;

    mutable std::mutex lock_;  // everything below
    std::deque<CameraFrame> encoded_frames_;
    std::optional<CameraFrame> preview_frame_;
    CameraFrameCounts counts_;  // device_drops is the driver's figure as last read
    CameraIntrinsicsReport intrinsics_;
    std::string status_;
    bool disconnected_ = false;
    std::optional<ColourCameraCommand> pending_command_;
    std::string command_result_text_;
    std::uint64_t commands_completed_ = 0;
};

}  // namespace zavrin::camera
