#include "capture/status_poll_events.hpp"

#include "mapping/mapping_status_texts.hpp"
#include "mapping/tracking_health.hpp"

#include <cstdio>

namespace zavrin::capture {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::vector<TimelineMark> status_change_marks(const desktop::MappingStatus& before,
                                              const desktop::MappingStatus& now, PollMemory& memory) {
    std::vector<TimelineMark> marks;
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
