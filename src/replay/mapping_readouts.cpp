/*
 * Formats two status texts of a replay, the mapped position and the map's tie to GNSS, in fixed
 * buffers where snprintf cuts off text that is too long.
 */
#include "replay/mapping_readouts.hpp"

#include <cstdio>
#include <numbers>

namespace zavrin::replay {

std::string mapping_position_text(bool tracking, const std::array<double, 3>& position) {
    if (!tracking) return "\u2014";
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.2f, %.2f, %.2f m", position[0], position[1], position[2]);
    return buffer;
}

std::string georeference_text(const gnss::GeoreferenceStatus& status) {
    // Comes first so that a replay without fixes does not read "0 of 0 fixes accepted".
    if (status.fixes_received == 0) return "no GNSS fixes replayed";
    const std::string summary = gnss::georeference_summary_text(status);
    const auto& result = status.result;
    char buffer[256];
    if (result.status == gnss::AlignmentStatus::Aligned) {
        // The text starts with a separator because it is appended to the summary. The yaw is
        // turned from radians to degrees: 0.5 prints as 28.6.
        std::snprintf(
            buffer, sizeof buffer,
            " \u00b7 %.2f m horiz / %.2f m vert RMS \u00b7 %llu fixes \u00b7 %.1f\u00b0 map \u2192 ENU%s",
            result.rms_horizontal_m, result.rms_vertical_m, static_cast<unsigned long long>(result.inliers),
            result.yaw_rad * 180.0 / std::numbers::pi, status.anchors_issued != 0 ? " \u00b7 anchored" : "");
    } else {
        std::snprintf(buffer, sizeof buffer, " \u00b7 %llu of %llu fixes accepted",
                      static_cast<unsigned long long>(status.fixes_accepted),
                      static_cast<unsigned long long>(status.fixes_received));
    }
    return summary + buffer;
}

}  // namespace zavrin::replay
