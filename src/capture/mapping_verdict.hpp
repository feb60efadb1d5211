#pragma once

// The word in the header of the capture screen's mapping quality, its colour and the note beside
// it: one reading of the mapping status, the silence of the LiDAR's streams and the live map's
// delay. A track that is lost or a scene that does not fix the pose outranks a live map that is
// only behind: behind, the map still shows where the sensor was; lost, it shows nothing true.

#include "capture/stream_silence.hpp"
#include "mapping/mapping_status.hpp"

#include <string>

namespace zavrin::capture {

enum class VerdictRole { Ok, Warn, Error };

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

// "ok", "warn" or "error": the colour role as the screens name it.
const char* verdict_role_name(VerdictRole role);

}  // namespace zavrin::capture
