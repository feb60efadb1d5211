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

std::string recorder_note(const RecorderReading& reading) {
    if (reading.dropped > 0) {
        return "The recorder has dropped " + std::to_string(reading.dropped) +
               (reading.dropped == 1 ? " packet" : " packets") +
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
