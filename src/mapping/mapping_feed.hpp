#pragma once

// The mapping engine one worker drives: IMU samples and scans go in (time-ordered, on the
// device clock); scan updates, keyframes, georeference input and loop-closure map rebuilds
// come out. Not thread-safe: the owner calls it from one thread under its own lock.

#include "domain/decoded_packet.hpp"
#include "loop_closure/loop_closure.hpp"
#include "mapping/camera_frame_preparation.hpp"
#include "mapping/feed_filter_trace.hpp"
#include "mapping/georeference_input.hpp"
#include "mapping/gnss_tight_coupler.hpp"
#include "mapping/imu_rest_check.hpp"
#include "mapping/map_colour_lookup.hpp"
#include "mapping/map_rebuild_task.hpp"
#include "mapping/mapping_config.hpp"
#include "mapping/scan_update.hpp"
#include "mapping/tracking_health.hpp"
#include "mapping/tracking_state.hpp"
#include "slam/lio_estimator.hpp"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

// When a finished loop-closure rebuild is swapped into the odometry's maps.
enum class RebuildLanding {
    // At the first input after it is ready: the odometry never waits for it (live mapping).
    WhenReady,
    // At the first input after kRebuildLandingScans scans since its dispatch, waited for when it
    // is late, never earlier: which scans meet the rebuilt maps then does not depend on how fast
    // the rebuild ran beside the odometry, so one recording always gives the same map.
    OnSchedule,
};

// Scans the odometry maps against the old maps while a rebuild runs on schedule: a second at the
// Avia's ten scans a second. At a replay's pace a rebuild of a long session's neighbourhood is
// nearly always ready by then, so mapping seldom waits for it; the odometry and its local map
// move into the corrected frame together when it lands.
inline constexpr std::uint64_t kRebuildLandingScans = 10;

// Fixed by a dispatched rebuild; applied with the rebuild's maps.
struct RebuildRequest {
    Eigen::Matrix4d correction = Eigen::Matrix4d::Identity();
    std::vector<std::uint64_t> keyframe_ids;
    std::vector<Eigen::Matrix4d> corrected_poses;
    std::optional<Eigen::Matrix<double, 6, 6>> covariance;
};

class MappingFeed {
public:
    // Builds every part from the configuration; a part that cannot be built throws and leaves
    // nothing behind.
    explicit MappingFeed(const MappingConfig& config,
                         std::unique_ptr<FeedGeoreferencer> georeferencer = nullptr);
    ~MappingFeed();
    MappingFeed(const MappingFeed&) = delete;
    MappingFeed& operator=(const MappingFeed&) = delete;

    // --- Intake and start of tracking ---
    std::vector<ScanUpdate> addImu(const domain::ImuSample& sample);
    std::vector<ScanUpdate> addScan(std::span<const domain::DecodedPoint> points);
    // A prepared frame dated on the device clock; used only while tracking and when its time
    // plus the configured camera offset is positive. One result per frame the odometry finished.
    std::vector<slam::CameraFrameResult> addCameraFrame(PreparedCameraFrame&& frame);
    // Back to the construction state, keeping the configuration. Waits for a running rebuild
    // and discards its result.
    void reset();
    // The voxel edge the estimator thins the next scans to (m); the worker's preview fidelity
    // sets it.
    void setScanVoxelSize(double metres) { estimator->setScanVoxelSize(metres); }

    // --- Scan results and health ---
    std::vector<ScanUpdate> processScanResult(std::vector<slam::ScanResult>&& results);
    std::string statusText() const;
    static const char* rejectionReasonName(std::uint8_t reason);

    // --- Keyframes, georeference and rebuild hand-off ---
    // A loop or anchor result: corrections are composed and rebuilt off the mapping thread.
    void handleLoopResult(const slam::LoopClosureResult& result);
    void pollRebuild();
    // Waits for and applies every pending rebuild. May take seconds: callers that must not
    // block the user interface run it as a job.
    void collectRebuild();
    // collectRebuild, then realigns the georeference under the current keyframe poses.
    void updateGeoreference();
    void addGnssFix(const gnss::GnssFix& fix, std::uint64_t device_time_ns);
    // Raw receiver bytes for the tight GNSS coupler (taken only while tight coupling is on).
    void addReceiverData(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> device_time_ns);
    void setGnssOptions(const gnss::GnssConfig& gnss);
    // Reads and clears the flag a rebuild sets when it wrote new keyframe poses.
    bool takeKeyframePosesChanged() {
        return keyframe_poses_changed.exchange(false, std::memory_order_acq_rel);
    }
    bool rebuildRunning() const { return running_rebuild.has_value(); }
    // WhenReady from construction; kept through reset.
    void setRebuildLanding(RebuildLanding landing) { rebuild_landing = landing; }

    // --- Read-out (only reads) ---
    std::vector<Eigen::Vector3d> mapPoints() const;
    std::vector<std::uint8_t> mapIntensities() const;
    std::vector<std::uint8_t> mapPointFlags() const;
    std::vector<double> mapPointTimes() const;
    std::vector<MapColour> mapPointColours() const;
    std::vector<MapColour> colourPoints(std::span<const Eigen::Vector3d> points) const;  // 0..1
    std::vector<Eigen::Vector3d> estimatorMapPoints() const;
    std::optional<Eigen::Vector3d> pickPoint(const Eigen::Vector3d& origin,
                                             const Eigen::Vector3d& direction) const;
    std::vector<TimedPose> correctedTrajectory() const;
    std::vector<TimedPose> keyframePoses() const;
    Eigen::Vector3d position() const;
    Eigen::Vector3d gravity() const;
    Eigen::Vector3d gyroBias() const;
    std::uint64_t geometryPointCount() const;
    std::uint64_t degenerateScanCount() const;
    std::uint64_t visualRecordCount() const { return 0; }  // no visual map in this estimator
    std::uint64_t radianceSampleCount() const;
    GeoreferenceAlignment georeference() const;
    const FeedGeoreferencer& georeferencer() const { return *georeferencer_; }
    const slam::LoopClosure& loopClosure() const { return loop_closure; }
    GnssTightStatus gnssTightStatus() const { return tight_coupler.status(); }
    const MappingConfig& configuration() const { return config; }

    // --- State read by the worker's status ---
    TrackingState tracking_state = TrackingState::WaitingForImu;
    slam::StartMode start_mode = slam::StartMode::None;
    std::uint64_t scans_accepted = 0;
    std::uint64_t scans_rejected = 0;
    // Stretches on the IMU alone: begun by a refused scan, or ended by a recovery or a new
    // segment that no refused scan went before.
    std::uint64_t tracking_losses = 0;
    std::uint64_t relocalisations = 0;
    std::uint64_t new_segments = 0;
    std::uint64_t degenerate_scans = 0;
    // Registered scans whose velocity the IMU did not bear out, and the largest difference.
    std::uint64_t scans_against_imu = 0;
    double largest_speed_against_imu = 0.0;
    bool coasting = false;
    double imu_only_seconds = 0.0;
    double last_outage_seconds = 0.0;
    std::uint8_t last_rejection = 0;
    // Smoothed geometry_constraint of the accepted scans: how firmly the scene holds the
    // position along every direction (1 at the start).
    double constraint_average = 1.0;
    std::uint64_t last_correspondences = 0;
    double last_residual = 0.0;
    std::uint64_t last_iterations = 0;
    std::uint64_t last_surfaces = 0;
    double loop_position_sigma = 0.0;
    std::uint64_t time_origin = 0;  // ns: device time of the first scan with a time
    TrackingHealthMonitor health;
    std::size_t imuBufferSize() const { return estimator->startBufferSize(); }
    double accelScale() const { return estimator->accelScale(); }
    const std::vector<KeyframePose>& keyframePoseRecords() const { return keyframe_poses; }
    const std::vector<TrajectoryRecord>& trajectoryRecords() const { return trajectory; }

private:
    void offerKeyframe(const slam::ScanResult& result, double relative_s);
    void recordTrajectory(const Eigen::Matrix4d& pose, double relative_s);
    void georeferenceScan(const slam::ScanResult& result, std::uint64_t device_time_ns);
    void syncKeyframePoses();
    void dispatchRebuild();
    void applyRebuild(RebuildOutcome outcome);
    void updateStatistics(const slam::ScanResult& result);
    double relativeSeconds(std::uint64_t time_ns);
    void resetScanStatistics();

    Eigen::Matrix4d pending_correction = Eigen::Matrix4d::Identity();
    std::optional<RebuildRequest> dispatched_correction;
    std::optional<std::future<RebuildOutcome>> running_rebuild;
    RebuildLanding rebuild_landing = RebuildLanding::WhenReady;
    std::uint64_t scans_since_dispatch = 0;  // scans the odometry placed after the running rebuild's dispatch
    MappingConfig config;
    std::unique_ptr<slam::LioEstimator> estimator;
    ImuRestCheck rest_check;
    slam::LoopClosure loop_closure;
    std::vector<TrajectoryRecord> trajectory;
    std::unique_ptr<FeedGeoreferencer> georeferencer_;
    GnssTightCoupler tight_coupler;
    std::optional<GeoreferenceAlignment> tight_alignment;  // the tight coupler's last accepted solve
    std::atomic<bool> keyframe_poses_changed{false};
    std::vector<KeyframePose> keyframe_poses;
    bool rebuild_requested = false;
    std::optional<Eigen::Matrix<double, 6, 6>> pending_loop_covariance;
    FeedFilterTrace filter_trace;
};

// How firmly one scan holds the position, 0 ... 1, from its translation observability (the
// share of its rows' information along the direction they hold least, slam's
// translation_observability). A share, so a scan thinned more coarsely, while mapping is
// behind, reads as the scene does: a corridor's walls leave a few thousandths along its axis
// however many rows there are, a room's surfaces hold every direction by a share many times
// that, even when the wall ahead holds most rows. Weak below weak_geometry_constraint.
double geometry_constraint(double translation_observability);

}  // namespace zavrin::desktop
