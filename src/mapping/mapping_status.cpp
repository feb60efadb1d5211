/*
 * Decides whether two status snapshots differ in the fields chosen for comparison. The operator
 * goes through them group by group and returns at the first difference, so the last group gives
 * the answer when all earlier ones match. Floating-point fields of the status go through differs,
 * the nested georeference status through its own helper. A field added to the status has no effect
 * here until it is named in one of the groups.
 */
#include "mapping/mapping_status.hpp"

#include <cmath>
#include <tuple>

namespace zavrin::desktop {
namespace {

// Doubles differ also when either is not a number.
bool differs(double a, double b) {
    // There is no tolerance, so the smallest change counts. A snapshot with NaN in a field
    // compared this way differs even from its own copy.
    return std::isnan(a) || std::isnan(b) || a != b;
}

bool georeference_differs(const GeoreferenceStatus& a, const GeoreferenceStatus& b) {
    // The counters and flags are compared first; the result is compared with its own type's
    // equality, and only when they all match.
    return std::tie(a.fixes_received, a.fixes_accepted, a.fixes_rejected, a.fixes_dropped, a.pairs_held,
                    a.anchors_issued, a.anchors_refused, a.last_rejection, a.origin_set) !=
               std::tie(b.fixes_received, b.fixes_accepted, b.fixes_rejected, b.fixes_dropped, b.pairs_held,
                        b.anchors_issued, b.anchors_refused, b.last_rejection, b.origin_set) ||
           !(a.result == b.result);
}

}  // namespace

bool MappingStatus::operator!=(const MappingStatus& o) const {
    // The tuples hold references, so no string is copied. Both lists must name the fields in the
    // same order, since elements are matched by place.
    if (std::tie(tracking_state, start_mode, tracking, track_lost, status_text, failed, failure_reason,
                 rebuilding_viewport) != std::tie(o.tracking_state, o.start_mode, o.tracking, o.track_lost,
                                                  o.status_text, o.failed, o.failure_reason,
                                                  o.rebuilding_viewport)) {
        return true;
    }
    if (differs(last_loop_update_ms, o.last_loop_update_ms) ||
        differs(last_viewport_rebuild_ms, o.last_viewport_rebuild_ms)) {
        return true;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (differs(position[i], o.position[i])) {
            return true;
        }
    }
    // Many of these counters share a type, so swapping two names on one side would still compile
    // and would compare unrelated figures.
    if (std::tie(scans_accepted, scans_rejected, map_points, degenerate_scans, points_received,
                 imu_samples_received, queued_packets, dropped_packets, has_recorded_odometry, loops_closed,
                 keyframes, revisits_seen, revisits_unverified) !=
        std::tie(o.scans_accepted, o.scans_rejected, o.map_points, o.degenerate_scans, o.points_received,
                 o.imu_samples_received, o.queued_packets, o.dropped_packets, o.has_recorded_odometry,
                 o.loops_closed, o.keyframes, o.revisits_seen, o.revisits_unverified)) {
        return true;
    }
    if (differs(best_revisit_fit_m, o.best_revisit_fit_m) || differs(loop_sigma_m, o.loop_sigma_m) ||
        scan_quality != o.scan_quality || scan_quality_advice != o.scan_quality_advice) {
        return true;
    }
    // The two scan times here are integers, so they are compared exactly and need no NaN handling.
    if (differs(observability, o.observability) || last_correspondences != o.last_correspondences ||
        differs(last_residual, o.last_residual) || last_iterations != o.last_iterations ||
        last_published_scan_time != o.last_published_scan_time || session_origin != o.session_origin) {
        return true;
    }
    if (georeference_differs(georeference, o.georeference)) {
        return true;
    }
    return gnss_time_from_utc != o.gnss_time_from_utc || differs(gnss_latency_ms, o.gnss_latency_ms) ||
           gnss_fix_seen != o.gnss_fix_seen || clock_refused_packets != o.clock_refused_packets ||
           clock_refusal_text != o.clock_refusal_text;
}

}  // namespace zavrin::desktop
