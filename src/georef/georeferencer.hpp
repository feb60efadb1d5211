#pragma once

// Ties the LiDAR-inertial map to the earth while mapping: receiver fixes are checked against the
// fix policy, paired with the trajectory (antenna position at the fix time, hung on the nearest
// pose-graph keyframe), the map-to-ENU alignment is re-solved every few pairs and, once aligned,
// pairs become position anchors for the pose graph. Pairs are kept relative to keyframes, so
// loop-closure corrections carry over to the alignment. No lock of its own: the mapping worker
// calls it with its feed lock held.

#include "domain/gnss_fix.hpp"
#include "georef/map_alignment.hpp"
#include "gnss/fix_acceptance.hpp"
#include "gnss/gnss_config.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace zavrin::gnss {

// A pose-graph keyframe as the georeferencer reads it.
struct KeyframeView {
    std::uint64_t id = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // map from body, after corrections
    double time_s = 0.0;                                 // since the mapping time origin
};

// The most recent horizontal accuracies kept for the status read-outs; older values fall off so
// the status stays the same size however long a capture runs.
inline constexpr std::size_t kAccuracyHistoryLength = 4096;

struct GeoreferenceStatus {
    std::uint64_t fixes_received = 0;
    std::uint64_t fixes_accepted = 0;
    std::uint64_t fixes_rejected = 0;
    std::uint64_t fixes_dropped = 0;
    std::uint64_t pairs_held = 0;
    std::uint64_t anchors_issued = 0;
    std::uint64_t anchors_refused = 0;
    FixRejection last_rejection = FixRejection::Accepted;
    GnssFix last_fix;
    bool has_last_fix = false;
    std::uint64_t last_fix_time_ns = 0;
    std::array<std::uint64_t, 6> fix_type_counts{};
    std::array<std::uint64_t, 3> carrier_counts{};
    std::vector<double> horizontal_accuracies_m;  // at most kAccuracyHistoryLength, oldest first
    bool origin_set = false;
    double origin_latitude_deg = 0.0;
    double origin_longitude_deg = 0.0;
    double origin_height_m = 0.0;
    GeoreferenceResult result;
};

struct GnssAnchor {
    std::uint64_t keyframe_id = 0;
    Eigen::Vector3d position_m = Eigen::Vector3d::Zero();  // the keyframe origin in the map frame
    double weight = 0.0;                                   // 1/sigma^2, per square metre
};

struct FixTrackRow {
    Eigen::Vector3d enu_m = Eigen::Vector3d::Zero();
    double sigma_m = 0.0;
    double time_s = 0.0;
    bool rtk = false;
};

struct MatchedFix {
    std::uint64_t keyframe_id = 0;
    Eigen::Vector3d antenna_in_keyframe_m = Eigen::Vector3d::Zero();
    Eigen::Vector3d enu_m = Eigen::Vector3d::Zero();
    double sigma_m = 0.0;
    double time_s = 0.0;
    bool anchored = false;
    bool rtk = false;
};

class Georeferencer {
public:
    explicit Georeferencer(const GnssConfig& config);

    void add_fix(const GnssFix& fix, std::uint64_t time_ns);
    void add_pose(std::uint64_t time_ns, const Eigen::Matrix4d& pose,
                  std::span<const KeyframeView> keyframes);
    void update(std::span<const KeyframeView> keyframes);
    std::vector<GnssAnchor> take_anchors();
    void set_config(const GnssConfig& config);
    void reset();
    void set_time_origin(std::uint64_t origin_ns) { time_origin_ns_ = origin_ns; }

    Georeference alignment() const;
    std::vector<FixTrackRow> fix_track() const;
    const GeoreferenceStatus& status() const { return status_; }
    const GnssConfig& config() const { return config_; }

private:
    struct PendingFix {
        GnssFix fix;
        std::uint64_t time_ns = 0;
    };
    struct PoseSample {
        std::uint64_t time_ns = 0;
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    };
    enum class Pairing { Paired, Wait, Consumed };

    bool pose_at(std::uint64_t time_ns, Eigen::Matrix4d& pose) const;
    void pair_fixes(std::span<const KeyframeView> keyframes);
    Pairing pair_one(const PendingFix& entry, std::uint64_t latest_ns,
                     std::span<const KeyframeView> keyframes);
    void solve(std::span<const KeyframeView> keyframes);
    void issue_anchors(std::span<const KeyframeView> keyframes);

    GnssConfig config_;
    GeoreferenceStatus status_;
    std::uint64_t time_origin_ns_ = 0;
    LocalEnuFrame frame_{0.0, 0.0, 0.0};
    bool frame_valid_ = false;
    std::deque<PoseSample> pose_history_;
    std::deque<PendingFix> waiting_fixes_;
    std::vector<MatchedFix> matched_fixes_;
    std::vector<GnssAnchor> anchors_;
    std::uint64_t pairs_since_solve_ = 0;
};

// The sigma a pair gets from its fix: the reported accuracy, floored by the kind of solution.
double pair_sigma_m(const GnssFix& fix);

std::string georeference_progress_text(const GeoreferenceStatus& status);
std::string georeference_summary_text(const GeoreferenceStatus& status);

// The pose a fraction x of the way from a to b (rigid 4 x 4): rotation along the shorter arc,
// translation on the straight line.
Eigen::Matrix4d interpolate_rigid_pose(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double x);

}  // namespace zavrin::gnss
