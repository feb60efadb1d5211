#pragma once

// What a session file lacks of the datagrams the device sent while it recorded, by the cause that
// cost each one, and the record ("zavrin.capture_loss") in which the capture stores it in the file
// at its stop, for whatever reads the file later (the quality report) to tell it again.

#include "recording/recording_sink.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::recording {

// Each datagram counts under one cause only, with how long of the device's stream each cause's
// datagrams span.
struct RecordingLoss {
    std::uint64_t never_arrived = 0;     // missing from the device's own sequence: lost before the driver
    std::uint64_t ring_dropped = 0;      // refused by the driver's full ring, before the recorder
    std::uint64_t recorder_dropped = 0;  // refused by the recorder's queue, or not written
    double never_arrived_seconds = 0.0;
    double ring_dropped_seconds = 0.0;
    double recorder_dropped_seconds = 0.0;
    // Received while recording and still waiting in the driver's ring when the recording stopped
    // without taking them (its disk filled). Files of builds that did not count them hold none.
    std::uint64_t left_in_ring = 0;
    double left_in_ring_seconds = 0.0;

    std::uint64_t datagrams() const { return never_arrived + ring_dropped + recorder_dropped + left_in_ring; }
    double seconds() const {
        return never_arrived_seconds + ring_dropped_seconds + recorder_dropped_seconds + left_in_ring_seconds;
    }
    bool operator==(const RecordingLoss&) const = default;
};

inline constexpr const char* kCaptureLossRecordName = "zavrin.capture_loss";

// "2500 datagrams the device sent (1.0 s): never arrived 2500 (1.0 s), dropped by the driver's
// ring before the recorder 0 (0.0 s), dropped by the recorder 0 (0.0 s)", then, only when there
// were any, ", still in the driver's ring when the recording stopped 1000 (0.4 s)".
std::string recording_loss_text(const RecordingLoss& loss);
// The same in short, for a state line: "2500 datagrams (1.0 s) not in the file: never arrived
// 2500", naming only the causes that cost any.
std::string recording_loss_short_text(const RecordingLoss& loss);
// "1.0 s": how a span of the device's stream is told.
std::string loss_seconds_text(double seconds);

// The record's pairs: each cause's count and seconds, as decimal text. A record without the
// count of those left in the ring (written before it was kept) reads as none left.
MetadataEntries recording_loss_entries(const RecordingLoss& loss);
// Nothing when a count is absent or is not a number.
std::optional<RecordingLoss> parse_recording_loss(const MetadataEntries& entries);
// The first such record of the file; nothing when the file holds none (it was recorded before
// captures stored it, or the capture never stopped) or cannot be read.
std::optional<RecordingLoss> read_recording_loss(const std::filesystem::path& path);

}  // namespace zavrin::recording
