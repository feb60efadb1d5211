#include "capture/status_poll_events.hpp"

#include "mapping/mapping_status_texts.hpp"
#include "mapping/tracking_health.hpp"

#include <algorithm>
#include <cstdio>

namespace zavrin::capture {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "1 packet", "95 packets".
std::string packets_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " packet" : " packets");
}

// Falling behind, leaving packets out and catching up, told as they begin and end.
void backlog_marks(const desktop::MappingStatus& before, const desktop::MappingStatus& now,
                   MappingBacklog& backlog, std::vector<TimelineMark>& marks) {
    if (now.dropped_packets < backlog.dropped_before) {
        backlog = {};  // a reset worker: its backlog went with its queue
    }
    const bool leaving_out = now.dropped_packets > before.dropped_packets;
    if (!backlog.behind) {
        if (now.lag_seconds < kMappingBehindSeconds && !leaving_out) {
            return;
        }
        backlog = {true, now.lag_seconds, before.dropped_packets, false};
        marks.push_back({"warn", "Mapping falls behind: the live map is " + fixed(now.lag_seconds, 1) +
                                     " s behind the sensor and shows where it was then"});
    } else if (now.lag_seconds < kMappingCaughtUpSeconds && !leaving_out) {
        std::string text = "Mapping caught up: the live map follows the sensor again after falling " +
                           fixed(backlog.worst_lag_seconds, 1) + " s behind";
        const std::uint64_t left_out = packets_left_out(now, backlog);
        if (left_out > 0) {
            text += "; it left " + packets_text(left_out) + " out";
        }
        marks.push_back({"track", std::move(text)});
        backlog = {};
        return;
    }
    backlog.worst_lag_seconds = std::max(backlog.worst_lag_seconds, now.lag_seconds);
    if (leaving_out && !backlog.leaving_out_told) {
        backlog.leaving_out_told = true;
        marks.push_back({"warn",
                         "Mapping cannot keep up: it leaves packets out of the live map only, to hold "
                         "its delay (" +
                             packets_text(packets_left_out(now, backlog)) + " so far)"});
    }
}

}  // namespace

std::uint64_t packets_left_out(const desktop::MappingStatus& status, const MappingBacklog& backlog) {
    return status.dropped_packets > backlog.dropped_before ? status.dropped_packets - backlog.dropped_before
                                                           : 0;
}

std::string mapping_behind_text(const desktop::MappingStatus& status, const MappingBacklog& backlog,
                                std::uint64_t file_lacks) {
    if (!backlog.behind) {
        return {};
    }
    std::string text =
        "The live map is " + fixed(status.lag_seconds, 1) +
        " s behind the sensor: the mapper cannot keep up with the data, so the map shows where "
        "the sensor was then.";
    const std::uint64_t left_out = packets_left_out(status, backlog);
    if (left_out > 0) {
        text += " It has left " + packets_text(left_out) + " out to hold the delay";
        text += file_lacks == 0
                    ? std::string("; only the live map misses ") + (left_out == 1 ? "it." : "them.")
                    : std::string("; the session file holds ") + (left_out == 1 ? "it" : "them") +
                          ", but lacks " + std::to_string(file_lacks) + " datagrams the device sent.";
    } else if (file_lacks > 0) {
        text += " The session file lacks " + std::to_string(file_lacks) + " datagrams the device sent.";
    }
    return text;
}

std::vector<TimelineMark> status_change_marks(const desktop::MappingStatus& before,
                                              const desktop::MappingStatus& now, PollMemory& memory) {
    std::vector<TimelineMark> marks;
    backlog_marks(before, now, memory.backlog, marks);
    if (now.loops_closed > before.loops_closed) {
        marks.push_back({"loop", "Loop closed (" + std::to_string(now.loops_closed) + " total, " +
                                     std::to_string(now.keyframes) +
                                     " keyframes) — trajectory and map corrected"});
    }
    if (now.tracking_losses > before.tracking_losses) {
        marks.push_back(
            {"warn", "Tracking lost — scanning continues on the IMU; this stretch is not mapped"});
    }
    if (now.relocalisations > before.relocalisations) {
        marks.push_back({"track", "Tracking recovered: relocalised against the map after " +
                                      fixed(now.recovery_imu_seconds, 1) + " s on the IMU"});
    }
    if (now.map_segments > before.map_segments) {
        marks.push_back({"warn", "Mapping resumed as map segment " + std::to_string(now.map_segments + 1) +
                                     " after " + fixed(now.recovery_imu_seconds, 1) +
                                     " s on the IMU — walk back through this stretch to join the segments"});
    }
    const bool was_weak = desktop::geometry_degenerate(before);
    const bool weak = desktop::geometry_degenerate(now);
    if (weak != was_weak) {
        marks.push_back(weak ? TimelineMark{"warn",
                                            "Geometry weakly constrained — the map will drift along "
                                            "the unconstrained direction"}
                             : TimelineMark{"track", "Geometry constrains the pose again"});
    }
    if (now.tracking && !before.tracking) {
        marks.push_back({"track", now.start_mode == slam::StartMode::MovingWindow
                                      ? "Mapping: no stationary window found, tracking started from a "
                                        "moving IMU window (orientation only)"
                                      : "Mapping: stationary IMU init passed, tracking started"});
    }
    const auto level = static_cast<std::uint8_t>(now.scan_quality);
    if (level != memory.scan_quality) {
        memory.scan_quality = level;
        std::string text = std::string("Scan quality: ") + desktop::tracking_health_name(level);
        if (!now.scan_quality_advice.empty()) {
            text += " -- " + now.scan_quality_advice;
        }
        marks.push_back({level == 0 ? "track" : "warn", std::move(text)});
    }
    if (now.preview_fidelity_step != memory.preview_fidelity_step) {
        const bool finer = now.preview_fidelity_step < memory.preview_fidelity_step;
        memory.preview_fidelity_step = now.preview_fidelity_step;
        marks.push_back({finer ? "track" : "warn",
                         "Live preview fidelity step " + std::to_string(now.preview_fidelity_step) +
                             " (voxel " + fixed(now.preview_voxel_m, 3) + " m) -- recording unaffected"});
    }
    return marks;
}

}  // namespace zavrin::capture
