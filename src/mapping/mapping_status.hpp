#pragma once

// The snapshot of a mapping worker that the bridges poll and compare.

#include "mapping/georeference_input.hpp"
#include "mapping/tracking_health.hpp"
#include "mapping/tracking_state.hpp"
#include "slam/tracking_start.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace zavrin::desktop {

struct MappingStatus {
    TrackingState tracking_state = TrackingState::WaitingForImu;
    slam::StartMode start_mode = slam::StartMode::None;
    bool tracking = false;
    // The last scan was not placed: the pose runs on the IMU alone until a scan is found again.
    bool track_lost = false;
    std::string status_text;
    bool failed = false;
    std::string failure_reason;
    bool rebuilding_viewport = false;
    double last_loop_update_ms = 0.0;
    double last_viewport_rebuild_ms = 0.0;
    std::array<double, 3> position{};
    std::uint64_t scans_accepted = 0;
    std::uint64_t scans_rejected = 0;
    std::uint64_t map_points = 0;
    std::uint64_t degenerate_scans = 0;
    std::uint64_t points_received = 0;
    std::uint64_t imu_samples_received = 0;
    std::uint64_t queued_packets = 0;
    double lag_seconds = 0.0;
    std::uint64_t dropped_packets = 0;
    // Times the live map was started afresh (a reset or a new configuration): what the poll
    // remembers of a map before the last restart, its backlog or its losses, went with it.
    std::uint64_t map_restarts = 0;
    int preview_fidelity_step = 0;
    double preview_voxel_m = 0.0;
    std::uint64_t camera_frames_in = 0;
    std::uint64_t camera_frames_undecodable = 0;
    std::uint64_t camera_frames_trimmed = 0;
    std::uint64_t camera_frames_used = 0;
    std::uint64_t camera_frames_refused = 0;
    std::uint64_t camera_frames_undated = 0;
    std::uint64_t coloured_points = 0;
    bool camera_model_present = false;
    bool has_recorded_odometry = false;
    std::uint64_t loops_closed = 0;
    std::uint64_t keyframes = 0;
    std::uint64_t revisits_seen = 0;
    std::uint64_t revisits_unverified = 0;
    std::uint64_t point_budget = 0;
    std::uint64_t points_used = 0;
    std::uint64_t points_dropped = 0;
    double best_revisit_fit_m = 0.0;
    double loop_sigma_m = 0.0;
    TrackingHealth scan_quality = TrackingHealth::Good;
    std::string scan_quality_advice;
    std::string scan_quality_evidence;
    std::uint64_t tracking_losses = 0;
    std::uint64_t relocalisations = 0;
    std::uint64_t map_segments = 0;
    std::uint64_t scans_against_imu = 0;
    double largest_speed_against_imu = 0.0;  // m/s
    double recovery_imu_seconds = 0.0;
    double observability = 1.0;
    std::uint64_t last_correspondences = 0;
    double last_residual = 0.0;
    std::uint64_t last_iterations = 0;
    std::uint64_t max_iterations = 0;
    std::uint64_t last_surfaces = 0;
    std::uint64_t last_published_scan_time = 0;
    std::uint64_t session_origin = 0;
    GeoreferenceStatus georeference;
    bool gnss_time_from_utc = false;
    double gnss_latency_ms = 0.0;
    bool gnss_fix_seen = false;
    std::uint64_t clock_refused_packets = 0;
    std::string clock_refusal_text;

    // True when a field the user interface shows changed (lag, fidelity, camera counters, point
    // budget, evidence, recovery counts and iteration figures do not count).
    bool operator!=(const MappingStatus& other) const;
};

}  // namespace zavrin::desktop
