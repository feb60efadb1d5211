#pragma once

#include "domain/decoded_packet.hpp"
#include "slam/error_state_filter.hpp"
#include "slam/lio_config.hpp"
#include "slam/lio_state.hpp"
#include "slam/map_release_thread.hpp"
#include "slam/scan_assembly.hpp"
#include "slam/scan_result.hpp"
#include "spatial/voxel_map.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zavrin::slam {

// A copy of everything an update changes in the filter, for rolling an update back.
struct FilterSnapshot {
    LioState state;
    LioState prior_state;
    Matrix25d covariance;
    Matrix25d prior_covariance;
    Matrix25d lidar_information;
};

// Plane identity of a matched point: quantised normal and plane offset.
struct SurfaceKey {
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    std::int32_t offset = 0;
    friend bool operator==(const SurfaceKey&, const SurfaceKey&) = default;
};

struct SurfaceKeyHash {
    std::size_t operator()(const SurfaceKey& key) const noexcept;
};

// Per downsampled scan point: its observation row and the plane it was matched to.
struct PointMatch {
    FilterObservation observation{0.0, Vector25d::Zero(), 2500.0};
    double variance = 0.0;
    SurfaceKey key;
    Vector3d plane_normal = Vector3d::UnitZ();
    Vector3d plane_centroid = Vector3d::Zero();
    double plane_variance = 0.0;
    bool has_plane = false;
    bool from_voxel = false;
    bool valid = false;
};

// The neighbours a scan point's last plane was fitted to and what the fit gave. The iterations
// of one scan move the points by millimetres, so most points find the same map neighbours again;
// the fit is a function of those points alone, and a point whose neighbours are unchanged takes
// the plane it had instead of solving the same eigenproblem again.
struct PlaneFitMemo {
    static constexpr std::size_t kMaxPoints = 8;
    std::array<Vector3d, kMaxPoints> input;
    std::size_t count = 0;  // 0: nothing remembered
    std::optional<PlaneFit> plane;

    bool holds(std::span<const Vector3d> points) const;
    void remember(std::span<const Vector3d> points, const std::optional<PlaneFit>& fit);
};

// LiDAR-inertial odometry: the error-state filter, the geometry map, the state histories and
// the scan assembly whose queues cut the point stream into scans and hold IMU samples until the
// filter may apply them in time order. Not synchronised; the owner calls it from one thread.
class LioOdometry {
public:
    explicit LioOdometry(const LioConfig& config);

    // --- Input side (scan assembly and ordering) ---
    std::vector<ScanResult> queueImu(const domain::ImuSample& sample);
    std::vector<ScanResult> queuePoints(std::span<const domain::DecodedPoint> points);
    std::vector<ScanResult> closeScanAt(std::uint64_t t);
    // Whether the odometry time has reached t; applies held IMU samples only when no closed
    // scan waits and no open point lies at or before t.
    bool releaseImuUntil(std::uint64_t t);
    void restart(const LioState& state);

    std::optional<std::uint64_t> latestPointTime() const { return assembly_.latestPointTime(); }
    std::optional<std::uint64_t> latestImuTime() const { return assembly_.latestImuTime(); }
    bool hasPendingPoints() const { return assembly_.hasOpenPoints(); }
    std::size_t pendingScanCount() const { return assembly_.closedScanCount(); }
    std::size_t queuedImuCount() const { return assembly_.queuedImuCount(); }
    std::uint64_t reorderedPoints() const { return assembly_.reorderedPoints(); }
    std::uint64_t stalePointsDropped() const { return assembly_.stalePointsDropped(); }

    // --- Filter and histories ---
    void addImu(const domain::ImuSample& sample);
    void propagateTo(std::uint64_t t);
    // Carries the filter over an IMU gap too long to integrate: see the definition.
    void restartAcrossGap(std::uint64_t t);
    std::optional<LioState> stateAt(std::uint64_t t) const;
    const LioState& state() const { return filter.state; }
    FilterSnapshot saveFilter() const;
    void restoreFilter(const FilterSnapshot& snapshot);

    // --- Registration ---
    ScanResult registerScan(std::span<const domain::DecodedPoint> points, std::uint64_t t);
    Eigen::Matrix4d imuPose() const;
    void iterateScan(std::span<const Vector3d> points, ScanResult& result);
    double pointVariance(const Vector3d& p, const Vector3d& n, const Eigen::Matrix3d& r, double v) const;
    SurfaceKey surfaceKeyOf(const Vector3d& n, const Vector3d& c) const;

    // --- Pose information, loop correction, reset ---
    Eigen::Matrix<double, 6, 6> poseInformation() const;
    double covarianceEigenMeasure() const;
    // Moves state and histories into the corrected frame and swaps the rebuilt map in; the
    // old map is freed on the release thread.
    void applyLoopCorrection(const Eigen::Matrix4d& correction, VoxelMap rebuilt);
    void resetToState(const LioState& s);

    // Parameters; the owner may change scan_voxel_size between calls (lag adaptation).
    LioConfig params;
    // The voxel edge scans are thinned to before they enter the map: the configured scan voxel,
    // whatever the owner sets for registration later. A map grown from scans thinned as coarsely
    // as a lagging owner registers them holds too few neighbours per plane for any later scan to
    // match, and a still rig's pose then runs on the IMU alone.
    double map_insert_voxel_size = 0.0;

    std::uint64_t last_map_update_ns = 0;
    double imu_only_seconds = 0.0;
    std::uint64_t reinit_deadline_ns = 0;
    std::optional<Vector3d> last_gyro;
    std::uint64_t failed_scans = 0;
    std::uint64_t segment = 0;
    // Set by a restart across a gap; the next registered scan is placed by placeAfterGap.
    bool gap_restart_pending = false;
    std::vector<double> match_ratio_window;
    std::vector<double> residual_window;
    std::optional<Vector3d> crop_centre;
    std::optional<Vector3d> last_insert_position;
    ErrorStateFilter filter;
    VoxelMap map;
    std::vector<LioState> deskew_history;
    std::vector<LioState> trajectory_history;
    std::vector<PointMatch> matches;
    std::unordered_map<SurfaceKey, std::uint64_t, SurfaceKeyHash> surface_counts;

    // Blocks until every replaced map has been freed.
    void drainReleasedMaps();

private:
    struct MatchContext {
        Eigen::Matrix3d rotation;
        Vector3d position;
        Eigen::Matrix3d extrinsic_rotation;
        Vector3d extrinsic_translation;
        std::uint64_t k = 0;
        bool reuse = false;
        bool first_iteration = true;  // the memos hold another scan's fits
    };

    std::vector<ScanResult> registerReadyScans();
    bool splitsAtScanEnd(const domain::ImuSample& sample, std::uint64_t t) const;
    // The newest IMU sample lies further behind the newest point than the allowed lag.
    bool imuLagsBehindPoints() const;
    void appendHistories();
    void boundHistories();
    // Holds the position still once no scan has placed the rig for longer than a segment lasts.
    void holdWhileNoScanPlaces(std::uint64_t t);

    void matchPoint(PointMatch& match, PlaneFitMemo& memo, const Vector3d& p,
                    const MatchContext& context) const;
    void commitScan(std::span<const Vector3d> points, const Eigen::Matrix4d& t0, std::uint64_t s,
                    std::uint64_t t, ScanResult& result);
    void cropMap(const Vector3d& q);
    void trimHistories(std::uint64_t s);
    bool recoverScan(std::span<const Vector3d> points, double coasting, ScanResult& result);
    bool recoveryAccepted(const ScanResult& result, double median_residual) const;
    void startSegment(ScanResult& result);
    // Thins the scan for the map, when registration thins it more coarsely (see
    // map_insert_voxel_size); otherwise the map takes the registered points.
    void prepareMapPoints(const ScanResult& result);
    void insertIntoMap(const Eigen::Matrix4d& pose);
    void placeAfterGap(std::span<const Vector3d> points, const Eigen::Matrix4d& t0, std::uint64_t s,
                       std::uint64_t t, ScanResult& result);
    // The scan ending at t closes just after the last sample, and the next sample lies beyond
    // a gap too long to integrate.
    bool endsBeforeGap(const domain::ImuSample& sample, std::uint64_t t) const;

    ScanAssembly assembly_;
    std::unique_ptr<MapReleaseThread> releaser_;
    // The points of the scan in registration that lie beyond the near-range cut; kept between
    // scans so that its room is not allocated again for every scan.
    std::vector<domain::DecodedPoint> range_kept_;
    // One per entry of matches.
    std::vector<PlaneFitMemo> fit_memos_;
    // What the scan in registration adds to the map: its registered points, or map_thinned_.
    std::span<const Vector3d> map_points_;
    // Where the rig is held while no scan places it (holdWhileNoScanPlaces).
    std::optional<Vector3d> held_position;
    std::vector<Vector3d> map_thinned_;
};

// New point array with every point p replaced by R p + t of the pose.
std::vector<Vector3d> transform_points(std::span<const Vector3d> points, const Eigen::Matrix4d& pose);

// Element at index n / 2 after sorting ascending (upper median); 0 for an empty array.
double median_of(std::vector<double> values);

// Geometry map of keyframe points for a loop correction: points outside the cube of half
// extent `half` around the centre are skipped (half <= 0: keep all), and only the first point
// of each thinning cell of edge `cell` is inserted (cell <= 0: no thinning).
VoxelMap build_voxel_map(std::span<const Vector3d> points, double voxel_size, double cell,
                         const Vector3d& centre, double half);

}  // namespace zavrin::slam
