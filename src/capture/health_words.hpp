#pragma once

// The words in the headers of the capture screen's device health and recorder, their colours and
// the recorder's note. Each section blames only what it watches: datagrams the recorder dropped
// because the disk did not keep up or was full, and those a recording stopped by a full disk left
// in the driver's ring, are the recorder's, and the device that sent them is not told to have lost
// them.

#include "capture/capture_controller.hpp"
#include "capture/capture_sources.hpp"

#include <cstdint>
#include <string>

namespace zavrin::capture {

struct SectionWord {
    std::string word;
    // The colour as the screens name it: "ok", "warn", "recording" (the red of a recording
    // light) or "ready".
    std::string role;
    std::string note;  // empty: no note

    bool operator==(const SectionWord&) const = default;
};

struct DeviceReading {
    SourceKind kind = SourceKind::Synthetic;
    std::string summary;      // the device's warnings and the silence of its streams; empty: none
    bool live_ready = false;  // the live driver streams
    std::string phase_label;  // the live driver's phase in the operator's words
    // Datagrams of the recording the device's stream lost before the recorder: never arrived, or
    // refused by the driver's ring; not those the recording left in the ring when it stopped.
    std::uint64_t lost_before_recorder = 0;
    // The live LiDAR took the connection and none of its data reach this computer, as a
    // sentence; empty otherwise.
    std::string no_data;
};

SectionWord device_health_word(const DeviceReading& reading);

struct RecorderReading {
    CaptureState state = CaptureState::Ready;
    bool ready = false;  // the next capture's recorder can write
    // Packets have waited for the disk long enough to be told, and still wait; the longest wait.
    bool held = false;
    double wait_seconds = 0.0;
    // Packets the recorder was handed and did not write, of the capture that runs or of the last.
    std::uint64_t dropped = 0;
    // The recorder's disk is full (the capture stops, or stopped, on it), and the datagrams the
    // recording then left in the driver's ring.
    bool disk_full = false;
    std::uint64_t left_in_ring = 0;
};

// "DROPPING" while the recorder, held by its disk, drops what it cannot queue; its note says how
// many it dropped, and once the disk is full that it is, for as long as the capture's counts are
// shown.
SectionWord recorder_word(const RecorderReading& reading);

}  // namespace zavrin::capture
