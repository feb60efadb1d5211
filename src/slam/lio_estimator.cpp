/*
 * Decides when each waiting camera frame may be used and then colours map points from it. IMU
 * samples and point runs are fed to the odometry, after which processCameraFrames releases frames
 * from the front of one queue. With camera_in_filter set, scans are closed at frame times so that
 * a frame can act on the filter at its own state; otherwise the pose comes from the odometry's
 * interpolated trajectory. Scan results that arise while a camera frame is added wait in
 * pending_scan_results and go out first with the next addImu or addScan.
 */
#include "slam/lio_estimator.hpp"

#include "slam/state_history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavrin::slam {
namespace {

// Frame times are signed in the observation; a negative time never reaches the estimator in
// practice and reads as 0 here instead of wrapping around.
std::uint64_t frame_time_of(const CameraObservation& frame) {
    return frame.time > 0 ? static_cast<std::uint64_t>(frame.time) : 0;
}

// A map point that landed in the image: pixel, camera-frame z (not the distance along the ray) and
// its index in the queried point list.
struct ProjectedPoint {
    double u = 0.0;
    double v = 0.0;
    double depth = 0.0;
    std::size_t index = 0;
};

// Overrides the tracking section's own camera transform, so that both camera steps and the
// colouring share one extrinsic.
TrackingParams tracking_params_of(const LioConfig& config) {
    TrackingParams params = config.tracking;
    params.body_from_camera = config.visual_step.body_from_camera;
    return params;
}

}  // namespace

LioEstimator::LioEstimator(const LioConfig& cfg, const TrackingStartParams& start)
    : config(cfg),
      odometry(cfg),
      visual_map(cfg.visual_map),
      radiance_map(cfg.radiance_map),
      visual_step(cfg.visual_step),
      tracking_step(tracking_params_of(cfg)),
      start_window(start) {}

StartMode LioEstimator::addStartSample(const domain::ImuSample& sample) {
    const std::optional<TrackingStart> start = start_window.add(sample);
    if (!start) {
        return StartMode::None;
    }
    // Kept outside initialise, so a later restart from a given state goes on using the scale found
    // here.
    accel_scale = start->accel_scale;
    initialise(start->state);
    return start->mode;
}

void LioEstimator::append(std::vector<ScanResult>& to, std::vector<ScanResult>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A scan may be closed at t once a point at or past t has arrived, or, when points are late or
// absent, once the IMU is frame_wait_ns beyond t. With a 20 ms wait, a frame at 1.000 s is covered
// by an IMU sample at 1.020 s. The subtraction from the maximum keeps t + frame_wait_ns from
// wrapping.
bool LioEstimator::odometryCoversTime(std::uint64_t t) const {
    const std::optional<std::uint64_t> point = odometry.latestPointTime();
    const std::optional<std::uint64_t> imu = odometry.latestImuTime();
    if (point && *point >= t) {
        return true;
    }
    return imu && t <= std::numeric_limits<std::uint64_t>::max() - config.frame_wait_ns &&
           *imu >= t + config.frame_wait_ns;
}

std::vector<ScanResult> LioEstimator::addImu(const domain::ImuSample& sample) {
    domain::ImuSample scaled = sample;
    for (double& a : scaled.accel) {
        a *= accel_scale;
    }
    // Results held back by addCameraFrame come first, which keeps the output in the order it
    // arose; the clear is needed because a moved-from vector has unspecified contents.
    std::vector<ScanResult> results = std::move(pending_scan_results);
    pending_scan_results.clear();
    append(results, odometry.queueImu(scaled));
    if (config.camera_in_filter && !pending_frames.empty() && odometry.hasPendingPoints()) {
        const std::uint64_t t = frame_time_of(pending_frames.front());
        if (odometryCoversTime(t)) {
            append(results, odometry.closeScanAt(t));
        }
    }
    processCameraFrames();
    return results;
}

std::vector<ScanResult> LioEstimator::addScan(std::span<const domain::DecodedPoint> points) {
    std::vector<ScanResult> results = std::move(pending_scan_results);
    pending_scan_results.clear();
    if (!config.camera_in_filter) {
        append(results, odometry.queuePoints(points));
        processCameraFrames();
        return results;
    }
    // Splits the run at the waiting frames' times so that each scan ends where a frame needs the
    // filter. For a frame at 50 ms and points at 40, 50 and 60 ms, the first two are queued, the
    // scan is closed at 50 ms, the frame is processed, and the last point is queued afterwards.
    std::size_t cursor = 0;
    while (!pending_frames.empty()) {
        const std::uint64_t t = frame_time_of(pending_frames.front());
        std::size_t i = cursor;
        // Relies on the points being in ascending time order: the search stops at the first later
        // one.
        while (i < points.size() && points[i].device_time_ns <= t) {
            ++i;
        }
        if (i > cursor) {
            append(results, odometry.queuePoints(points.subspan(cursor, i - cursor)));
            cursor = i;
        }
        // A point left over in this run is later than t, which proves that the points up to t are
        // in without asking the odometry.
        if (odometry.hasPendingPoints() && (i < points.size() || odometryCoversTime(t))) {
            append(results, odometry.closeScanAt(t));
        }
        const std::size_t waiting = pending_frames.size();
        processCameraFrames();
        // If no frame was released, the front one is still waiting for the odometry and another
        // pass would change nothing, so the loop must end here.
        if (pending_frames.size() == waiting || pending_frames.empty()) {
            break;
        }
    }
    if (cursor < points.size()) {
        append(results, odometry.queuePoints(points.subspan(cursor)));
    }
    processCameraFrames();
    return results;
}

std::vector<CameraFrameResult> LioEstimator::addCameraFrame(CameraObservation frame) {
    pending_frames.push_back(std::move(frame));
    // Drops the oldest frames first, yet reports each as skipped so the caller can account for it.
    // With a limit of 60 the 61st frame pushes out the first; a limit of 0 drops even the new one,
    // hence the empty check below.
    while (pending_frames.size() > config.max_pending_frames) {
        CameraFrameResult dropped;
        dropped.skipped = true;
        dropped.frame_time = frame_time_of(pending_frames.front());
        frame_results.push_back(dropped);
        pending_frames.pop_front();
        ++dropped_frames;
    }
    if (config.camera_in_filter && !pending_frames.empty()) {
        const std::uint64_t t = frame_time_of(pending_frames.front());
        if (odometryCoversTime(t)) {
            // This call returns camera results only, so the scans closed here are stored for the
            // next addImu or addScan.
            append(pending_scan_results, odometry.closeScanAt(t));
        }
    }
    processCameraFrames();
    std::vector<CameraFrameResult> out = std::move(frame_results);
    frame_results.clear();
    return out;
}

void LioEstimator::initialise(const LioState& state) {
    odometry.restart(state);
    radiance_map = RadianceMap(config.radiance_map);
    visual_map = VisualMap(config.visual_map);
    tracking_step = FrameTrackingStep(tracking_params_of(config));
    pending_frames.clear();
    frame_results.clear();
    pending_scan_results.clear();
    dropped_frames = 0;
}

// Handles frames strictly from the front: one whose time the odometry cannot release yet also
// holds back those behind it.
void LioEstimator::processCameraFrames() {
    while (!pending_frames.empty()) {
        const std::uint64_t t = frame_time_of(pending_frames.front());
        if (!odometry.releaseImuUntil(t)) {
            return;
        }
        CameraObservation frame = std::move(pending_frames.front());
        pending_frames.pop_front();
        CameraFrameResult result;
        result.frame_time = t;
        result.odometry_time = odometry.state().time_ns;
        const double ts = static_cast<double>(t) * 1e-9;
        LioState state;
        if (config.camera_in_filter) {
            // The frame is used at the filter's own state, which has just reached its time.
            runCameraSteps(frame, result);
            state = odometry.state();
            result.state_time = state.time_ns;
        } else {
            // Without a trajectory state for this time the frame is reported as skipped, and the
            // loop goes on so that it cannot block later frames.
            const std::optional<LioState> at = odometry.stateAt(t);
            if (!at) {
                result.skipped = true;
                frame_results.push_back(result);
                continue;
            }
            state = *at;
            result.state_time = at->time_ns;
        }
        result.samples_added = colouriseFromFrame(frame, state, ts, result);
        result.applied = true;
        frame_results.push_back(result);
    }
}

void LioEstimator::runCameraSteps(const CameraObservation& frame, CameraFrameResult& result) {
    if (frame.pyramid.empty()) {
        return;
    }
    if (config.frame_tracking_update) {
        // Tracking runs first on the same filter object, so the visual step starts from whatever
        // state tracking leaves.
        result.tracking = tracking_step.process(frame, odometry.filter, odometry.map);
    }
    if (config.visual_map_update) {
        result.visual = visual_step.process(frame, odometry.filter, visual_map, odometry.map);
        // The pose is read after both steps, so patches are evicted around the updated camera
        // position.
        const Eigen::Vector3d centre =
            (state_pose(odometry.state()) * config.visual_step.body_from_camera).topRightCorner<3, 1>();
        visual_map.evict(centre, config.visual_map.keep_radius_m, config.visual_map.max_patches);
    }
}

// Works in two passes: the first projects the nearby map points and fills a coarse depth grid, the
// second colours those not hidden behind nearer ones. The grid must be complete before any point
// is tested against it.
std::uint64_t LioEstimator::colouriseFromFrame(const CameraObservation& frame, const LioState& state,
                                               double time_s, CameraFrameResult& result) {
    const CameraIntrinsics& intrinsics = frame.camera.intrinsics;
    if (!frame.colour || intrinsics.width == 0 || intrinsics.height == 0) {
        return 0;
    }
    const Eigen::Matrix4d world_from_camera = state_pose(state) * config.visual_step.body_from_camera;
    const Eigen::Matrix4d camera_from_world = rigid_inverse(world_from_camera);
    const Eigen::Vector3d centre = world_from_camera.topRightCorner<3, 1>();
    const std::vector<Eigen::Vector3d> points = odometry.map.pointsWithin(centre, config.colour_radius_m);
    if (points.empty()) {
        return 0;
    }
    // At least one pixel per cell avoids a division by zero, and a negative splat counts as none.
    const std::int64_t cell = std::max<std::int32_t>(config.zbuffer_cell_px, 1);
    const std::int64_t splat = std::max<std::int32_t>(config.zbuffer_splat_cells, 0);
    // Rounds up so that a partial last cell is covered: with 8-pixel cells, 1080 rows give 135
    // cells and 1081 give 136.
    const std::int64_t rows = (static_cast<std::int64_t>(intrinsics.height) + cell - 1) / cell;
    const std::int64_t columns = (static_cast<std::int64_t>(intrinsics.width) + cell - 1) / cell;
    std::vector<double> depth(static_cast<std::size_t>(rows * columns),
                              std::numeric_limits<double>::infinity());

    const Eigen::Matrix3d r = camera_from_world.topLeftCorner<3, 3>();
    const Eigen::Vector3d tr = camera_from_world.topRightCorner<3, 1>();
    std::vector<ProjectedPoint> projected;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Eigen::Vector3d q = r * points[k] + tr;
        // Rejects points behind the camera as well as a NaN depth.
        if (!(q.z() > 0.0)) {
            continue;
        }
        const std::optional<Eigen::Vector2d> pixel = frame.camera.project(q);
        if (!pixel) {
            continue;
        }
        projected.push_back({pixel->x(), pixel->y(), q.z(), k});
        // Spreads the depth over neighbouring cells to close gaps between sparse points: at u =
        // 100 with 8-pixel cells and a splat of 1, columns 11 to 13 take it, clamped to the grid.
        const std::int64_t cu = static_cast<std::int64_t>(pixel->x()) / cell;
        const std::int64_t cv = static_cast<std::int64_t>(pixel->y()) / cell;
        for (std::int64_t row = std::max<std::int64_t>(0, cv - splat); row <= std::min(rows - 1, cv + splat);
             ++row) {
            for (std::int64_t col = std::max<std::int64_t>(0, cu - splat);
                 col <= std::min(columns - 1, cu + splat); ++col) {
                double& d = depth[static_cast<std::size_t>(row * columns + col)];
                d = std::min(d, q.z());
            }
        }
    }
    result.points_projected = projected.size();

    const RgbImage& colour = *frame.colour;
    // The colour image may differ in size from the one the intrinsics describe: at half the width,
    // u = 100 samples column 50.
    const double sx = static_cast<double>(colour.width) / static_cast<double>(intrinsics.width);
    const double sy = static_cast<double>(colour.height) / static_cast<double>(intrinsics.height);
    std::uint64_t added = 0;
    for (const ProjectedPoint& p : projected) {
        const std::int64_t row = static_cast<std::int64_t>(p.v) / cell;
        const std::int64_t col = static_cast<std::int64_t>(p.u) / cell;
        const double nearest = depth[static_cast<std::size_t>(row * columns + col)];
        // The tolerance grows with distance: with a ratio of 0.25, a margin of 0.1 m and a nearest
        // depth of 4 m, points deeper than 5.1 m count as hidden.
        if (p.depth > (1.0 + config.occlusion_ratio) * nearest + config.occlusion_margin_m) {
            ++result.points_occluded;
            continue;
        }
        const std::optional<std::array<float, 3>> rgb = colour.sample_bilinear(p.u * sx, p.v * sy);
        // A point without a colour sample counts neither as occluded nor as added, so those two
        // need not sum to points_projected.
        if (!rgb) {
            continue;
        }
        radiance_map.update(points[p.index], *rgb, {100.0f, 100.0f, 100.0f}, time_s);
        ++added;
    }
    radiance_map.evict(centre, config.radiance_map.keep_radius_m, config.radiance_map.max_samples);
    return added;
}

}  // namespace zavrin::slam
