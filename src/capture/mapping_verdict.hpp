#pragma once

// The word in the header of the capture screen's mapping quality, its colour and the note beside
// it: one reading of the mapping status, the silence of the LiDAR's streams and the live map's
// delay. A track that is lost or a scene that does not fix the pose outranks a live map that is
// only behind: behind, the map still shows where the sensor was; lost, it shows nothing true.

#include "capture/status_poll_events.hpp"
#include "capture/stream_silence.hpp"
#include "mapping/mapping_status.hpp"

#include <string>

namespace zavrin::capture {

enum class VerdictRole { Ok, Warn, Error, Dim };

struct MappingVerdict {
    std::string word;  // "FAILED", "NOT TRACKING", "DEGRADED", "FALLING BEHIND", "HEALTHY", ...
    VerdictRole role = VerdictRole::Warn;
    std::string note;  // empty: no note

    bool operator==(const MappingVerdict&) const = default;
};

// `behind_text` is the sentence of a live map behind the sensor (mapping_behind_text); empty
// while it keeps up.
MappingVerdict mapping_verdict(const desktop::MappingStatus& status, const MappingWait& wait,
                               const std::string& behind_text);

// "ok", "warn", "error" or "dim": the colour role as the screens name it.
const char* verdict_role_name(VerdictRole role);

// The mapping state in the one short line of the window's status bar ("map tracking", "map not
// tracking · 2.4 s behind", "map falling behind · 13.2 s · 4512 packets left out") and its colour
// role. It follows the verdict's order: a failure, a silent stream and a lost track come before a
// live map that is only behind, so the line never says the map tracks while the mapping quality
// says it does not.
struct MappingSummary {
    std::string text;
    VerdictRole role = VerdictRole::Dim;

    bool operator==(const MappingSummary&) const = default;
};

MappingSummary mapping_summary(const desktop::MappingStatus& status, const MappingWait& wait,
                               const MappingBacklog& backlog);

}  // namespace zavrin::capture
