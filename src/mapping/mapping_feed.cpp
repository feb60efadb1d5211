#include "mapping/mapping_feed.hpp"

#include "platform/perf_trace.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace zavrin::desktop {
namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

std::uint64_t as_count(std::int64_t value) {
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// Groups 2 and 6 of the configuration: the start of tracking.
slam::TrackingStartParams start_params_of(const MappingConfig& config) {
    slam::TrackingStartParams params;
    params.stationary_min_samples = as_count(config.stationary_min_samples);
    params.stationary_max_gyro_std = config.stationary_max_gyro_std;
    params.stationary_max_accel_std = config.stationary_max_accel_std;
    params.imu_buffer_limit = as_count(config.imu_buffer_limit);
    params.moving_start_samples = as_count(config.moving_start_samples);
    params.start_orientation = config.start_orientation;
    return params;
}

// The quiet stretches the odometry's velocity is held to: the limits of the stationary start;
// the check's own window decides whether enough samples were seen.
slam::StationaryCheck quiet_imu_of(const MappingConfig& config) {
    return slam::StationaryCheck{2, config.stationary_max_gyro_std, config.stationary_max_accel_std};
}

}  // namespace

MappingFeed::MappingFeed(const MappingConfig& configuration, std::unique_ptr<FeedGeoreferencer> georeferencer)
    : config(configuration),
      estimator(std::make_unique<slam::LioEstimator>(config.estimator, start_params_of(config))),
      rest_check(quiet_imu_of(config)),
      loop_closure(config.loop_closure),
      georeferencer_(georeferencer ? std::move(georeferencer)
                                   : std::make_unique<KeyframeGeoreferencer>(config.gnss)),
      tight_coupler(gnss::make_gnss_smoother_options(config.gnss)) {}

MappingFeed::~MappingFeed() = default;

std::vector<ScanUpdate> MappingFeed::addImu(const domain::ImuSample& sample) {
    pollRebuild();
    if (tracking_state == TrackingState::Tracking) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<slam::ScanResult> results = estimator->addImu(sample);
        platform::record_perf_sample(platform::kPerfMapFilterMs, elapsed_ms(start));
        domain::ImuSample scaled = sample;
        for (double& a : scaled.accel) {
            a *= estimator->accelScale();
        }
        rest_check.addImu(scaled, estimator->state());
        return processScanResult(std::move(results));
    }
    tracking_state = TrackingState::Initialising;
    const slam::StartMode mode = estimator->addStartSample(sample);
    if (mode != slam::StartMode::None) {
        tracking_state = TrackingState::Tracking;
        start_mode = mode;
    }
    return {};
}

std::vector<ScanUpdate> MappingFeed::addScan(std::span<const domain::DecodedPoint> points) {
    pollRebuild();
    if (tracking_state != TrackingState::Tracking || points.empty()) {
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<slam::ScanResult> results = estimator->addScan(points);
    platform::record_perf_sample(platform::kPerfMapFilterMs, elapsed_ms(start));
    return processScanResult(std::move(results));
}

std::vector<slam::CameraFrameResult> MappingFeed::addCameraFrame(PreparedCameraFrame&& frame) {
    pollRebuild();
    if (tracking_state != TrackingState::Tracking) {
        frame = PreparedCameraFrame{};  // the images go now, not with the caller's next batch
        return {};
    }
    // llround rounds halves away from zero, as the offset's nanoseconds must be.
    const std::int64_t offset = static_cast<std::int64_t>(std::llround(config.camera_time_offset_s * 1e9));
    const std::int64_t shifted = frame.time + offset;
    if (shifted <= 0) {
        frame = PreparedCameraFrame{};
        return {};
    }
    slam::CameraObservation observation;
    observation.pyramid = std::move(frame.pyramid);
    observation.camera = frame.camera;
    observation.angular_velocity = frame.angular_rate;
    observation.time = shifted;
    observation.colour = std::move(frame.colour);
    return estimator->addCameraFrame(std::move(observation));
}

double geometry_constraint(double translation_observability) {
    // The share from which a scan holds firmly: three times the share below which the scan
    // counts as weak. The stand-in's and the synthetic rig's rooms keep 0.05 and more on all
    // but a few scans, thinned as configured or 2.25 times as coarsely; corridors stay near 0.005.
    constexpr double kFirmObservability = 0.06;
    if (!(translation_observability > 0.0)) {
        return 0.0;
    }
    return std::min(1.0, translation_observability / kFirmObservability);
}

void MappingFeed::resetScanStatistics() {
    scans_accepted = scans_rejected = tracking_losses = relocalisations = new_segments = degenerate_scans = 0;
    scans_against_imu = 0;
    largest_speed_against_imu = 0.0;
    coasting = false;
    imu_only_seconds = last_outage_seconds = 0.0;
    last_rejection = 0;
    constraint_average = 1.0;
    last_correspondences = 0;
    last_residual = 0.0;
    last_iterations = 0;
    last_surfaces = 0;
}

void MappingFeed::reset() {
    // Letting go of the future waits for the task; its maps never reach the new estimator.
    running_rebuild.reset();
    scans_since_dispatch = 0;
    dispatched_correction.reset();
    trajectory.clear();
    // The fresh estimator also starts with an empty start window and an accelerometer scale of 1.
    auto fresh = std::make_unique<slam::LioEstimator>(config.estimator, start_params_of(config));
    std::swap(estimator, fresh);
    fresh.reset();
    tracking_state = TrackingState::WaitingForImu;
    start_mode = slam::StartMode::None;
    resetScanStatistics();
    // A new capture starts with a clean verdict and no loop uncertainty of the previous one.
    health.reset();
    rest_check.reset();
    loop_position_sigma = 0.0;
    loop_closure.reset();
    georeferencer_->reset();
    tight_alignment.reset();
    tight_coupler.reset();
    keyframe_poses.clear();
    pending_loop_covariance.reset();
    rebuild_requested = false;
    keyframe_poses_changed.store(false);
    time_origin = 0;
    pending_correction = Eigen::Matrix4d::Identity();
    filter_trace = FeedFilterTrace{};
}

}  // namespace zavrin::desktop
