#include "mapping/mapping_feed.hpp"

#include "platform/perf_trace.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace zavrin::desktop {
namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The estimator keeps a scan it could place without registration (too little structure) and
// marks it; that is the degenerate event of the pipeline. Its other outcomes number alike.
std::uint8_t tracking_event_of(const slam::ScanResult& result) {
    return static_cast<std::uint8_t>(result.outcome);
}

// A scan is accepted when its pose went into the map: registered, whatever its fit status.
std::uint8_t rejection_of(const slam::ScanResult& result) {
    if (result.registered) {
        return 0;
    }
    const auto status = static_cast<std::uint8_t>(result.status);
    return status == 0 ? 2 : status;  // an unregistered scan always has a reason
}

ScanUpdate make_update(slam::ScanResult& result) {
    ScanUpdate update;
    update.accepted = result.registered;
    update.rejection = rejection_of(result);
    update.time = result.deskewed_points.empty() ? 0 : result.deskewed_points.back().device_time_ns;
    update.pose = result.pose;
    update.correspondences = result.correspondences;
    update.residual = result.mean_residual;
    update.observability = result.observability;
    update.surfaces = result.surfaces;
    update.tracking_event = tracking_event_of(result);
    update.imu_only_seconds = result.seconds_since_map_update;
    return update;
}

}  // namespace

const char* MappingFeed::rejectionReasonName(std::uint8_t reason) {
    switch (reason) {
    case 0:
        return "none";
    case 1:
        return "no IMU coverage";
    case 2:
        return "too few correspondences";
    case 3:
        return "residual too large";
    default:
        return "unknown";
    }
}

void MappingFeed::updateStatistics(const slam::ScanResult& result) {
    const std::uint8_t event = tracking_event_of(result);
    if (result.registered) {
        ++scans_accepted;
        constraint_average = 0.02 * geometry_constraint(result.observability) + 0.98 * constraint_average;
        last_correspondences = result.correspondences;
        last_residual = result.mean_residual;
        last_iterations = result.iterations;
        last_surfaces = result.surfaces;
    } else {
        ++scans_rejected;
    }
    last_rejection = rejection_of(result);
    // A recovery or a new segment ends a stretch on the IMU alone. Where no scan was refused on
    // the way into it (no points reached the mapper: a silent stream, packets the mapper left
    // out, a gap in the IMU), the recovery is the first the feed sees of that stretch, and it
    // counts the loss it ends, so no recovery is told without its loss.
    const bool outage_ended = event == 3 || event == 4;
    if ((event == 2 || outage_ended) && !coasting) {
        ++tracking_losses;
    }
    if (event == 3) {
        ++relocalisations;
    }
    if (event == 4) {
        ++new_segments;
    }
    if (event == 1) {
        ++degenerate_scans;
    }
    if (outage_ended) {
        last_outage_seconds = result.seconds_since_map_update;
    }
    coasting = event == 2;
    imu_only_seconds = result.seconds_since_map_update;
}

double MappingFeed::relativeSeconds(std::uint64_t time_ns) {
    if (time_origin == 0) {
        time_origin = time_ns;
        return 0.0;
    }
    return time_ns < time_origin ? 0.0 : static_cast<double>(time_ns - time_origin) * 1e-9;
}

std::vector<ScanUpdate> MappingFeed::processScanResult(std::vector<slam::ScanResult>&& results) {
    std::vector<ScanUpdate> updates;
    updates.reserve(results.size());
    for (slam::ScanResult& result : results) {
        ++scans_since_dispatch;
        updateStatistics(result);
        if (platform::perf_trace_enabled()) {
            filter_trace.addAndPrint(result);
        }
        ScanUpdate update = make_update(result);
        const double relative_s = relativeSeconds(update.time);

        auto start = std::chrono::steady_clock::now();
        offerKeyframe(result, relative_s);
        if (update.accepted) {
            recordTrajectory(result.pose, relative_s);
        }
        platform::record_perf_sample(platform::kPerfMapLoopOfferMs, elapsed_ms(start));

        start = std::chrono::steady_clock::now();
        georeferenceScan(result, update.time);
        platform::record_perf_sample(platform::kPerfMapGeoreferenceMs, elapsed_ms(start));

        ScanQualityInput quality{update.accepted,
                                 update.correspondences,
                                 update.surfaces,
                                 geometry_constraint(result.observability),
                                 update.tracking_event == 4,
                                 update.imu_only_seconds};
        quality.scan_voxel_size = result.scan_voxel_size;
        if (update.accepted) {
            if (const std::optional<ImuDisagreement> against = rest_check.observeScan(estimator->state())) {
                ++scans_against_imu;
                largest_speed_against_imu = std::max(largest_speed_against_imu, against->speed_mps);
                quality.quiet_imu_seconds = against->quiet_seconds;
                quality.speed_against_imu = against->speed_mps;
            }
        }
        health.observe(quality);
        update.points = std::move(result.deskewed_points);
        updates.push_back(std::move(update));
    }
    return updates;
}

std::string MappingFeed::statusText() const {
    if (tracking_state == TrackingState::WaitingForImu) {
        return "Not tracking \u2014 waiting for IMU";
    }
    if (tracking_state == TrackingState::Initialising) {
        return "Not tracking \u2014 initialising (" + std::to_string(imuBufferSize()) + " IMU samples)";
    }
    const std::string base =
        start_mode == slam::StartMode::MovingWindow ? "Tracking (started while moving)" : "Tracking";
    if (scans_accepted == 0 && scans_rejected == 0) {
        return base + " \u2014 awaiting first scan";
    }
    if (last_rejection != 0) {
        return base + " \u2014 last scan rejected: " + rejectionReasonName(last_rejection);
    }
    return base + " \u2014 " + std::to_string(scans_accepted) + " scans";
}

}  // namespace zavrin::desktop
