/*
 * Turns a status snapshot into the short texts and yes/no flags that screens show. Each function
 * reads only the snapshot it is given and keeps nothing between calls, so they can be called in
 * any order. Where several messages could apply, the order of the tests decides which one is
 * shown.
 */
#include "mapping/mapping_status_texts.hpp"

#include "platform/text_numbers.hpp"

namespace zavrin::desktop {

std::string loop_status_text(const MappingStatus& status) {
    const std::string keyframes = std::to_string(status.keyframes) + " keyframes";
    // One closed loop is enough to hide the unverified revisits from the text.
    if (status.loops_closed > 0) {
        const std::string closed = std::to_string(status.loops_closed) + " closed / " + keyframes;
        // A sigma of zero, the field's default, leaves the accuracy out: "3 closed / 40
        // keyframes".
        if (status.loop_sigma_m > 0.0) {
            return closed + ", graph places the last one to +-" +
                   platform::format_fixed(status.loop_sigma_m, 3) + " m";
        }
        return closed;
    }
    if (status.revisits_unverified > 0) {
        return std::to_string(status.revisits_seen) + " revisits seen, none verified (best fit " +
               platform::format_fixed(status.best_revisit_fit_m, 2) + " m) / " + keyframes;
    }
    return "no revisit yet / " + keyframes;
}

std::string accumulated_points_warning(const MappingStatus& status) {
    // Tested before the budget, so dropped points are reported even when the budget is zero.
    if (status.points_dropped > 0) {
        return "Map point budget full: " + std::to_string(status.points_dropped) +
               " points dropped since -- the export will be sparse from here on";
    }
    const std::uint64_t budget = status.point_budget;
    const std::uint64_t used = status.points_used;
    // Integer form of the 90 % test: with a budget of 1000, 899 used gives 8990 < 9000 and no
    // text, while 900 gives the warning. The zero test also protects the division below.
    if (budget == 0 || used * 10 < budget * 9) return {};
    // The cast cuts the fraction off, so 999 of 1000 reads 99%, not 100%.
    const auto percent =
        static_cast<std::uint64_t>(static_cast<double>(used) * 100.0 / static_cast<double>(budget));
    return "Map point budget " + std::to_string(percent) + "% full (" + std::to_string(used) + " of " +
           std::to_string(budget) + ")";
}

std::string degenerate_scans_text(const MappingStatus& status) {
    if (status.degenerate_scans == 0) return "0 scans not mapped";
    return std::to_string(status.degenerate_scans) + " scans not mapped: geometry did not constrain position";
}

bool geometry_degenerate(const MappingStatus& status) {
    return status.tracking && status.observability < weak_geometry_constraint;
}

bool mapping_catching_up(const MappingStatus& status) {
    // One waiting packet is enough; the lag in seconds plays no part.
    return status.queued_packets > 0;
}

std::string scan_quality_name(const MappingStatus& status) {
    return tracking_health_name(static_cast<std::uint8_t>(status.scan_quality));
}

bool scan_quality_actionable(const MappingStatus& status) {
    // Any level other than Good counts, including one added to the enum later.
    return status.scan_quality != TrackingHealth::Good;
}

}  // namespace zavrin::desktop
