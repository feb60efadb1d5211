/*
 * Keeps at most one colour camera source and turns each tick of it into a report for the owner.
 * Opening closes the old source, clears the per-camera flags and starts a new one; each step then
 * asks the status step what changed, writes events from that, and moves frames last. A disconnect
 * ends the step early and closes the source. The frame totals live in the step object, so they
 * outlast a single source.
 */
#include "capture/camera_link.hpp"

#include <utility>

namespace zavrin::capture {

CameraLink::CameraLink(std::uint64_t queued_frames, int jpeg_quality)
    : queued_frames_(queued_frames), jpeg_quality_(jpeg_quality) {}

CameraLink::~CameraLink() {
    close();
}

void CameraLink::open(const camera::ColourCameraBackend& backend,
                      const camera::ColourCameraSettings& settings) {
    close();
    announced_ = false;
    refusal_reported_ = false;
    intrinsics_text_.clear();
    // The step object is reused for every camera; without this reset a second camera's streaming
    // would never be announced.
    step_.camera_started();
    // Copied out so that the lambda holds no reference to the backend and can run after this call
    // has returned.
    auto open_driver = backend.open_driver;
    source_ = std::make_unique<camera::ColourCameraSource>(
        [open_driver, settings] { return open_driver(settings); }, queued_frames_, jpeg_quality_);
    source_->start();
}

void CameraLink::close() {
    if (source_) {
        source_->stop();
        source_.reset();
    }
    announced_ = false;
}

void CameraLink::apply_settings(const camera::ColourCameraSettings& settings) {
    if (source_) {
        source_->apply_settings(settings);
    }
}

camera::CameraIntrinsicsReport CameraLink::intrinsics() const {
    return source_ ? source_->intrinsics() : camera::CameraIntrinsicsReport{};
}

std::optional<CameraSourceView> CameraLink::view() const {
    if (!source_) {
        return std::nullopt;
    }
    // The second field is the announced state, not the source's own, so the status text keeps
    // saying "opening" until a step has read the lens.
    return CameraSourceView{source_->failed(), streaming(), source_->disconnected(),
                            step_.device_counters().frames_seen, step_.frames_recorded()};
}

CameraStepReport CameraLink::step(const CameraFrameTargets& targets) {
    CameraStepReport report;
    if (!source_) {
        return report;
    }
    // The flag makes a refusal come out once per open, although the source may go on reporting
    // that it failed.
    const CameraStatusChanges status = step_.check_status(*source_, refusal_reported_);
    if (status.refused) {
        refusal_reported_ = true;
        // An empty reason is held as the sentence the status shows for it.
        report.refused = status.refused->empty() ? std::string("no reason reported") : *status.refused;
        report.events.push_back({camera_refused_event(*status.refused), {}, EventLevel::Warning});
    }
    if (status.streaming_started) {
        // The lens is read before streaming shows, so both appear in the same step.
        const camera::CameraIntrinsicsReport lens = source_->intrinsics();
        if (lens.reported) {
            intrinsics_text_ = camera_intrinsics_text(lens.intrinsics);
        }
        announced_ = true;
        report.streaming_started = true;
        if (!lens.sensor_timestamps) {
            report.events.push_back({kCameraHostTimestampsEvent, {}, EventLevel::Warning});
        }
        report.events.push_back({camera_streaming_event(intrinsics_text_), {}});
    }
    if (status.note) {
        if (!status.note->empty()) {
            report.events.push_back({"Camera: " + *status.note, {}});
        }
        report.note = status.note;
    }
    if (status.disconnected) {
        report.events.push_back({kCameraDisconnectedEvent, {}, EventLevel::Warning});
        report.disconnected = true;
        // This destroys the source, so the return below must follow: moving frames would
        // dereference a null pointer.
        close();
        return report;
    }
    const CameraMoveReport moved = step_.move_frames(*source_, targets);
    report.preview = moved.preview;
    report.frames_changed = moved.counters_changed || moved.frames_taken > 0;
    return report;
}

}  // namespace zavrin::capture
