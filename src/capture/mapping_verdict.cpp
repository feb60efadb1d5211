#include "capture/mapping_verdict.hpp"

#include "mapping/mapping_status_texts.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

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

// One decimal as the screens write numbers: the nearest, and of two as near the larger, so a lag
// of 12.25 s reads 12.3 wherever it is shown.
std::string one_decimal(double value) {
    double tenths = std::floor(value * 10.0);
    double rest = std::fma(value, 10.0, -tenths);  // exact but for one rounding
    if (rest < 0.0) {
        tenths -= 1.0;
        rest += 1.0;
    }
    if (rest >= 0.5) {
        tenths += 1.0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
    return text;
}

// " · 2.4 s behind" from a lag of 0.3 s on; nothing below.
std::string lag_suffix(double lag_seconds) {
    return lag_seconds >= 0.3 ? " · " + one_decimal(lag_seconds) + " s behind" : std::string();
}

}  // namespace

MappingSummary mapping_summary(const desktop::MappingStatus& status, const MappingWait& wait,
                               const MappingBacklog& backlog) {
    const std::string lag = lag_suffix(status.lag_seconds);
    if (status.failed) {
        return {"map failed" + lag, VerdictRole::Error};
    }
    if (!wait.doing.empty()) {
        return {"map " + wait.doing + lag, VerdictRole::Warn};
    }
    if (!status.tracking || status.track_lost) {
        // A track lost is a warning; one not found yet is the plain state before tracking.
        return {"map not tracking" + lag, status.tracking ? VerdictRole::Warn : VerdictRole::Dim};
    }
    if (backlog.behind) {
        std::string text = "map falling behind · " + one_decimal(std::max(0.0, status.lag_seconds)) + " s";
        const std::uint64_t left_out = packets_left_out(status, backlog);
        if (left_out > 0) {
            text += " · " + std::to_string(left_out) + (left_out == 1 ? " packet" : " packets") + " left out";
        }
        return {std::move(text), VerdictRole::Warn};
    }
    return {"map tracking" + lag, VerdictRole::Ok};
}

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
    case VerdictRole::Dim:
        return "dim";
    case VerdictRole::Warn:
        break;
    }
    return "warn";
}

}  // namespace zavrin::capture
