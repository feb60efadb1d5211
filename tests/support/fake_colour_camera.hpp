#pragma once

// A stand-in colour camera for tests: a driver that delivers scripted synthetic frames (known
// pixels, sequence numbers and time stamps) one per grab, and can refuse to open, report device
// drops, go away mid-stream or leave a note on a setting. It keeps every settings record handed
// to it while open and can stamp its frames with the exposure it was last told. The test keeps
// the shared script and changes it while the camera thread runs; the backend hands the driver to
// whoever opens it.

#include "camera/camera_frame.hpp"
#include "camera/colour_camera_source.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::test_support {

// Channel `channel` (blue, green, red for BGR; 0 for grey) of the pixel at (x, y) of synthetic
// frame `sequence`: a ramp that moves with the sequence, offset per channel, so each frame, each
// place in it and each channel is told apart.
inline std::uint8_t synthetic_pixel(std::uint64_t sequence, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t channel = 0) {
    return static_cast<std::uint8_t>(x + 2 * y + 7 * sequence + 85 * channel);
}

// A raw frame of `synthetic_pixel` values, timed at `source_time_ns` by the sensor and 2 ms later
// on the host.
inline camera::CameraFrame synthetic_camera_frame(std::uint64_t sequence, std::uint64_t source_time_ns,
                                                  std::uint32_t width = 64, std::uint32_t height = 48,
                                                  camera::PixelFormat format = camera::PixelFormat::Bgr8) {
    camera::CameraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixel_format = format;
    frame.frame_sequence = sequence;
    frame.source_time_ns = source_time_ns;
    frame.host_receive_time_ns = source_time_ns + 2'000'000;
    const std::uint32_t channels = format == camera::PixelFormat::Bgr8 ? 3 : 1;
    frame.bytes.reserve(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t c = 0; c < channels; ++c)
                frame.bytes.push_back(synthetic_pixel(sequence, x, y, c));
        }
    }
    return frame;
}

// What the fake camera does; every field is read and written under `lock`.
struct FakeCameraScript {
    std::mutex lock;
    bool opens = true;
    std::string status = "streaming";
    std::optional<camera::CameraIntrinsics> intrinsics;
    bool sensor_timestamps = true;
    bool disconnected = false;
    std::uint64_t device_drops = 0;
    std::deque<camera::CameraFrame> frames;  // one leaves per grab
    // Frames leave with the manual exposure in force (none while the exposure is automatic).
    bool stamp_exposure = false;
    std::string apply_note;  // the note on every settings record applied
    // What happened to it.
    std::vector<camera::ColourCameraSettings> opened_with;
    std::vector<camera::ColourCameraSettings> applied;  // records handed to the open camera
    int closes = 0;
    std::uint64_t empty_grabs = 0;  // grabs that found no frame: every earlier one was handed on

    void add_frame(camera::CameraFrame frame) {
        const std::lock_guard<std::mutex> guard(lock);
        frames.push_back(std::move(frame));
        empty_grabs = 0;
    }
    // Frames `first`..`first + count - 1`, 33 ms apart from 1 s on the sensor clock.
    void add_frames(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t i = first; i < first + count; ++i)
            add_frame(synthetic_camera_frame(i, 1'000'000'000 + i * 33'000'000));
    }
    std::size_t frames_waiting() {
        const std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    // Every frame added so far has left the driver and been handed to the camera source.
    bool all_frames_handed_on() {
        const std::lock_guard<std::mutex> guard(lock);
        return frames.empty() && empty_grabs > 0;
    }
    std::size_t opens_seen() {
        const std::lock_guard<std::mutex> guard(lock);
        return opened_with.size();
    }
    std::vector<camera::ColourCameraSettings> settings_applied() {
        const std::lock_guard<std::mutex> guard(lock);
        return applied;
    }
};

class FakeColourCameraDriver final : public camera::ColourCameraDriver {
public:
    FakeColourCameraDriver(std::shared_ptr<FakeCameraScript> script, camera::ColourCameraSettings settings)
        : script_(std::move(script)), settings_(std::move(settings)) {}

    bool open() override {
        const std::lock_guard<std::mutex> guard(script_->lock);
        script_->opened_with.push_back(settings_);
        return script_->opens;
    }
    void close() override {
        const std::lock_guard<std::mutex> guard(script_->lock);
        ++script_->closes;
    }
    void grab(std::optional<camera::CameraFrame>& frame, int timeout_ms) override {
        {
            const std::lock_guard<std::mutex> guard(script_->lock);
            if (!script_->frames.empty() && !script_->disconnected) {
                frame = std::move(script_->frames.front());
                script_->frames.pop_front();
                if (script_->stamp_exposure && !settings_.auto_exposure) {
                    frame->exposure_time_s = settings_.exposure_us * 1e-6;
                }
                return;
            }
            ++script_->empty_grabs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 2)));
    }
    std::uint64_t device_drops() const override { return read(&FakeCameraScript::device_drops); }
    std::string status_text() const override { return read(&FakeCameraScript::status); }
    std::optional<camera::CameraIntrinsics> intrinsics() const override {
        return read(&FakeCameraScript::intrinsics);
    }
    bool sensor_timestamps() const override { return read(&FakeCameraScript::sensor_timestamps); }
    bool disconnected() const override { return read(&FakeCameraScript::disconnected); }
    std::string apply_settings(const camera::ColourCameraSettings& settings) override {
        const std::lock_guard<std::mutex> guard(script_->lock);
        settings_ = settings;
        script_->applied.push_back(settings);
        return script_->apply_note;
    }

private:
    template <typename T>
    T read(T FakeCameraScript::*field) const {
        const std::lock_guard<std::mutex> guard(script_->lock);
        return (*script_).*field;
    }

    std::shared_ptr<FakeCameraScript> script_;
    camera::ColourCameraSettings settings_;
};

// Lists `serials` and opens every camera on the one script.
inline camera::ColourCameraBackend fake_camera_backend(std::shared_ptr<FakeCameraScript> script,
                                                       std::vector<std::string> serials = {"FAKE-0001"}) {
    camera::ColourCameraBackend backend;
    backend.list_serials = [serials] { return serials; };
    backend.open_driver = [script](const camera::ColourCameraSettings& settings) {
        return std::unique_ptr<camera::ColourCameraDriver>(
            std::make_unique<FakeColourCameraDriver>(script, settings));
    };
    return backend;
}

// The lens a stand-in camera reports as its own: 64 x 48 pixels, as the synthetic frames are.
inline camera::CameraIntrinsics fake_device_intrinsics() {
    camera::CameraIntrinsics k;
    k.width = 64;
    k.height = 48;
    k.fx = 50.0;
    k.fy = 51.126;
    k.cx = 32.0;
    k.cy = 23.996;
    return k;
}

}  // namespace zavrin::test_support
