#include "capture/mapping_verdict.hpp"

#include "mapping/mapping_status_texts.hpp"

#include <cctype>

namespace zavrin::capture {
namespace {

constexpr const char* kWeakGeometryNote =
    "Geometry is weakly constrained along one direction: expect drift along it until the scene opens up.";

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string verdict_word(const desktop::MappingStatus& status, const MappingWait& wait, bool behind) {
    if (!wait.doing.empty()) {
        // What the mapper does while a stream is silent, never a health that the figures from
        // before the silence would give.
        return upper(wait.doing);
    }
    if (!status.tracking || status.track_lost) {
        return "NOT TRACKING";
    }
    if (desktop::geometry_degenerate(status) || status.scan_quality != desktop::TrackingHealth::Good) {
        return "DEGRADED";
    }
    if (behind) {
        return "FALLING BEHIND";  // the figures are seconds old and some scans may be missing
    }
    if (status.scans_accepted == 0) {
        // The filter may track on the IMU alone while no scan reaches the map.
        return "NO SCANS MAPPED";
    }
    return "HEALTHY";
}

std::string verdict_note(const desktop::MappingStatus& status, const MappingWait& wait,
                         const std::string& behind_text) {
    if (!wait.doing.empty()) {
        return wait.reason;
    }
    if (desktop::geometry_degenerate(status)) {
        return kWeakGeometryNote;
    }
    return behind_text;
}

}  // namespace

MappingVerdict mapping_verdict(const desktop::MappingStatus& status, const MappingWait& wait,
                               const std::string& behind_text) {
    if (status.failed) {
        return {"FAILED", VerdictRole::Error, status.failure_reason};
    }
    std::string word = verdict_word(status, wait, !behind_text.empty());
    const VerdictRole role = word == "HEALTHY" ? VerdictRole::Ok : VerdictRole::Warn;
    return {std::move(word), role, verdict_note(status, wait, behind_text)};
}

const char* verdict_role_name(VerdictRole role) {
    switch (role) {
    case VerdictRole::Ok:
        return "ok";
    case VerdictRole::Error:
        return "error";
    case VerdictRole::Warn:
        break;
    }
    return "warn";
}

}  // namespace zavrin::capture
