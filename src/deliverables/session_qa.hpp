#pragma once

// The figures of a session's quality report, gathered from a snapshot of the mapping worker's
// read-outs. The collector reads nothing by itself and never fails: missing data leaves fields
// at their defaults.

#include "georef/georeferencer.hpp"
#include "georef/lever_arm_check.hpp"
#include "georef/map_alignment.hpp"
#include "mapping/mapping_status.hpp"
#include "mapping/scan_update.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {

struct SessionQaData {
    double length_m = 0.0;
    double duration_s = 0.0;
    std::uint64_t keyframes = 0;
    std::uint64_t revisits_found = 0;
    std::uint64_t loops_verified = 0;
    std::uint64_t revisits_rejected = 0;
    std::uint64_t scans_not_mapped = 0;
    std::uint64_t scans_against_imu = 0;
    double largest_speed_against_imu_mps = 0.0;
    bool map_quality_present = false;
    std::uint64_t revisit_pairs = 0;
    double revisit_mean_dz_m = 0.0;
    double revisit_rms_dz_m = 0.0;
    double ground_band_m = 0.0;
    bool gnss_present = false;
    std::array<std::uint64_t, 6> fix_type_epochs{};
    std::array<std::uint64_t, 3> carrier_epochs{};
    std::uint64_t fixes_seen = 0;
    std::uint64_t fixes_accepted = 0;
    std::uint64_t fixes_unmatched = 0;
    double h_acc_p50_m = 0.0;
    double h_acc_p90_m = 0.0;
    bool georeferenced = false;
    gnss::GeoreferenceResult georeference;
    bool lever_arm_present = false;
    std::uint8_t lever_arm_status = 0;
    std::string lever_arm_message;
    std::vector<gnss::StaticStretch> static_stretches;
    bool rtk_only = false;
    double heading_spread_deg = 0.0;
    std::array<double, 3> configured_arm{};
    std::array<double, 2> estimated_arm{};
    std::array<double, 2> estimated_arm_sigma{};
    double implied_error_m = 0.0;
    std::string georeference_status_text;
    bool georeference_approximate = false;
    // What of the session could not be read; empty when it was read whole.
    std::string session_not_read;
    // What of what was read could not be mapped; empty when all of it could.
    std::string session_not_mapped;
    // What the file lacks of what the device sent, by cause; empty when the file does not say.
    std::optional<recording::RecordingLoss> recording_loss;
    // Its stretches without LiDAR data and without IMU data; empty when the file does not say.
    std::optional<recording::RecordingGaps> recording_gaps;
};

struct TrajectoryStats {
    double length_m = 0.0;
    double duration_s = 0.0;
    std::uint64_t keyframes = 0;
};

// `trajectory` holds one pose per keyframe; `lever_arm_m` is the configured arm in the body frame.
SessionQaData collect_session_qa(const MappingStatus& status, std::span<const TimedPose> trajectory,
                                 const gnss::Georeference& alignment,
                                 std::span<const gnss::FixTrackRow> fix_track,
                                 const std::array<double, 3>& lever_arm_m);

TrajectoryStats trajectory_stats(std::span<const Eigen::Matrix4d> poses, std::span<const double> times,
                                 std::uint64_t keyframes);

// (p50, p90) by nearest lower rank, no interpolation; (0, 0) for no values.
std::pair<double, double> accuracy_percentiles(std::span<const double> values);

}  // namespace zavrin::desktop
