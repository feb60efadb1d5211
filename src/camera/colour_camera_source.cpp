/*
 * Runs a camera driver on its own thread and hands its frames, status and command results to other
 * threads. The capture thread creates the driver, talks to it and destroys it; callers reach it
 * only by leaving a command in a one-place slot. What the thread learns is copied into members
 * under lock_, which the getters take in turn. A grabbed frame goes two ways: the latest one waits
 * as a preview, and a compressed one joins a bounded queue. After a failure, stop must run before
 * start can launch a new thread.
 */
#include "camera/colour_camera_source.hpp"

#include "camera/camera_frame_codec.hpp"

#include <exception>

namespace zavrin::camera {
namespace {

// Passed to every grab; stop requests and commands are looked at between grabs, so a longer wait
// makes both slower to take effect.
constexpr int kGrabTimeoutMs = 100;

}  // namespace

ColourCameraSource::ColourCameraSource(ColourCameraDriverFactory factory, std::uint64_t max_queued_frames,
                                       int jpeg_quality)
    : factory_(std::move(factory)), max_queued_frames_(max_queued_frames), jpeg_quality_(jpeg_quality) {}

ColourCameraSource::~ColourCameraSource() {
    // The thread uses this object, and destroying a joinable std::thread ends the program, so it
    // has to be joined first.
    stop();
}

bool ColourCameraSource::start() {
    if (!factory_) {
        return false;
    }
    // A thread that has ended but was not joined is still joinable, so this returns true without
    // starting anything until stop has been called.
    if (thread_.joinable()) {
        return true;
    }
    // Reset before the thread exists, or the new loop could see the old stop request and end at
    // once. Counts and queued frames carry over from the previous run.
    stop_requested_ = false;
    failed_ = false;
    streaming_ = false;
    active_ = true;
    thread_ = std::thread([this] { capture_loop(); });
    return true;
}

void ColourCameraSource::stop() {
    stop_requested_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // Cleared after the join, because the thread may still set streaming_ while it is starting up.
    active_ = false;
    streaming_ = false;
}

void ColourCameraSource::submit_command(ColourCameraCommand command) {
    const std::lock_guard<std::mutex> lock(lock_);
    // There is one slot: a command that has not been picked up yet is replaced, never runs and is
    // not counted in commands_completed_.
    pending_command_ = std::move(command);
}

std::string ColourCameraSource::status_text() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return status_;
}

bool ColourCameraSource::disconnected() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return disconnected_;
}

void ColourCameraSource::apply_settings(const ColourCameraSettings& settings) {
    // Captures the settings by value, since the command runs later on the capture thread.
    submit_command([settings](ColourCameraDriver& driver) { return driver.apply_settings(settings); });
}

CameraIntrinsicsReport ColourCameraSource::intrinsics() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return intrinsics_;
}

std::string ColourCameraSource::command_result() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return command_result_text_;
}

std::uint64_t ColourCameraSource::commands_completed() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return commands_completed_;
}

CameraFrameCounts ColourCameraSource::frame_counts() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return counts_;
}

std::optional<CameraFrame> ColourCameraSource::take_preview_frame() {
    const std::lock_guard<std::mutex> lock(lock_);
    std::optional<CameraFrame> frame = std::move(preview_frame_);
    // Moving from an optional leaves it engaged, so without the reset the next call would return a
    // moved-from frame. The pending command is cleared for the same reason.
    preview_frame_.reset();
    return frame;
}

std::optional<CameraFrame> ColourCameraSource::next_frame() {
    const std::lock_guard<std::mutex> lock(lock_);
    if (encoded_frames_.empty()) {
        return std::nullopt;
    }
    CameraFrame frame = std::move(encoded_frames_.front());
    encoded_frames_.pop_front();
    ++counts_.delivered;
    return frame;
}

void ColourCameraSource::read_driver_status(const ColourCameraDriver& driver) {
    // The driver is asked before the lock is taken, so a slow answer does not hold up the getters.
    // The function locks for itself, so callers must not hold lock_.
    std::string text = driver.status_text();
    const std::uint64_t drops = driver.device_drops();
    const bool gone = driver.disconnected();
    const std::lock_guard<std::mutex> lock(lock_);
    status_ = std::move(text);
    counts_.device_drops = drops;
    disconnected_ = gone;
}

void ColourCameraSource::run_pending_command(ColourCameraDriver& driver) {
    std::optional<ColourCameraCommand> command;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        command = std::move(pending_command_);
        pending_command_.reset();
    }
    if (!command || !*command) {
        return;
    }
    // Runs without the lock, so getters and submit_command stay available during a long command.
    std::string result = (*command)(driver);
    const std::lock_guard<std::mutex> lock(lock_);
    command_result_text_ = std::move(result);
    ++commands_completed_;
}

void ColourCameraSource::keep_frame(CameraFrame grabbed, std::optional<CameraFrame> encoded) {
    const std::lock_guard<std::mutex> lock(lock_);
    ++counts_.grabbed;
    // The preview is replaced even when compression failed or the queue is full. Each grabbed
    // frame then counts as either encoded or undecodable. With a limit of 2 and nobody reading,
    // three good frames give encoded 3 and dropped 1.
    preview_frame_ = std::move(grabbed);
    if (!encoded || encoded->bytes.empty()) {
        ++counts_.undecodable;
        return;
    }
    ++counts_.encoded;
    if (encoded_frames_.size() < max_queued_frames_) {
        encoded_frames_.push_back(std::move(*encoded));
    } else {
        ++counts_.dropped;  // the newest frame makes no room for itself
    }
}

void ColourCameraSource::capture_loop() {
    // A thread body lets no exception out: a throwing driver ends the camera as a failure.
    try {
        run_driver();
    } catch (const std::exception& error) {
        fail(std::string("camera thread stopped: ") + error.what());
    } catch (...) {
        fail("camera thread stopped: unknown error");
    }
}

void ColourCameraSource::fail(std::string text) {
    const std::lock_guard<std::mutex> lock(lock_);
    status_ = std::move(text);
    failed_ = true;
    active_ = false;
    streaming_ = false;
    driver_.reset();
}

void ColourCameraSource::run_driver() {
    std::unique_ptr<ColourCameraDriver> made = factory_();
    if (!made) {
        const std::lock_guard<std::mutex> lock(lock_);
        status_ = "no camera driver in this build";
        failed_ = true;
        active_ = false;
        return;
    }
    // The plain pointer stays valid for the whole loop, because driver_ is reset only on this
    // thread, after its last use.
    ColourCameraDriver* driver = made.get();
    {
        const std::lock_guard<std::mutex> lock(lock_);
        driver_ = std::move(made);
    }
    if (!driver->open()) {
        // Copies the driver's own explanation of the failure before the driver is destroyed, and
        // before the lock, which it takes itself.
        read_driver_status(*driver);
        const std::lock_guard<std::mutex> lock(lock_);
        failed_ = true;
        active_ = false;
        driver_.reset();
        return;
    }
    std::optional<CameraIntrinsics> intrinsics = driver->intrinsics();
    const bool sensor_timestamps = driver->sensor_timestamps();
    {
        const std::lock_guard<std::mutex> lock(lock_);
        intrinsics_.reported = intrinsics.has_value();
        intrinsics_.intrinsics = intrinsics.value_or(CameraIntrinsics{});
        intrinsics_.sensor_timestamps = sensor_timestamps;
    }
    read_driver_status(*driver);
    streaming_ = true;
    while (!stop_requested_) {
        run_pending_command(*driver);
        std::optional<CameraFrame> frame;
        driver->grab(frame, kGrabTimeoutMs);
        read_driver_status(*driver);
        if (!frame) {
            continue;
        }
        const bool compressed =
            frame->pixel_format == PixelFormat::Jpeg || frame->pixel_format == PixelFormat::Png;
        // Already compressed frames are copied as they are, raw ones go through JPEG. This has to
        // come before keep_frame, whose first argument moves the original away.
        std::optional<CameraFrame> encoded =
            compressed ? std::optional(*frame) : encode_frame_jpeg(*frame, jpeg_quality_);
        keep_frame(std::move(*frame), std::move(encoded));
    }
    driver->close();
    const std::lock_guard<std::mutex> lock(lock_);
    driver_.reset();
}

}  // namespace zavrin::camera
