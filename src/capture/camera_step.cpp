/*
 * Turns a polled camera feed into one-time changes and hands its frames to the recorder, the
 * mapping worker and a photometric callback. Status checks compare the feed with remembered flags
 * and the last note, so a lasting state is reported once; the reset for a new camera must run
 * before its first check. Moving frames is bounded per tick, and the preview takes its own path
 * from the feed.
 */
#include "capture/camera_step.hpp"

#include "mapping/mapping_worker.hpp"

#include <utility>

namespace zavrin::capture {

std::uint64_t live_frame_time(const camera::CameraFrame& frame) {
    // Zero counts as no source time, and the host's receive time stands in.
    return frame.source_time_ns != 0 ? frame.source_time_ns : frame.host_receive_time_ns;
}

bool previewable(const camera::CameraFrame& frame) {
    std::uint64_t bytes_per_pixel = 0;
    if (frame.pixel_format == camera::PixelFormat::Grey8) {
        bytes_per_pixel = 1;
    } else if (frame.pixel_format == camera::PixelFormat::Bgr8) {
        bytes_per_pixel = 3;
    } else {
        return false;
    }
    // Widened to 64 bits before multiplying, so large dimensions do not wrap in 32 bits. A 640x480
    // Bgr8 image needs 921600 bytes; a zero width or height gives zero and is turned down.
    const std::uint64_t needed = std::uint64_t{frame.width} * frame.height * bytes_per_pixel;
    return needed > 0 && frame.bytes.size() >= needed;
}

CameraStatusChanges CameraStep::check_status(const camera::CameraFeed& feed, bool error_held) {
    CameraStatusChanges changes;
    // Unlike the two flags below, this one is not remembered here: the caller must pass true once
    // it holds the error, or the refusal repeats every tick.
    if (feed.failed() && !error_held) {
        changes.refused = feed.status_text();
    }
    if (feed.streaming() && !streaming_announced_) {
        streaming_announced_ = true;
        changes.streaming_started = true;
    }
    const std::uint64_t counter = feed.commands_completed();
    // The result is read only after the command count has moved, and passed on only if its text
    // differs; an empty text is a change too, which clears the note.
    if (counter != note_counter_) {
        note_counter_ = counter;
        std::string note = feed.command_result();
        if (note != note_) {
            note_ = note;
            changes.note = std::move(note);
        }
    }
    if (feed.disconnected() && !disconnect_noted_) {
        disconnect_noted_ = true;
        changes.disconnected = true;
    }
    return changes;
}

void CameraStep::camera_started() {
    streaming_announced_ = false;
    disconnect_noted_ = false;
    note_counter_ = 0;
}

CameraMoveReport CameraStep::move_frames(camera::CameraFeed& feed, const CameraFrameTargets& targets) {
    CameraMoveReport report;
    // Frames beyond the limit stay with the feed for a later tick, so a backlog cannot hold up the
    // caller.
    while (report.frames_taken < limits_.frames_per_tick) {
        std::optional<camera::CameraFrame> frame = feed.next_frame();
        if (!frame) {
            break;
        }
        hand_on(*frame, targets);
        ++report.frames_taken;
    }
    if (targets.preview_wanted) {
        report.preview = take_preview(feed, targets.now_ns);
    }
    const camera::CameraFrameCounts counts = feed.frame_counts();
    const CameraDeviceCounters now{counts.grabbed, counts.undecodable, counts.dropped, counts.device_drops};
    if (now != device_) {
        device_ = now;
        report.counters_changed = true;
    }
    return report;
}

void CameraStep::hand_on(const camera::CameraFrame& frame, const CameraFrameTargets& targets) {
    if (targets.photometric) {
        targets.photometric(frame);
    }
    if (targets.recorder != nullptr) {
        // A write the recorder turns down is counted, and the frame still goes on to mapping.
        if (targets.recorder->write_camera_frame(frame)) {
            ++frames_recorded_;
        } else {
            ++frames_refused_;
        }
    }
    if (targets.mapping != nullptr && targets.mapping->isPublishDue(live_frame_time(frame))) {
        targets.mapping->submitCameraFrame(frame);
    }
}

// A pending image is taken (and the interval restarted) even when it cannot be shown.
std::optional<camera::CameraFrame> CameraStep::take_preview(camera::CameraFeed& feed, std::int64_t now_ns) {
    // No earlier preview means no wait. With an interval of 100 and a last preview at 1000, 1099
    // is too early and 1100 is due.
    if (last_preview_ns_ && now_ns - *last_preview_ns_ < limits_.preview_interval_ns) {
        return std::nullopt;
    }
    std::optional<camera::CameraFrame> image = feed.take_preview_frame();
    if (!image) {
        // The interval is not restarted here, so the next tick asks again.
        return std::nullopt;
    }
    last_preview_ns_ = now_ns;
    if (!previewable(*image)) {
        return std::nullopt;
    }
    ++previews_shown_;
    return image;
}

}  // namespace zavrin::capture
