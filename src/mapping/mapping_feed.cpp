#include "mapping/mapping_feed.hpp"

#include "platform/perf_trace.hpp"
#include "slam/levelling.hpp"
#include "slam/stationary_check.hpp"

#include <chrono>
#include <cmath>
#include <utility>

namespace zavrin::desktop {
namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

std::uint64_t as_count(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

MappingFeed::MappingFeed(const MappingConfig& configuration, std::unique_ptr<FeedGeoreferencer> georeferencer)
    : config(configuration),
      estimator(std::make_unique<slam::LioEstimator>(config.estimator)),
      loop_closure(config.loop_closure),
      georeferencer_(georeferencer ? std::move(georeferencer)
                                   : std::make_unique<InactiveGeoreferencer>(config.gnss)) {}

MappingFeed::~MappingFeed() = default;

std::vector<ScanUpdate> MappingFeed::addImu(const domain::ImuSample& sample) {
    pollRebuild();
    if (tracking_state == 2) {
        domain::ImuSample scaled = sample;
        for (double& a : scaled.accel) {
            a *= accel_scale;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<slam::ScanResult> results = estimator->addImu(scaled);
        platform::record_perf_sample(platform::kPerfMapFilterMs, elapsed_ms(start));
        return processScanResult(std::move(results));
    }
    imu_buffer.push_back(sample);
    ++imu_samples_seen;
    const std::size_t limit = as_count(config.imu_buffer_limit);
    if (imu_buffer.size() > limit) {
        imu_buffer.erase(imu_buffer.begin(), imu_buffer.end() - static_cast<std::ptrdiff_t>(limit));
    }
    tracking_state = 1;
    tryInitialise();
    return {};
}

std::vector<ScanUpdate> MappingFeed::addScan(std::span<const domain::DecodedPoint> points) {
    pollRebuild();
    if (tracking_state != 2 || points.empty()) {
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<slam::ScanResult> results = estimator->addScan(points);
    platform::record_perf_sample(platform::kPerfMapFilterMs, elapsed_ms(start));
    return processScanResult(std::move(results));
}

bool MappingFeed::tryInitialise() {
    if (imu_buffer.empty()) {
        return false;
    }
    const slam::StationaryCheck detector{as_count(config.stationary_min_samples), config.stationary_max_gyro_std,
                                         config.stationary_max_accel_std};
    const slam::StationaryStats window = detector.evaluate(imu_buffer);
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d a = window.accel_mean;
    std::uint8_t mode = 0;
    if (window.ok) {
        mode = 1;
        gyro_bias = window.gyro_mean;
        const double n = a.norm();
        if (n > 0.0) {
            const double s = slam::kStandardGravity / n;
            if (s > 0.95 && s < 1.05) {
                accel_scale = s;
                a *= s;
            }
        }
    } else if (window.failure == slam::StationaryFailure::TooFewSamples) {
        return false;
    } else {
        if (imu_samples_seen < as_count(config.moving_start_samples)) {
            imu_buffer.clear();
            return false;
        }
        mode = 2;
        if (a.norm() > 1.0) {
            a = 9.81 * a / a.norm();
        }
    }
    const std::optional<Eigen::Quaterniond> levelling = slam::rotation_to_vertical(a);
    if (!levelling) {
        imu_buffer.clear();
        return false;
    }
    Eigen::Quaterniond q0 = config.start_orientation * *levelling;
    if (q0.squaredNorm() > 0.0) {
        q0.normalize();
    }
    slam::LioState start;
    start.rotation = q0;
    start.gyro_bias = gyro_bias;
    start.time_ns = imu_buffer.back().device_time_ns;
    estimator->initialise(start);
    imu_buffer.clear();
    tracking_state = 2;
    start_mode = mode;
    return true;
}

void MappingFeed::resetScanStatistics() {
    scans_accepted = scans_rejected = tracking_losses = relocalisations = new_segments = degenerate_scans = 0;
    coasting = false;
    imu_only_seconds = last_outage_seconds = 0.0;
    last_rejection = 0;
    observability_average = 1.0;
    last_correspondences = 0;
    last_residual = 0.0;
    last_iterations = 0;
    last_surfaces = 0;
}

void MappingFeed::reset() {
    // Letting go of the future waits for the task; its maps never reach the new estimator.
    running_rebuild.reset();
    dispatched_correction.reset();
    trajectory.clear();
    auto fresh = std::make_unique<slam::LioEstimator>(config.estimator);
    std::swap(estimator, fresh);
    fresh.reset();
    imu_buffer.clear();
    imu_samples_seen = 0;
    accel_scale = 1.0;
    tracking_state = 0;
    start_mode = 0;
    resetScanStatistics();
    // A new capture starts with a clean verdict and no loop uncertainty of the previous one.
    health.reset();
    loop_position_sigma = 0.0;
    loop_closure.reset();
    georeferencer_->reset();
    tight_alignment.reset();
    keyframe_poses.clear();
    pending_loop_covariance.reset();
    rebuild_requested = false;
    keyframe_poses_changed.store(false);
    time_origin = 0;
    pending_correction = Eigen::Matrix4d::Identity();
    filter_trace = FeedFilterTrace{};
}

}  // namespace zavrin::desktop
