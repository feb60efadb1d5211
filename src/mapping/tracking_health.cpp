/*
 * Turns each scan's fit figures into a health level with advice and evidence for the user.
 * observe() first deals with lost tracking, a new segment and disagreement with the IMU, and
 * leaves other scans to verdict(), which looks for weak or thin geometry. Only when that finds
 * nothing does clearIfSettled() add the scan to the history and, after enough such scans, return
 * the level to Good.
 */
#include "mapping/tracking_health.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    // A text too long for the buffer is cut off and still terminated.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Works on a copy, as nth_element reorders its input. An even count gives the upper of the middle
// two: 10, 20, 30, 40 give 30. The 0 for an empty history is what verdict() takes as no median.
std::uint64_t median_of(const std::deque<std::uint64_t>& history) {
    if (history.empty()) {
        return 0;
    }
    std::vector<std::uint64_t> copy(history.begin(), history.end());
    const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
    std::nth_element(copy.begin(), middle, copy.end());
    return *middle;
}

constexpr const char* kLostAdvice =
    "Tracking lost: the scan continues on the IMU and this stretch is marked. Keep moving steadily with "
    "trunks, ground or walls in view; mapping resumes by itself.";
constexpr const char* kUnreliableAdvice =
    "Go back a few steps to where the scan was good. The geometry here does not fix where the sensor is, so "
    "the map is drifting even though the scans look like they fit.";
constexpr const char* kAgainstImuAdvice =
    "Stop and go back to where the scan was good. The IMU says the sensor is still but the map keeps "
    "moving: the scans are fitting copies of the map itself, so the map is drifting.";
constexpr const char* kThinAdvice =
    "Slow down and keep a wall, floor or corner in view. The sensor is seeing much less structure than it "
    "was.";

}  // namespace

const char* tracking_health_name(std::uint8_t health) {
    switch (health) {
    case 0:
        return "good";
    case 1:
        return "thin";
    case 2:
        return "unreliable";
    case 3:
        return "coasting";
    default:
        return "unknown";
    }
}

// Keeps the newest flags up to the limit and returns how many of them are set. With a limit of 3,
// pushing true, false, true, false drops the first and returns 1.
std::uint64_t FlagWindow::push(bool flag, std::uint64_t limit) {
    flags.push_back(flag);
    while (flags.size() > limit) {
        flags.pop_front();
    }
    return static_cast<std::uint64_t>(std::count(flags.begin(), flags.end(), true));
}

// The tests run from the gravest case down, and the first that applies ends the call. The early
// returns leave the history and flag windows alone, so such scans do not distort later
// comparisons.
void TrackingHealthMonitor::observe(const ScanQualityInput& input) {
    const std::string c = std::to_string(input.correspondences);
    if (!input.accepted) {
        scans_since_level = 0;
        level = TrackingHealth::Coasting;
        advice = kLostAdvice;
        evidence = "IMU only for " + fixed(input.imu_only_seconds, 1) + " s; last scan " + c +
                   " correspondences on " + std::to_string(input.surfaces) + " surfaces";
        return;
    }
    if (input.new_segment) {
        scans_since_level = 0;
        // Stays at Coasting although scans fit again, until clear_after scans in a row have given
        // no finding.
        level = TrackingHealth::Coasting;
        advice =
            "Mapping resumed as a new segment after " + fixed(input.imu_only_seconds, 1) +
            " s on the IMU. The marked stretch is not in the map: walk back through it before stopping so "
            "the segments join.";
        evidence = "new map segment; " + c + " correspondences";
        return;
    }
    if (input.speed_against_imu > 0.0) {
        // A finding of its own that the fit cannot show: the residuals stay small while the
        // estimate runs away.
        scans_since_level = 0;
        // Raises the level to at least Unreliable without lowering one that is already worse.
        level = std::max(level, TrackingHealth::Unreliable);
        advice = kAgainstImuAdvice;
        evidence = "odometry " + fixed(input.speed_against_imu, 1) +
                   " m/s off the IMU, which read still for " + fixed(input.quiet_imu_seconds, 1) + " s";
        return;
    }
    if (!verdict(input)) {
        clearIfSettled(input.correspondences);
    }
}

// Returns true if the scan gives a finding. Such a scan stays out of the history; otherwise a long
// thin stretch would pull the median down until it passed for normal.
bool TrackingHealthMonitor::verdict(const ScanQualityInput& input) {
    if (input.scan_voxel_size != history_voxel_size) {
        // Scans thinned more coarsely (mapping behind) or less (caught up) hold fewer or more
        // correspondences for the same scene: the median of the others says nothing of them.
        history.clear();
        history_voxel_size = input.scan_voxel_size;
    }
    median = median_of(history);
    // 300 correspondences against a median of 600 give 0.5. Without a median the ratio is 1, and
    // the surface count decides below whether the scan is sparse.
    ratio = median != 0 ? static_cast<double>(input.correspondences) / static_cast<double>(median) : 1.0;
    const bool low = low_observability > input.observability;
    // Pushed for each scan that gets this far, with or without a finding, so the count covers
    // consecutive verdicts.
    low_observability_count = low_observability_flags.push(low, low_observability_window);
    // Fewer rows than the scene gave are thin only when they no longer hold the position along
    // every direction: a view turned to a part of the room with less in it still fixes it.
    const bool sparse = median != 0 ? thin_ratio > ratio : input.surfaces < minimum_surfaces;
    const bool thin = sparse && low;
    const std::uint64_t thin_scans = thin_flags.push(thin, thin_window_size);
    // Weak geometry needs no history: a scan's constraint is a share of its own rows, so a
    // corridor reads unreliable from its first seconds. Thin compares with the history.
    const bool history_known = history.size() >= std::min(history_capacity, minimum_history);
    TrackingHealth finding;
    // The current scan must be weak as well, so earlier flags in the window raise no finding once
    // the geometry has recovered.
    if (low_observability_count >= unreliable_count && input.observability < low_observability) {
        finding = TrackingHealth::Unreliable;
    } else if (history_known && thin && thin_scans >= thin_count) {
        finding = TrackingHealth::Thin;
    } else {
        return false;
    }
    // A finding can raise the level but not lower it; that is left to clearIfSettled().
    if (static_cast<std::uint8_t>(finding) > static_cast<std::uint8_t>(level)) {
        level = finding;
    }
    scans_since_level = 0;
    advice = level == TrackingHealth::Unreliable ? kUnreliableAdvice : kThinAdvice;
    std::string was;
    if (median != 0) {
        was = " (was " + std::to_string(median) + ", " + fixed(ratio * 100.0, 0) + "%)";
    }
    std::string below;
    if (low_observability_count != 0) {
        below = " (below " + fixed(low_observability, 2) + " on " + std::to_string(low_observability_count) +
                " of the last " + std::to_string(low_observability_flags.flags.size()) + " scans)";
    }
    evidence = std::to_string(input.correspondences) + " correspondences" + was + ", " +
               std::to_string(input.surfaces) + " surfaces, observability " + fixed(input.observability, 2) +
               below;
    return true;
}

// Called only for scans without a finding. Each one feeds the history, but a raised level is held
// until clear_after of them have come in a row: were that 10, nine would keep the level and the
// tenth would clear it. This stops the advice from flickering at the edge of a threshold.
void TrackingHealthMonitor::clearIfSettled(std::uint64_t correspondences) {
    history.push_back(correspondences);
    while (history.size() > history_capacity) {
        history.pop_front();
    }
    ++scans_since_level;
    if (level != TrackingHealth::Good && scans_since_level < clear_after) {
        return;
    }
    level = TrackingHealth::Good;
    advice.clear();
    evidence.clear();
}

}  // namespace zavrin::desktop
