/*
 * Carries one closed scan from raw points to a pose and a map change. registerScan filters,
 * deskews and thins the points, then either seeds an empty map, places the scan after a gap,
 * tracks it with iterateScan or, once lost, tries recoverScan and falls back on a new segment. An
 * accepted alignment goes through commitScan, which shifts the recorded trajectory by the
 * correction and may feed the map. Map insertions read map_points_, so prepareMapPoints has to run
 * first for every scan. Rejected alignments are undone from a filter snapshot, which leaves the
 * prediction as the pose.
 */
#include "slam/downsample.hpp"
#include "slam/lio_odometry.hpp"
#include "slam/state_history.hpp"
#include "spatial/icp.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zavrin::slam {
namespace {

// Length of the match ratio and residual windows. Their medians are the yardstick for accepting a
// recovery or a scan after a gap.
constexpr std::size_t kQualityWindow = 50;

// Built anew for each scan because the filter estimates the extrinsic too. The quaternion is
// normalised first, as toRotationMatrix assumes unit length.
Eigen::Matrix4d extrinsic_of(const LioState& s) {
    Eigen::Matrix4d e = Eigen::Matrix4d::Identity();
    e.topLeftCorner<3, 3>() = s.imu_from_lidar_rotation.normalized().toRotationMatrix();
    e.topRightCorner<3, 1>() = s.imu_from_lidar_translation;
    return e;
}

Vector3d translation_of(const Eigen::Matrix4d& pose) {
    return pose.topRightCorner<3, 1>();
}

}  // namespace

// t is the scan's end, the instant the points are deskewed to. Without IMU coverage it returns
// before the filter, the map or the failure count changes, and a pending gap restart stays pending
// for the next scan.
ScanResult LioOdometry::registerScan(std::span<const domain::DecodedPoint> input, std::uint64_t t) {
    ScanResult result;
    result.scan_time_ns = t;
    // A member buffer, so its capacity survives between scans. points may view it, so it has to
    // stay unchanged until the last read of points below.
    std::vector<domain::DecodedPoint>& kept = range_kept_;
    kept.clear();
    std::span<const domain::DecodedPoint> points = input;
    if (params.min_point_range > 0.0) {
        const double limit = params.min_point_range * params.min_point_range;
        kept.reserve(input.size());
        for (const domain::DecodedPoint& p : input) {
            const double x = p.x;
            const double y = p.y;
            const double z = p.z;
            // A point exactly at the limit is kept: with a minimum range of 2 m the limit is 4,
            // and (2, 0, 0) stays.
            if (!(x * x + y * y + z * z < limit)) {
                kept.push_back(p);
            }
        }
        points = kept;
    }

    std::optional<std::vector<domain::DecodedPoint>> deskewed =
        deskew_scan(points, deskew_history, t, extrinsic_of(filter.state));
    if (!deskewed) {
        result.status = ScanStatus::NoImuCoverage;
        return result;
    }
    // Earliest point time, capped at t; without points it is t itself. It is the lower end of the
    // span commitScan corrects and the bound given to trimHistories.
    std::uint64_t s = t;
    for (const domain::DecodedPoint& p : points) {
        s = std::min(s, p.device_time_ns);
    }
    result.deskewed_points = std::move(*deskewed);
    DownsampledScan downsampled = downsample_scan(result.deskewed_points, params.scan_voxel_size);
    result.scan_voxel_size = params.scan_voxel_size;
    result.downsampled = std::move(downsampled.points);
    result.intensities = std::move(downsampled.intensities);
    const std::span<const Vector3d> d = result.downsampled;
    prepareMapPoints(result);

    if (map.point_count == 0) {
        gap_restart_pending = false;  // nothing to be placed against: the scan seeds the map
        const Eigen::Matrix4d pose = imuPose();
        insertIntoMap(pose);
        last_insert_position = translation_of(pose);
        last_map_update_ns = t;
        result.registered = true;
        result.map_updated = true;
        result.pose = pose;
        trimHistories(s);
        return result;
    }

    // The predicted pose has to be read before iterateScan moves the filter: commitScan derives
    // the correction from it.
    const Eigen::Matrix4d t0 = imuPose();
    // Zero means no update yet. The second test keeps the unsigned difference from wrapping when
    // the last update lies after t.
    if (last_map_update_ns != 0 && last_map_update_ns <= t) {
        result.seconds_since_map_update = static_cast<double>(t - last_map_update_ns) * 1e-9;
    }
    result.segment = segment;

    // Reading the flag also clears it, so one scan alone takes this path, whether it fits or
    // starts a segment.
    if (std::exchange(gap_restart_pending, false)) {
        placeAfterGap(d, t0, s, t, result);
        return result;
    }
    const bool lost =
        imu_only_seconds > params.recovery_after || result.seconds_since_map_update > params.recovery_after;
    if (!lost) {
        iterateScan(d, result);
        if (result.status == ScanStatus::None) {
            result.outcome = ScanOutcome::Tracked;
            commitScan(d, t0, s, t, result);
            return result;
        }
        ++failed_scans;
        // iterateScan has restored the filter, so the scan enters the map at the predicted pose.
        // last_map_update_ns is left alone on purpose of the clock: a run of such scans still
        // passes recovery_after and counts as lost.
        if (result.status == ScanStatus::TooFewCorrespondences) {
            const Eigen::Matrix4d pose = imuPose();
            insertIntoMap(pose);
            cropMap(translation_of(pose));
            last_insert_position = translation_of(pose);
            result.registered = true;
            result.outcome = ScanOutcome::InsertedWithoutRegistration;
            result.map_updated = true;
            result.pose = pose;
        } else {
            result.outcome = ScanOutcome::Coasting;
            result.pose = imuPose();
        }
        trimHistories(s);
        return result;
    }

    ++failed_scans;
    // Spaces out the costly search: with an interval of 5 it runs at failure counts 1, 6, 11.
    // Failures from before the scan counted as lost are included. The first test also keeps a zero
    // interval out of the modulo.
    const bool try_recovery =
        params.recovery_interval <= 1 || failed_scans % params.recovery_interval == 1 || failed_scans == 1;
    if (try_recovery && recoverScan(d, std::max(imu_only_seconds, result.seconds_since_map_update), result)) {
        result.outcome = ScanOutcome::Relocalised;
        commitScan(d, t0, s, t, result);
        return result;
    }
    if (result.seconds_since_map_update > params.new_segment_after ||
        imu_only_seconds > params.new_segment_after || filter.state.velocity.norm() > params.max_speed) {
        startSegment(result);
        last_map_update_ns = t;
    } else {
        // Written out in full because a failed recovery attempt may have left another status in
        // the result.
        result.registered = false;
        result.status = ScanStatus::TooFewCorrespondences;
        result.outcome = ScanOutcome::Coasting;
        result.pose = imuPose();
    }
    trimHistories(s);
    return result;
}

// Chooses what insertIntoMap will add. With a scan voxel of 0.5 m and an insert voxel of 0.2 m the
// deskewed points are thinned again at 0.2 m; otherwise the registration points serve. map_points_
// is a view, possibly into result, so it holds for the current scan only.
void LioOdometry::prepareMapPoints(const ScanResult& result) {
    map_points_ = result.downsampled;
    if (map_insert_voxel_size > 0.0 && params.scan_voxel_size > map_insert_voxel_size) {
        map_thinned_ = downsample_scan(result.deskewed_points, map_insert_voxel_size).points;
        map_points_ = map_thinned_;
    }
}

void LioOdometry::insertIntoMap(const Eigen::Matrix4d& pose) {
    map.insertAll(transform_points(map_points_, pose));
}

// Expects the filter to hold the accepted state already. The correction multiplies from the left
// because the records are in the map frame: without rotation, a prediction at x = 2.0 corrected to
// 2.1 moves a record from 1.5 to 1.6. Velocities are rotated but not shifted.
void LioOdometry::commitScan(std::span<const Vector3d> points, const Eigen::Matrix4d& t0, std::uint64_t s,
                             std::uint64_t t, ScanResult& result) {
    const Eigen::Matrix4d t1 = imuPose();
    const Eigen::Matrix4d delta = t1 * rigid_inverse(t0);
    const Eigen::Matrix3d dr = delta.topLeftCorner<3, 3>();
    const Eigen::Quaterniond dq = Eigen::Quaterniond(dr).normalized();
    const Vector3d dt = delta.topRightCorner<3, 1>();
    for (LioState& record : trajectory_history) {
        if (record.time_ns < s || record.time_ns > t) {
            continue;
        }
        record.rotation =
            Eigen::Quaterniond(Eigen::Matrix3d(dq.toRotationMatrix() * record.rotation.toRotationMatrix()))
                .normalized();
        record.position = dr * record.position + dt;
        record.velocity = dr * record.velocity;
    }

    const Vector3d position = translation_of(t1);
    // Measured from the last insertion, not the last scan, so slow motion adds up: with 0.5 m
    // voxels, three steps of 0.2 m are enough to insert a weakly constrained scan.
    const bool moved =
        last_insert_position && (position - *last_insert_position).norm() > params.map_voxel_size;
    if (result.observability >= params.min_insert_observability || moved) {
        insertIntoMap(t1);
        cropMap(position);
        last_insert_position = position;
        result.map_updated = true;
    } else {
        result.map_updated = false;
    }
    result.registered = true;
    result.pose = t1;
    // Set even when nothing was inserted, so the time counts from the last accepted scan.
    last_map_update_ns = t;
    imu_only_seconds = 0.0;
    failed_scans = 0;
    if (!points.empty()) {
        // Both windows grow and shrink together, which keeps their entries paired by scan.
        match_ratio_window.push_back(static_cast<double>(result.correspondences) /
                                     static_cast<double>(points.size()));
        residual_window.push_back(result.mean_residual);
        if (match_ratio_window.size() > kQualityWindow) {
            match_ratio_window.erase(match_ratio_window.begin());
            residual_window.erase(residual_window.begin());
        }
    }
    trimHistories(s);
}

// The first call just records the centre. With a recrop distance of 50 m nothing is cut at 49 m;
// at 50 m the map is cropped around q, which becomes the new centre. A radius of zero or less
// turns cropping off.
void LioOdometry::cropMap(const Vector3d& q) {
    if (params.local_map_radius <= 0.0) {
        return;
    }
    if (!crop_centre) {
        crop_centre = q;
        return;
    }
    if ((*crop_centre - q).norm() >= params.local_map_recrop_distance) {
        crop_centre = q;
        map.cropAround(q, params.local_map_radius);
    }
}

// The floor keeps a very small median from making the limit unreachable: floor 0.05, factor 2 and
// median 0.04 allow 0.08. Until reinit_deadline_ns a separate floor applies.
bool LioOdometry::recoveryAccepted(const ScanResult& result, double median_residual) const {
    const bool in_window = filter.state.time_ns < reinit_deadline_ns;
    const double floor = in_window ? params.reinit_residual_floor : params.recovery_residual_floor;
    return result.status == ScanStatus::None &&
           result.mean_residual <= std::max(floor, params.recovery_residual_factor * median_residual);
}

// Tries a plain update first, then a point-to-point search with a shrinking radius followed by
// another update. On true the filter holds the recovered state; on false it is back at the
// prediction, though result may keep values of the failed attempt.
bool LioOdometry::recoverScan(std::span<const Vector3d> points, double coasting, ScanResult& result) {
    if (points.empty() || map.point_count == 0) {
        return false;
    }
    const FilterSnapshot snapshot = saveFilter();
    const Eigen::Matrix4d predicted = imuPose();
    const double median_ratio = median_of(match_ratio_window);
    const double median_residual = median_of(residual_window);

    // The jump limit holds for every way the pose can be recovered: a plain update started from
    // a badly wrong prediction can also slide into a distant, similar-looking alignment.
    const double jump_limit = coasting * params.recovery_jump_rate + params.recovery_jump_base;
    iterateScan(points, result);
    if (recoveryAccepted(result, median_residual) &&
        (translation_of(imuPose()) - translation_of(predicted)).norm() <= jump_limit) {
        return true;
    }
    // iterateScan may have committed an alignment that was then refused, so the search must start
    // from the prediction again.
    restoreFilter(snapshot);

    const std::size_t n = points.size();
    // The inner maximum prevents division by zero, the outer one a stride of zero that would never
    // end the loop. Division rounds down: 2500 points at a limit of 1000 give stride 2 and 1250
    // points.
    const std::size_t stride =
        std::max<std::size_t>(1, n / std::max<std::uint64_t>(1, params.recovery_max_points));
    std::vector<Vector3d> thinned;
    thinned.reserve(n / stride + 1);
    for (std::size_t i = 0; i < n; i += stride) {
        thinned.push_back(points[i]);
    }

    Isometry3d pose(predicted);
    // A start of 5 m and an end of 1 m give passes at 5, 2.5, 1.25 and 1 m, each starting from the
    // pose before it. One failed pass ends the search.
    double radius = std::max(params.recovery_radius_start, params.recovery_radius_end);
    for (;;) {
        IcpParams icp;
        icp.max_iterations = 15;
        icp.max_correspondence_distance = radius;
        icp.min_correspondences = std::max<std::uint64_t>(params.min_correspondences, thinned.size() / 10);
        icp.convergence_translation = 1e-6;
        icp.max_rms = radius;
        icp.huber_threshold = radius / 2.0;
        icp.yaw_only = false;
        const IcpResult aligned = register_point_to_point(icp, thinned, map, pose);
        if (!aligned.ok) {
            return false;
        }
        pose = aligned.pose;
        if (params.recovery_radius_end >= radius) {
            break;
        }
        radius = std::max(params.recovery_radius_end, radius * 0.5);
    }

    const double jump = (pose.translation() - translation_of(predicted)).norm();
    if (jump > jump_limit) {
        return false;
    }
    // Copies the whole state so that only the pose is replaced.
    LioState moved = filter.state;
    moved.rotation = Eigen::Quaterniond(pose.rotation()).normalized();
    moved.position = pose.translation();
    // Blames the jump on a velocity error over the coasting time: 2 m after 4 s gives 0.5 m/s,
    // hence a variance of 0.25 + 0.01. The 0.1 s minimum avoids dividing by zero.
    const double velocity_sigma = jump / std::max(0.1, coasting);
    filter.reanchor(moved, Eigen::Matrix3d::Identity(), jump * jump, velocity_sigma * velocity_sigma + 0.01);

    // The search result is just a starting point. The filter update must pass the same tests again
    // and also match enough points: a median ratio of 0.8 and a fraction of 0.5 require 0.4.
    iterateScan(points, result);
    if (recoveryAccepted(result, median_residual) &&
        (translation_of(imuPose()) - translation_of(predicted)).norm() <= jump_limit &&
        static_cast<double>(result.correspondences) / static_cast<double>(n) >=
            median_ratio * params.recovery_min_match_fraction) {
        return true;
    }
    restoreFilter(snapshot);
    return false;
}

// The first scan after a gap in the data is kept only where a plain update from the held pose
// fits it as well as the scans tracked before the gap, and not further off than the gap's
// motion allows. Anything less (a loosened residual, a search) could be a similar-looking
// place nearby, and every later scan would then track that wrong place: a new segment is the
// honest answer instead.
void LioOdometry::placeAfterGap(std::span<const Vector3d> points, const Eigen::Matrix4d& t0, std::uint64_t s,
                                std::uint64_t t, ScanResult& result) {
    const FilterSnapshot snapshot = saveFilter();
    const double median_ratio = median_of(match_ratio_window);
    const double median_residual = median_of(residual_window);
    // A 10 s gap with a rate of 0.5 m/s and a base of 1 m allows 6 m.
    const double jump_limit =
        result.seconds_since_map_update * params.recovery_jump_rate + params.recovery_jump_base;
    iterateScan(points, result);
    const bool fits = result.status == ScanStatus::None && !points.empty() &&
                      result.mean_residual <= std::max(params.recovery_residual_floor,
                                                       params.recovery_residual_factor * median_residual) &&
                      static_cast<double>(result.correspondences) / static_cast<double>(points.size()) >=
                          median_ratio * params.recovery_min_match_fraction &&
                      (translation_of(imuPose()) - translation_of(t0)).norm() <= jump_limit;
    if (fits) {
        result.outcome = ScanOutcome::Relocalised;
        commitScan(points, t0, s, t, result);
        return;
    }
    // Has to precede startSegment, which anchors the new map at the filter's current pose.
    restoreFilter(snapshot);
    startSegment(result);
    last_map_update_ns = t;
    trimHistories(s);
}

// Gives up the old map and seeds a new one with this scan at the current pose. An implausible
// velocity is zeroed. Callers set last_map_update_ns themselves.
void LioOdometry::startSegment(ScanResult& result) {
    ++segment;
    LioState start = filter.state;
    if (start.velocity.norm() > params.max_speed) {
        start.velocity.setZero();
    }
    const double sigma =
        result.seconds_since_map_update * params.recovery_jump_rate + params.recovery_jump_base;
    filter.reanchor(start, Eigen::Matrix3d::Identity(), sigma * sigma, 1.0);
    map = VoxelMap(params.map_voxel_size, map.max_points_per_voxel);
    const Eigen::Matrix4d pose = imuPose();
    insertIntoMap(pose);
    // Set directly, since cropMap would compare against a centre from the old map.
    crop_centre = translation_of(pose);
    last_insert_position = translation_of(pose);
    imu_only_seconds = 0.0;
    failed_scans = 0;
    // Medians from the old map must not judge scans against the new one.
    match_ratio_window.clear();
    residual_window.clear();
    result.registered = true;
    result.status = ScanStatus::None;
    result.outcome = ScanOutcome::NewSegment;
    result.segment = segment;
    result.map_updated = true;
    result.pose = pose;
}

}  // namespace zavrin::slam
