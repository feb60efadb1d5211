#pragma once

// The gate through which a capture writes into its session file: one source, one recorder and
// the capture state that decides what they may do. Used from one thread only; the source and
// the recorder lock towards their own threads.

#include "domain/raw_packet.hpp"
#include "domain/source.hpp"
#include "recording/recording_sink.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zavrin::capture {

enum class CaptureState : std::uint8_t {
    Idle = 0,  // named for the operator's texts; no controller is ever in it
    Ready = 1,
    Capturing = 2,
    Paused = 3,
    Finalising = 4,
    Complete = 5,
    Failed = 6,
};

// "Idle", "Ready", "Capturing", "Paused", "Finalising recording", "Capture complete",
// "Capture failed"; "Unknown" for any other value.
std::string capture_state_name(CaptureState state);

enum class StartResult : std::uint8_t {
    Started = 0,
    SourceNotReady = 1,
    RecorderNotReady = 2,
    InvalidState = 3,
};

// "source not ready", "recorder not ready", "invalid state"; empty for Started.
std::string start_refusal_text(StartResult result);

class CaptureController {
public:
    // Takes both over; neither may be null. Starts Ready.
    CaptureController(std::unique_ptr<domain::Source> source, std::unique_ptr<recording::RecordingSink> sink);
    // The recorder goes first (it drains its queue and closes the file, so an open recording
    // is finalised here), then the source (a driver stops and joins its thread).
    ~CaptureController();
    CaptureController(const CaptureController&) = delete;
    CaptureController& operator=(const CaptureController&) = delete;

    CaptureState state() const { return state_; }

    // Runs the recorder's close and returns its result once it has ended.
    using CloseRunner = std::function<bool(const std::function<bool()>& close)>;

    // Ready only; the source is asked before the recorder.
    StartResult start();
    // A recorder for another file, taken only while Ready: the one it replaces never opened.
    bool replace_sink(std::unique_ptr<recording::RecordingSink> sink);
    bool pause();
    bool resume();
    // Capturing or Paused: stops the source, closes the recorder and ends Complete when the
    // close succeeded, Failed otherwise. False when refused or when the close failed. The state
    // stays Finalising while `run_close` runs the close (on the caller's thread when empty).
    // `closing` are the records the file ends with, when the capture gives any.
    bool finish(const CloseRunner& run_close = {}, const recording::ClosingRecords& closing = {});
    // The last finish wrote its closing records into the file.
    bool closing_records_written() const { return closing_records_written_; }

    // Refused (false, nothing queued, the recorder not asked) outside Capturing.
    bool write_packet(const domain::RawPacket& packet);
    bool write_camera_frame(const camera::CameraFrame& frame);
    bool write_metadata(const std::string& name, const recording::MetadataEntries& entries);

    std::uint64_t dropped_count() const { return sink_->dropped(); }
    std::uint64_t accepted_packets_lost() const { return sink_->accepted_packets_lost(); }
    bool out_of_space() const { return sink_->out_of_space(); }
    std::string error_text() const { return sink_->error_text(); }
    bool source_ready() const { return source_->connected(); }
    bool recorder_ready() const { return sink_->ok(); }

    domain::Source& source() { return *source_; }
    const domain::Source& source() const { return *source_; }
    recording::RecordingSink& sink() { return *sink_; }

private:
    std::unique_ptr<domain::Source> source_;
    std::unique_ptr<recording::RecordingSink> sink_;
    CaptureState state_ = CaptureState::Ready;
    bool closing_records_written_ = false;
};

}  // namespace zavrin::capture
