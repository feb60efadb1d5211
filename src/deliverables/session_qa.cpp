/*
 * Condenses a snapshot of the mapping worker into the plain figures that the quality report
 * prints. The counters, length and duration are copied first, then the GNSS figures if any fix
 * arrived, and last the alignment and the lever-arm check. Those last two stand behind early
 * returns, so a session that lacks them keeps the defaults in their fields. The result is built up
 * in one local value, and nothing is kept between calls.
 */
#include "deliverables/session_qa.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

TrajectoryStats trajectory_stats(std::span<const Eigen::Matrix4d> poses, std::span<const double> times,
                                 std::uint64_t keyframes) {
    TrajectoryStats stats;
    stats.keyframes = keyframes;
    // Sums the straight 3D steps between neighbouring positions, so height changes count too:
    // steps of 3 m and 4 m give 7 m. Starting at 1 leaves an empty or single-pose trajectory at
    // length 0.
    for (std::size_t i = 1; i < poses.size(); ++i) {
        stats.length_m += (poses[i].topRightCorner<3, 1>() - poses[i - 1].topRightCorner<3, 1>()).norm();
    }
    if (times.size() >= 2) stats.duration_s = times.back() - times.front();
    return stats;
}

std::pair<double, double> accuracy_percentiles(std::span<const double> values) {
    // Has to come before size() - 1 below, which would wrap around for an unsigned zero.
    if (values.empty()) return {0.0, 0.0};
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const double last = static_cast<double>(sorted.size() - 1);
    // Ten values give last = 9, so p50 is index floor(4.5) = 4 and p90 is index floor(8.1) = 8.
    return {sorted[static_cast<std::size_t>(std::floor(last * 0.5))],
            sorted[static_cast<std::size_t>(std::floor(last * 0.9))]};
}

SessionQaData collect_session_qa(const MappingStatus& status, std::span<const TimedPose> trajectory,
                                 const gnss::Georeference& alignment,
                                 std::span<const gnss::FixTrackRow> fix_track,
                                 const std::array<double, 3>& lever_arm_m) {
    std::vector<Eigen::Matrix4d> poses;
    std::vector<double> times;
    for (const TimedPose& p : trajectory) {
        poses.push_back(p.pose);
        times.push_back(p.time);
    }
    SessionQaData qa;
    const TrajectoryStats stats = trajectory_stats(poses, times, status.keyframes);
    qa.length_m = stats.length_m;
    qa.duration_s = stats.duration_s;
    qa.keyframes = stats.keyframes;
    qa.revisits_found = status.revisits_seen;
    qa.loops_verified = status.loops_closed;
    qa.revisits_rejected = status.revisits_unverified;
    qa.scans_not_mapped = status.degenerate_scans;
    qa.scans_against_imu = status.scans_against_imu;
    qa.largest_speed_against_imu_mps = status.largest_speed_against_imu;

    const gnss::GeoreferenceStatus& g = status.georeference;
    if (g.fixes_received > 0) {
        qa.gnss_present = true;
        qa.fix_type_epochs = g.fix_type_counts;
        qa.carrier_epochs = g.carrier_counts;
        qa.fixes_seen = g.fixes_received;
        qa.fixes_accepted = g.fixes_accepted;
        qa.fixes_unmatched = g.fixes_dropped;
        std::tie(qa.h_acc_p50_m, qa.h_acc_p90_m) = accuracy_percentiles(g.horizontal_accuracies_m);
        qa.georeference_status_text = gnss::alignment_status_text(g.result.status);
        qa.georeference_approximate = g.result.approximate_usable();
        // The worker's own result is kept so that an unaligned session still has an RMS for the
        // approximate outcome; an Aligned alignment replaces it below.
        qa.georeference = g.result;
    }
    if (alignment.result.status != gnss::AlignmentStatus::Aligned) return qa;
    qa.georeferenced = true;
    qa.georeference = alignment.result;
    if (fix_track.empty()) return qa;

    std::vector<gnss::TrajectorySample> samples;
    for (const TimedPose& p : trajectory) samples.push_back({p.time, p.pose});
    std::vector<gnss::CheckFixRow> fixes;
    for (const gnss::FixTrackRow& row : fix_track)
        fixes.push_back({row.time_s, row.enu_m, row.sigma_m, row.rtk, true});
    const gnss::LeverArmCheck check =
        gnss::check_lever_arm(samples, fixes, alignment.result, Eigen::Vector3d(lever_arm_m.data()),
                              gnss::LeverArmCheckLimits{0.05, 20.0, 60.0});
    if (check.status == gnss::LeverArmCheckStatus::NotSolved) return qa;
    qa.lever_arm_present = true;
    // The report compares this number with 2 to decide whether it prints the arms, so the
    // enumerator values matter.
    qa.lever_arm_status = static_cast<std::uint8_t>(check.status);
    qa.lever_arm_message = check.text;
    qa.static_stretches = check.stretches;
    qa.rtk_only = check.rtk_only;
    qa.heading_spread_deg = check.heading_span_deg;
    qa.configured_arm = lever_arm_m;
    qa.estimated_arm = {check.estimated_lever_arm_m.x(), check.estimated_lever_arm_m.y()};
    qa.estimated_arm_sigma = {check.estimated_sigma_m.x(), check.estimated_sigma_m.y()};
    qa.implied_error_m = check.horizontal_error_m;
    return qa;
}

}  // namespace zavrin::desktop
