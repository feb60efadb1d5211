#include "capture/health_words.hpp"

#include <cctype>
#include <cstdio>

namespace zavrin::capture {
namespace {

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string packets_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " packet" : " packets");
}

// What a full disk cost the file: what the recorder could not write, and what the stop left in
// the driver's ring.
std::string full_disk_note(const RecorderReading& reading) {
    std::string note = "The disk is full: the recording stopped";
    if (reading.dropped == 0 && reading.left_in_ring == 0) {
        return note + ".";
    }
    note += ", and the session file lacks ";
    if (reading.dropped > 0) {
        note += packets_text(reading.dropped) + " the recorder could not write";
    }
    if (reading.dropped > 0 && reading.left_in_ring > 0) {
        note += " and ";
    }
    if (reading.left_in_ring > 0) {
        note += packets_text(reading.left_in_ring) + " still waiting in the driver's ring";
    }
    return note + ".";
}

std::string recorder_note(const RecorderReading& reading) {
    if (reading.disk_full) {
        return full_disk_note(reading);
    }
    if (reading.dropped > 0) {
        return "The recorder has dropped " + packets_text(reading.dropped) +
               ": the disk did not keep up; they are not in the session file.";
    }
    if (reading.held) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", reading.wait_seconds);
        return std::string("Packets have waited ") + seconds +
               " s for the disk and are not in the session file yet.";
    }
    return {};
}

}  // namespace

SectionWord device_health_word(const DeviceReading& reading) {
    if (reading.kind == SourceKind::GnssOnly) {
        return {"GNSS ONLY", "warn", reading.summary};
    }
    if (reading.kind != SourceKind::Live) {
        return {"SIMULATED", "warn", reading.summary};
    }
    if (!reading.summary.empty()) {
        return {"WARNING", "warn", reading.summary};
    }
    // A driver that gave up on such a device found it all the same: the phase's words would blame
    // the device.
    if (!reading.no_data.empty()) {
        return {"NO DATA", "warn", reading.no_data};
    }
    if (reading.lost_before_recorder > 0) {
        return {"PACKET LOSS", "warn", {}};
    }
    if (reading.live_ready) {
        return {"OK", "ok", {}};
    }
    return {upper(reading.phase_label), "warn", {}};
}

SectionWord recorder_word(const RecorderReading& reading) {
    const std::string note = recorder_note(reading);
    // Packets that wait for the disk are not in the file: a crash would lose them; once the queue
    // is full the recorder drops what comes.
    if (reading.held) {
        return {reading.dropped > 0 ? "DROPPING" : "WAITING FOR DISK", "warn", note};
    }
    if (reading.state == CaptureState::Paused) {
        return {"PAUSED", "recording", note};
    }
    if (reading.state == CaptureState::Capturing) {
        return {"RECORDING", "recording", note};
    }
    return {reading.ready ? "READY" : "NOT READY", reading.ready ? "ready" : "warn", note};
}

}  // namespace zavrin::capture
