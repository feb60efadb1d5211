/*
 * Guards one source and one recorder with a state that moves from Ready to Capturing, back and
 * forth to Paused, then through Finalising to Complete or Failed. Each transition checks the
 * current state first and refuses without side effects when it does not fit. Packets, camera
 * frames and metadata pass straight to the recorder, but only while Capturing. Nothing leads back
 * to Ready, so one controller serves one capture.
 */
#include "capture/capture_controller.hpp"

#include <utility>

namespace zavrin::capture {

std::string capture_state_name(CaptureState state) {
    switch (state) {
    case CaptureState::Idle:
        return "Idle";
    case CaptureState::Ready:
        return "Ready";
    case CaptureState::Capturing:
        return "Capturing";
    case CaptureState::Paused:
        return "Paused";
    case CaptureState::Finalising:
        return "Finalising recording";
    case CaptureState::Complete:
        return "Capture complete";
    case CaptureState::Failed:
        return "Capture failed";
    }
    return "Unknown";
}

std::string start_refusal_text(StartResult result) {
    switch (result) {
    case StartResult::Started:
        return {};
    case StartResult::SourceNotReady:
        return "source not ready";
    case StartResult::RecorderNotReady:
        return "recorder not ready";
    case StartResult::InvalidState:
        return "invalid state";
    }
    return "invalid state";
}

CaptureController::CaptureController(std::unique_ptr<domain::Source> source,
                                     std::unique_ptr<recording::RecordingSink> sink)
    : source_(std::move(source)), sink_(std::move(sink)) {}

CaptureController::~CaptureController() {
    // Explicit resets keep this order even if the member declarations are rearranged.
    sink_.reset();
    source_.reset();
}

StartResult CaptureController::start() {
    if (state_ != CaptureState::Ready) {
        return StartResult::InvalidState;
    }
    // Both refusals leave the state at Ready, so a later call can try again.
    if (!source_->connected()) {
        return StartResult::SourceNotReady;
    }
    if (!sink_->ok()) {
        return StartResult::RecorderNotReady;
    }
    source_->start();
    state_ = CaptureState::Capturing;
    return StartResult::Started;
}

// A refused recorder is destroyed with the parameter; the caller does not get it back.
bool CaptureController::replace_sink(std::unique_ptr<recording::RecordingSink> sink) {
    if (state_ != CaptureState::Ready) {
        return false;
    }
    sink_ = std::move(sink);
    return true;
}

bool CaptureController::pause() {
    if (state_ != CaptureState::Capturing) {
        return false;
    }
    // The source is not told and keeps running; only the state makes the writes refuse.
    state_ = CaptureState::Paused;
    return true;
}

bool CaptureController::resume() {
    if (state_ != CaptureState::Paused) {
        return false;
    }
    state_ = CaptureState::Capturing;
    return true;
}

bool CaptureController::finish(const CloseRunner& run_close, const recording::ClosingRecords& closing) {
    if (state_ != CaptureState::Capturing && state_ != CaptureState::Paused) {
        return false;
    }
    // Set before the source stops and the close runs, so a write or a second finish made meanwhile
    // is refused.
    state_ = CaptureState::Finalising;
    source_->stop();
    recording::RecordingSink& sink = *sink_;
    // Runs wherever `run_close` runs it, which returns once it has ended.
    bool records_written = false;
    // Captures this call's locals and `closing` by reference, so a runner must not keep it or run
    // it after returning. With no closing records, `records_written` stays false even when the
    // close succeeds.
    const auto close = [&sink, &closing, &records_written] {
        if (closing.empty()) {
            return sink.close();
        }
        const recording::CloseOutcome outcome = sink.close_with_records(closing);
        records_written = outcome.records_written;
        return outcome.closed;
    };
    const bool closed = run_close ? run_close(close) : close();
    // Copied on the caller's thread after the close has ended, so the closing thread never touches
    // the member.
    closing_records_written_ = records_written;
    state_ = closed ? CaptureState::Complete : CaptureState::Failed;
    return closed;
}

bool CaptureController::write_packet(const domain::RawPacket& packet) {
    // False means either the wrong state or the recorder's own refusal; callers cannot tell which
    // from the result.
    return state_ == CaptureState::Capturing && sink_->write_packet(packet);
}

bool CaptureController::write_camera_frame(const camera::CameraFrame& frame) {
    return state_ == CaptureState::Capturing && sink_->write_camera_frame(frame);
}

bool CaptureController::write_metadata(const std::string& name, const recording::MetadataEntries& entries) {
    return state_ == CaptureState::Capturing && sink_->write_metadata(name, entries);
}

}  // namespace zavrin::capture
