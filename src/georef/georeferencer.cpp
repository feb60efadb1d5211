/*
 * Pairs receiver fixes with the mapped trajectory, fits the map to the earth from those pairs, and
 * turns them into anchors. add_fix only filters and queues; the rest happens in add_pose and
 * update, which pair, solve and then issue anchors in that order, because anchors are placed with
 * the newest alignment. Fixes move from the waiting queue to the matched list, and anchors pile up
 * until take_anchors empties them. The steps share one status struct, which the text functions at
 * the end read. Pairing needs the time origin set and poses added in time order.
 */
#include "georef/georeferencer.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zavrin::gnss {
namespace {

// Bounds the queue when no poses arrive to pair with; add_fix then drops the oldest fix for each
// new one.
constexpr std::size_t kMaxWaitingFixes = 512;

Eigen::Vector3d apply(const Eigen::Matrix4d& t, const Eigen::Vector3d& p) {
    return t.topLeftCorner<3, 3>() * p + t.topRightCorner<3, 1>();
}

// Holds only for a rotation plus a translation: the rotation block is inverted by transposing it,
// so a pose with scale or shear would give a wrong result.
Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& t) {
    Eigen::Matrix4d inverse = Eigen::Matrix4d::Identity();
    inverse.topLeftCorner<3, 3>() = t.topLeftCorner<3, 3>().transpose();
    inverse.topRightCorner<3, 1>() = -t.topLeftCorner<3, 3>().transpose() * t.topRightCorner<3, 1>();
    return inverse;
}

// Null means that the keyframe is not in this call's list; callers then skip the pair, or the test
// that needed it.
const KeyframeView* keyframe_by_id(std::span<const KeyframeView> keyframes, std::uint64_t id) {
    for (const KeyframeView& k : keyframes) {
        if (k.id == id) return &k;
    }
    return nullptr;
}

// The keyframe nearest in time within the offset; the later one when both are equally near.
const KeyframeView* keyframe_near(std::span<const KeyframeView> keyframes, double time_s,
                                  double max_offset_s) {
    // The binary search needs keyframes sorted by rising time_s. It finds the first one at or
    // after the time, so only that one and its predecessor can be nearest. With keyframes at 1.0
    // and 2.0 s, a time of 1.4 s picks the one at 1.0, provided the offset allows 0.4 s.
    const auto after = std::lower_bound(keyframes.begin(), keyframes.end(), time_s,
                                        [](const KeyframeView& k, double t) { return k.time_s < t; });
    const KeyframeView* best = nullptr;
    double best_offset = 0.0;
    if (after != keyframes.begin()) {
        const KeyframeView& before = *(after - 1);
        const double offset = std::fabs(before.time_s - time_s);
        if (offset <= max_offset_s) {
            best = &before;
            best_offset = offset;
        }
    }
    if (after != keyframes.end()) {
        const double offset = std::fabs(after->time_s - time_s);
        if (offset <= max_offset_s && (best == nullptr || offset <= best_offset)) best = &*after;
    }
    return best;
}

// Text longer than Size - 1 bytes is cut. The arguments pass through C varargs, so their types
// must match the format exactly; callers cast counts to std::size_t for %zu.
template <std::size_t Size, typename... Args>
std::string bounded_format(const char* format, Args... args) {
    char buffer[Size];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

AlignmentParameters alignment_parameters(const GnssConfig& c) {
    return {c.alignment_min_fixes, c.alignment_min_extent_m, c.alignment_max_rms_m,
            c.alignment_outlier_sigmas, c.alignment_iterations};
}

}  // namespace

// An accuracy better than the floor is raised to it, and a worse one stands. With carrier solution
// 1 a reported 0.02 m becomes 0.1 m; with carrier solution 2 only the general 0.01 m minimum
// applies, which keeps the 1/sigma^2 weight finite. The carrier solution outranks the differential
// flag.
double pair_sigma_m(const GnssFix& fix) {
    double floor_m = fix.differential ? 0.5 : 1.5;
    if (fix.carrier_solution == 2) {
        floor_m = 0.0;
    } else if (fix.carrier_solution == 1) {
        floor_m = 0.1;
    }
    return std::max({fix.horizontal_accuracy_m, 0.01, floor_m});
}

Georeferencer::Georeferencer(const GnssConfig& config) : config_(config) {}

// Counters, last fix and accuracy history are updated before the policy check, so they cover
// rejected fixes too. An accepted fix is only queued here; pairing is tried on the next add_pose
// or update.
void Georeferencer::add_fix(const GnssFix& fix, std::uint64_t time_ns) {
    ++status_.fixes_received;
    status_.last_fix = fix;
    status_.has_last_fix = true;
    status_.last_fix_time_ns = time_ns;
    // Codes beyond the receiver's range (a damaged recording) are counted nowhere.
    if (fix.fix_type < status_.fix_type_counts.size()) ++status_.fix_type_counts[fix.fix_type];
    if (fix.carrier_solution < status_.carrier_counts.size()) ++status_.carrier_counts[fix.carrier_solution];
    if (fix.accuracy_valid) {
        auto& history = status_.horizontal_accuracies_m;
        if (history.size() >= kAccuracyHistoryLength) history.erase(history.begin());
        history.push_back(fix.horizontal_accuracy_m);
    }
    const FixRejection verdict = check_fix(fix, config_.fix_policy);
    status_.last_rejection = verdict;
    if (verdict != FixRejection::Accepted) {
        ++status_.fixes_rejected;
        return;
    }
    ++status_.fixes_accepted;
    // The first accepted fix becomes the ENU origin and stays so until reset(). Stored pairs hold
    // coordinates about it, so moving it in between would make them disagree.
    if (!frame_valid_) {
        frame_ = LocalEnuFrame(fix.latitude_deg, fix.longitude_deg, fix.height_m);
        frame_valid_ = true;
        status_.origin_set = true;
        status_.origin_latitude_deg = fix.latitude_deg;
        status_.origin_longitude_deg = fix.longitude_deg;
        status_.origin_height_m = fix.height_m;
    }
    waiting_fixes_.push_back({fix, time_ns});
    while (waiting_fixes_.size() > kMaxWaitingFixes) {
        waiting_fixes_.pop_front();
        ++status_.fixes_dropped;
    }
}

// Interpolates the body pose between the two samples around a time and never extrapolates. Samples
// at 100 ms and 200 ms with a time of 125 ms give x = 0.25.
bool Georeferencer::pose_at(std::uint64_t time_ns, Eigen::Matrix4d& pose) const {
    if (pose_history_.size() < 2 || time_ns < pose_history_.front().time_ns ||
        time_ns > pose_history_.back().time_ns) {
        return false;
    }
    for (std::size_t i = 1; i < pose_history_.size(); ++i) {
        const PoseSample& a = pose_history_[i - 1];
        const PoseSample& b = pose_history_[i];
        if (!(a.time_ns <= time_ns && time_ns <= b.time_ns)) continue;
        // The motion inside so long a gap is unknown, so nothing is interpolated across it. Later
        // poses do not close the gap, and the fix is dropped when its wait runs out.
        if (b.time_ns - a.time_ns > static_cast<std::uint64_t>(config_.max_pose_gap_ns)) return false;
        // Two samples with the same time would divide by zero, so the first of them is used.
        const double x = b.time_ns == a.time_ns ? 0.0
                                                : static_cast<double>(time_ns - a.time_ns) /
                                                      static_cast<double>(b.time_ns - a.time_ns);
        pose = interpolate_rigid_pose(a.pose, b.pose, x);
        return true;
    }
    return false;
}

Eigen::Matrix4d interpolate_rigid_pose(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double x) {
    // Slerp between quaternions keeps the result a rotation, which a plain blend of the two
    // matrices would not.
    const Eigen::Quaterniond qa(Eigen::Matrix3d(a.topLeftCorner<3, 3>()));
    const Eigen::Quaterniond qb(Eigen::Matrix3d(b.topLeftCorner<3, 3>()));
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = qa.slerp(x, qb).normalized().toRotationMatrix();
    pose.topRightCorner<3, 1>() = (1.0 - x) * a.topRightCorner<3, 1>() + x * b.topRightCorner<3, 1>();
    return pose;
}

// Tries to turn one waiting fix into a pair. Wait leaves it queued for a later pose or keyframe,
// while Paired and Consumed both make pair_fixes remove it.
Georeferencer::Pairing Georeferencer::pair_one(const PendingFix& entry, std::uint64_t latest_ns,
                                               std::span<const KeyframeView> keyframes) {
    const auto wait_or_drop = [&] {
        // Doubles are used so that the sum cannot wrap around in unsigned arithmetic. With a wait
        // of 2 s, a fix at 10 s is kept until the newest pose is later than 12 s.
        if (static_cast<double>(entry.time_ns) + static_cast<double>(config_.max_fix_wait_ns) <
            static_cast<double>(latest_ns)) {
            ++status_.fixes_dropped;
            return Pairing::Consumed;
        }
        return Pairing::Wait;
    };
    Eigen::Matrix4d pose;
    if (!pose_at(entry.time_ns, pose)) return wait_or_drop();
    // The fix locates the antenna, not the body, so the lever arm carries the pose out to that
    // point.
    const Eigen::Vector3d antenna = apply(pose, Eigen::Vector3d(config_.lever_arm_body_m.data()));
    const Eigen::Vector3d enu =
        frame_.to_enu(entry.fix.latitude_deg, entry.fix.longitude_deg, entry.fix.height_m);
    // Zero stands for an origin not yet set. This test must come before the subtraction below,
    // which is unsigned and would wrap for a fix older than the origin.
    if (time_origin_ns_ == 0 || entry.time_ns < time_origin_ns_) {
        ++status_.fixes_dropped;
        return Pairing::Consumed;
    }
    const double time_s = static_cast<double>(entry.time_ns - time_origin_ns_) * 1e-9;
    const KeyframeView* keyframe = keyframe_near(keyframes, time_s, config_.max_keyframe_time_offset_s);
    if (keyframe == nullptr) return wait_or_drop();
    // Spacing is measured against the newest pair only, placed with its keyframe's present pose so
    // that both points lie in the same corrected map. A fix that is too close leaves the queue
    // without counting as dropped. When that keyframe is not in the list, the test is passed over.
    if (!matched_fixes_.empty() && config_.min_fix_spacing_m > 0.0) {
        const MatchedFix& newest = matched_fixes_.back();
        if (const KeyframeView* k = keyframe_by_id(keyframes, newest.keyframe_id)) {
            if ((antenna - apply(k->pose, newest.antenna_in_keyframe_m)).norm() < config_.min_fix_spacing_m) {
                return Pairing::Consumed;
            }
        }
    }
    MatchedFix pair;
    pair.keyframe_id = keyframe->id;
    pair.antenna_in_keyframe_m = apply(rigid_inverse(keyframe->pose), antenna);
    pair.enu_m = enu;
    pair.sigma_m = pair_sigma_m(entry.fix);
    pair.time_s = time_s;
    pair.rtk = entry.fix.carrier_solution != 0;
    matched_fixes_.push_back(pair);
    if (static_cast<std::int64_t>(matched_fixes_.size()) > config_.max_stored_fixes) {
        matched_fixes_.erase(matched_fixes_.begin());
    }
    ++pairs_since_solve_;
    status_.pairs_held = matched_fixes_.size();
    return Pairing::Paired;
}

void Georeferencer::pair_fixes(std::span<const KeyframeView> keyframes) {
    if (!frame_valid_ || pose_history_.empty()) return;
    const std::uint64_t latest_ns = pose_history_.back().time_ns;
    for (auto it = waiting_fixes_.begin(); it != waiting_fixes_.end();) {
        if (pair_one(*it, latest_ns, keyframes) == Pairing::Wait) {
            ++it;
        } else {
            it = waiting_fixes_.erase(it);
        }
    }
}

// Rebuilds each map point from the keyframe's present pose. Pairs whose keyframe is not listed are
// left out of this fit but stay stored. The counter is cleared whatever the outcome, so add_pose
// solves again only after fixes_per_solve further pairs.
void Georeferencer::solve(std::span<const KeyframeView> keyframes) {
    pairs_since_solve_ = 0;
    std::vector<AlignmentPair> rows;
    rows.reserve(matched_fixes_.size());
    for (const MatchedFix& m : matched_fixes_) {
        if (const KeyframeView* k = keyframe_by_id(keyframes, m.keyframe_id)) {
            rows.push_back({apply(k->pose, m.antenna_in_keyframe_m), m.enu_m, m.sigma_m, m.time_s});
        }
    }
    status_.result = solve_alignment(rows, alignment_parameters(config_));
}

// Without an aligned result the pairs stay unmarked, so a later successful solve can still turn
// them into anchors.
void Georeferencer::issue_anchors(std::span<const KeyframeView> keyframes) {
    if (!config_.anchor_pose_graph || status_.result.status != AlignmentStatus::Aligned) return;
    const Eigen::Matrix4d enu_to_map = status_.result.inverse_transform();
    for (MatchedFix& m : matched_fixes_) {
        if (m.anchored) continue;
        // Marked before the tests, so each pair gets one attempt: a refused pair, or one whose
        // keyframe is not listed, is not tried again.
        m.anchored = true;
        const KeyframeView* k = keyframe_by_id(keyframes, m.keyframe_id);
        if (k == nullptr) continue;
        const Eigen::Vector3d fix_in_map = apply(enu_to_map, m.enu_m);
        const double residual = (fix_in_map - apply(k->pose, m.antenna_in_keyframe_m)).norm();
        // The limit follows the larger of the pair's sigma and the fit's RMS: 0.02 m and 0.05 m
        // allow a residual of 0.15 m.
        if (residual > 3.0 * std::max(m.sigma_m, status_.result.rms_m)) {
            ++status_.anchors_refused;
            continue;
        }
        // The antenna offset, rotated by the keyframe's pose, is taken off the fix to reach the
        // keyframe origin. A sigma of 0.5 m gives a weight of 4.
        anchors_.push_back({m.keyframe_id,
                            fix_in_map - k->pose.topLeftCorner<3, 3>() * m.antenna_in_keyframe_m,
                            1.0 / (m.sigma_m * m.sigma_m)});
        ++status_.anchors_issued;
    }
}

void Georeferencer::add_pose(std::uint64_t time_ns, const Eigen::Matrix4d& pose,
                             std::span<const KeyframeView> keyframes) {
    pose_history_.push_back({time_ns, pose});
    // A configured length of zero or less empties the history, and pair_fixes then returns at
    // once.
    while (static_cast<std::int64_t>(pose_history_.size()) >
           std::max<std::int64_t>(config_.pose_history_length, 0)) {
        pose_history_.pop_front();
    }
    pair_fixes(keyframes);
    if (static_cast<std::int64_t>(pairs_since_solve_) >= config_.fixes_per_solve) solve(keyframes);
    issue_anchors(keyframes);
}

// Solves however few pairs are new, so it also takes in keyframe poses that changed since the last
// solve.
void Georeferencer::update(std::span<const KeyframeView> keyframes) {
    pair_fixes(keyframes);
    solve(keyframes);
    issue_anchors(keyframes);
}

// The swap leaves the list empty, so each anchor is handed over once.
std::vector<GnssAnchor> Georeferencer::take_anchors() {
    std::vector<GnssAnchor> taken;
    taken.swap(anchors_);
    return taken;
}

// Stored antenna points were computed with the old lever arm, so a changed one voids the pairs,
// the untaken anchors and the result. The ENU origin, pose history and waiting fixes do not depend
// on it and stay.
void Georeferencer::set_config(const GnssConfig& config) {
    const bool same_lever_arm = config.lever_arm_body_m == config_.lever_arm_body_m;
    config_ = config;
    if (same_lever_arm) return;
    matched_fixes_.clear();
    anchors_.clear();
    status_.pairs_held = 0;
    status_.result = GeoreferenceResult{};
    pairs_since_solve_ = 0;
}

// Keeps the configuration. The time origin returns to zero, so set_time_origin must be called
// again before fixes can pair.
void Georeferencer::reset() {
    status_ = GeoreferenceStatus{};
    time_origin_ns_ = 0;
    frame_valid_ = false;
    pose_history_.clear();
    waiting_fixes_.clear();
    matched_fixes_.clear();
    anchors_.clear();
    pairs_since_solve_ = 0;
}

Georeference Georeferencer::alignment() const {
    return {status_.origin_latitude_deg, status_.origin_longitude_deg, status_.origin_height_m,
            status_.result};
}

std::vector<FixTrackRow> Georeferencer::fix_track() const {
    std::vector<FixTrackRow> rows;
    rows.reserve(matched_fixes_.size());
    for (const MatchedFix& m : matched_fixes_) rows.push_back({m.enu_m, m.sigma_m, m.time_s, m.rtk});
    return rows;
}

std::string georeference_progress_text(const GeoreferenceStatus& status) {
    if (status.fixes_received == 0) return "No GNSS fix received";
    // With none accepted, every received fix was rejected, so last_rejection holds an actual
    // reason.
    if (status.fixes_accepted == 0) {
        return "No fix passes the quality policy: " + fix_rejection_text(status.last_rejection);
    }
    const GeoreferenceResult& r = status.result;
    switch (r.status) {
    case AlignmentStatus::InsufficientMovement:
        return "Local ENU origin set; heading needs the sensor to move further";
    case AlignmentStatus::ResidualAbovePolicy:
        return bounded_format<160>(
            "Alignment refused: %.2f m RMS is above the policy \xE2\x80\x94 global constraints withheld",
            r.rms_m);
    case AlignmentStatus::Aligned:
        return bounded_format<128>("Georeferenced, %.3f m RMS over %zu fixes", r.rms_m,
                                   static_cast<std::size_t>(r.inliers));
    case AlignmentStatus::NoFixes:
    case AlignmentStatus::TooFewFixes:
        return bounded_format<128>("Local ENU origin set; %zu of the fixes needed to align",
                                   static_cast<std::size_t>(status.pairs_held));
    }
    return "GNSS state unknown";
}

std::string georeference_summary_text(const GeoreferenceStatus& status) {
    const GeoreferenceResult& r = status.result;
    if (r.status == AlignmentStatus::Aligned) {
        return bounded_format<96>("Georeferenced (RMS %.2f m, %zu fixes)", r.rms_m,
                                  static_cast<std::size_t>(r.inliers));
    }
    // Aligned is handled above, so this wording appears only for a result that is usable without
    // being aligned.
    if (r.approximate_usable()) {
        return bounded_format<96>("Approximate (RMS %.2f m) -- residual above survey policy", r.rms_m);
    }
    return "Not georeferenced: " + alignment_status_text(r.status);
}

}  // namespace zavrin::gnss
