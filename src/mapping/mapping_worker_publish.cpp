/*
 * Places finished scans in the scene store and publishes what other threads read about the
 * mapping. publishScan asks displayPose where an accepted scan belongs in the chosen frame, then
 * appends it to the store; backfillColours later colours points that went in without colour.
 * refreshStatus gathers the feed's and the worker's figures into one MappingStatus, and status()
 * joins the last published one with the queue's live figures. The map read-outs wait for
 * feed_lock, while status() and gnssTightStatus() read copies kept under status_lock.
 */
#include "mapping/mapping_worker.hpp"

#include "georef/georeferencer.hpp"
#include "platform/perf_trace.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>

namespace zavrin::desktop {
namespace {

// Nanoseconds, so 0.2 s: how far a scan may lie before the first or after the last recorded pose
// and still be shown at that pose.
constexpr std::uint64_t kOdometryTolerance = 200'000'000;

// Eigen stores the matrix column by column, so the translation lands in elements 12 to 14, where
// the renderer's hand-over looks for the position.
ScenePose scene_pose(const Eigen::Matrix4d& m) {
    ScenePose pose;
    for (int i = 0; i < 16; ++i) {
        pose[static_cast<std::size_t>(i)] = m.data()[i];
    }
    return pose;
}

// Colours 0..1 from the odometry's camera colour state, for the store's colourer and backfill.
// The feed must outlive the colourer; both run under the feed lock.
ScanColourer feed_colourer(const MappingFeed& feed) {
    return [&feed](std::span<const ScenePosition> positions) {
        std::vector<Eigen::Vector3d> points;
        points.reserve(positions.size());
        for (const ScenePosition& p : positions) {
            points.emplace_back(p[0], p[1], p[2]);
        }
        return feed.colourPoints(points);
    };
}

}  // namespace

// Zero stands for an origin not yet set. A time before the origin also gives 0, because the
// unsigned subtraction would otherwise wrap to a huge value.
double MappingWorker::sessionSeconds(std::uint64_t time) const {
    if (session_origin == 0 || session_origin > time) {
        return 0.0;
    }
    // The subtraction is done in integers first: a nanosecond stamp can exceed what a double holds
    // exactly, while the difference is small. An origin of 5'000'000'000 and a time of
    // 7'500'000'000 give 2.5 s.
    return static_cast<double>(time - session_origin) * 1e-9;
}

// Chooses the pose a scan is drawn at: the identity for the Sensor frame, the recorded track for
// RecordedOdometry, and the given map pose for the rest. No value means the track does not cover
// the time, and publishScan then leaves the scan out of the store. It takes no lock itself, so the
// caller holds feed_lock, which guards recorded_odometry. The track has to be sorted by time for
// the search below.
std::optional<Eigen::Matrix4d> MappingWorker::displayPose(std::uint64_t time,
                                                          const Eigen::Matrix4d& pose) const {
    // Read once, so both tests below judge the same mode even if another thread changes it
    // meanwhile.
    const FixedFrame mode = fixed_frame.load();
    if (mode == FixedFrame::Sensor) {
        return Eigen::Matrix4d::Identity();
    }
    if (mode != FixedFrame::RecordedOdometry) {
        return pose;
    }
    const std::vector<TimedOdometryPose>& track = recorded_odometry;
    if (track.empty()) {
        return std::nullopt;
    }
    // Testing the order first keeps the unsigned difference from wrapping. With the first pose at
    // 1.0 s, a scan at 0.85 s takes that pose, and one at 0.75 s gets none.
    if (time < track.front().time_ns) {
        return track.front().time_ns - time <= kOdometryTolerance ? std::optional(track.front().pose)
                                                                  : std::nullopt;
    }
    if (time > track.back().time_ns) {
        return time - track.back().time_ns <= kOdometryTolerance ? std::optional(track.back().pose)
                                                                 : std::nullopt;
    }
    // Finds the first pose not earlier than the time. The two range checks above ensure there is
    // one, so the result can be dereferenced without a test for the end.
    const auto after =
        std::lower_bound(track.begin(), track.end(), time,
                         [](const TimedOdometryPose& p, std::uint64_t t) { return p.time_ns < t; });
    // An exact match needs no blending, and the test for the first element keeps the step back
    // below inside the vector.
    if (after->time_ns == time || after == track.begin()) {
        return after->pose;
    }
    const auto before = after - 1;
    const double span = static_cast<double>(after->time_ns - before->time_ns);
    // The fraction of the way from the earlier to the later pose: between 10.0 s and 10.1 s, a
    // scan at 10.025 s gives 0.25. The tolerance applies only beyond the ends of the track;
    // between two recorded poses a gap of whatever length is interpolated.
    const double f = span > 0.0 ? static_cast<double>(time - before->time_ns) / span : 0.0;
    return gnss::interpolate_rigid_pose(before->pose, after->pose, f);
}

// Takes the lock that displayPose expects its caller to hold.
std::optional<Eigen::Matrix4d> MappingWorker::displayPoseForTest(std::uint64_t time,
                                                                 const Eigen::Matrix4d& pose) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return displayPose(time, pose);
}

// The poses must already be in time order, since they are stored as given and displayPose searches
// them by bisection.
void MappingWorker::setRecordedOdometryForTest(std::vector<TimedOdometryPose> poses) {
    const std::lock_guard<std::mutex> lock(feed_lock);
    recorded_odometry = std::move(poses);
}

// Hands one finished scan to the scene store; the caller holds the feed lock. Rejected scans are
// left out, and so is a scan without a display pose, which also leaves last_published_scan_time as
// it was. The time spent is recorded in that last case too.
void MappingWorker::publishScan(const ScanUpdate& update) {
    if (!update.accepted || !scenePublishing) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (const std::optional<Eigen::Matrix4d> p = displayPose(update.time, update.pose)) {
        const double seconds = sessionSeconds(update.time);
        last_published_scan_time = update.time;
        const std::vector<slam::Keyframe>& keyframes = feed->loopClosure().keyframes;
        // A keyframe pose is a map pose, so it can serve as an anchor only for points placed in
        // the Map frame. In the other frames, or before the first keyframe exists, the anchor is
        // ended so that an earlier one does not stay in force for this scan.
        if (fixed_frame.load() != FixedFrame::Map || keyframes.empty()) {
            store.endAnchor();
        } else {
            // The newest keyframe is the anchor, and it is set before the scan is appended.
            store.setAnchor(keyframes.back().id, scene_pose(keyframes.back().pose.matrix()));
        }
        // Camera colour exists once the odometry holds visual records or a camera frame coloured
        // points; until then points are stored uncoloured, waiting for the colour backfill.
        const ScanColourer colourer =
            feed->visualRecordCount() != 0 || coloured_points != 0 ? feed_colourer(*feed) : ScanColourer{};
        const ScenePose pose = scene_pose(*p);
        // The points are still in the body frame here, so the pose has to go with them to place
        // them.
        store.appendScan(pose, update.points, seconds, colourer);
        store.setCurrentPose(pose);
        // The last column of the pose is the position. In the Sensor frame the pose is the
        // identity, so the trajectory gets the origin each time.
        store.appendTrajectoryPoint(ScenePosition{(*p)(0, 3), (*p)(1, 3), (*p)(2, 3)});
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Summed over calls, whereas the performance sample below holds this call alone.
    publish_ms_in_packet += ms;
    platform::record_perf_sample(platform::kPerfMapPublishMs, ms);
}

// Colours stored points from the camera colour gathered since they were appended, at most once a
// second. Until a camera frame has coloured some points there is nothing to take colour from, and
// the call returns before it touches the timer. The caller holds the feed lock, as the colourer
// reads the feed.
void MappingWorker::backfillColours() {
    if (coloured_points == 0 || !scenePublishing) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_backfill < std::chrono::seconds(1)) {
        return;
    }
    // Stamped before the work, so the second runs from the start of a backfill: one that takes 300
    // ms leaves 700 ms until the next may begin.
    last_backfill = now;
    backfill_scene_colours(store, feed_colourer(*feed));
}

// Builds the whole status in a local value and publishes it in one step, so a reader never sees
// half of it. The caller holds feed_lock, as updateGeoreference and collectRebuild do. The camera
// model, queue and status locks are taken one after another, each released before the next, so no
// order among those three has to be kept.
void MappingWorker::refreshStatus() {
    MappingStatus s;
    const MappingFeed& f = *feed;
    s.tracking_state = f.tracking_state;
    s.start_mode = f.start_mode;
    s.tracking = f.tracking_state == TrackingState::Tracking;
    // A coasting feed can still be in the Tracking state, so a loss is shown by this flag beside
    // tracking and not by a change of state.
    s.track_lost = s.tracking && f.coasting;
    s.status_text = f.statusText();
    s.rebuilding_viewport = rebuilding_viewport;
    s.last_loop_update_ms = last_loop_update_ms;
    s.last_viewport_rebuild_ms = last_viewport_rebuild_ms;
    // In other states the position keeps its default value instead of an outdated one.
    if (f.tracking_state == TrackingState::Tracking) {
        const Eigen::Vector3d p = f.position();
        s.position = {p.x(), p.y(), p.z()};
    }
    s.scans_accepted = f.scans_accepted;
    s.scans_rejected = f.scans_rejected;
    s.map_points = f.geometryPointCount();
    s.degenerate_scans = f.degenerateScanCount();
    s.points_received = points_received;
    s.imu_samples_received = imu_samples_received;
    s.camera_frames_used = camera_frames_used;
    s.camera_frames_refused = camera_frames_refused;
    s.camera_frames_undated = camera_frames_undated;
    s.coloured_points = coloured_points;
    {
        const std::lock_guard<std::mutex> lock(camera_model_lock);
        s.camera_model_present = camera_model.has_value();
    }
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        s.camera_frames_in = camera_frames_in;
        s.camera_frames_undecodable = camera_frames_undecodable;
        s.camera_frames_trimmed = camera_frames_trimmed;
    }
    s.has_recorded_odometry = !recorded_odometry.empty();
    const slam::LoopClosure& loop = f.loopClosure();
    s.loops_closed = loop.loops_closed;
    s.keyframes = loop.keyframes.size();
    s.revisits_seen = loop.candidates_checked;
    s.revisits_unverified = loop.candidates_rejected;
    s.point_budget = loop.config.compact_point_budget;
    s.points_used = loop.compact_point_count;
    s.points_dropped = loop.dropped_point_count;
    s.best_revisit_fit_m = loop.best_residual;
    s.loop_sigma_m = f.loop_position_sigma;
    s.scan_quality = f.health.level;
    s.scan_quality_advice = f.health.advice;
    s.scan_quality_evidence = f.health.evidence;
    s.tracking_losses = f.tracking_losses;
    s.relocalisations = f.relocalisations;
    s.map_segments = f.new_segments;
    s.scans_against_imu = f.scans_against_imu;
    s.largest_speed_against_imu = f.largest_speed_against_imu;
    s.recovery_imu_seconds = f.last_outage_seconds;
    s.observability = f.constraint_average;
    s.last_correspondences = f.last_correspondences;
    s.last_residual = f.last_residual;
    s.last_iterations = f.last_iterations;
    s.max_iterations = f.configuration().estimator.max_iterations;
    s.last_surfaces = f.last_surfaces;
    s.last_published_scan_time = last_published_scan_time;
    s.session_origin = session_origin;
    s.georeference = f.georeferencer().status();
    s.gnss_time_from_utc = fix_clock.last_retimed;
    s.gnss_latency_ms = fix_clock.last_latency_ms;
    s.gnss_fix_seen = gnss_fix_seen;
    s.clock_refused_packets = clock_refused_packets;
    s.clock_refusal_text = clock_refusal_text;
    // Replaces the feed's own text, so it has to come after statusText() was stored above. A
    // failure, handled below, replaces it in turn.
    if (clock_refused_packets != 0) {
        s.status_text = "Not tracking -- device clock mode not supported (" + clock_refusal_text + "); " +
                        std::to_string(clock_refused_packets) + " packets refused";
    }
    // Fetched before status_lock is taken, so readers of the status wait only for the short
    // hand-over below.
    GnssTightStatus tight = f.gnssTightStatus();
    const std::lock_guard<std::mutex> lock(status_lock);
    published_tight_status = std::move(tight);
    // A failure lasts: its reason and text exist only in the published status, so they are carried
    // over before that is replaced. The counters are still refreshed, but tracking and rebuilding
    // are shown as ended.
    if (failed) {
        s.failed = true;
        s.failure_reason = published_status.failure_reason;
        s.status_text = published_status.status_text;
        s.tracking = false;
        s.track_lost = false;
        s.rebuilding_viewport = false;
    }
    published_status = std::move(s);
}

// Takes the queue lock and the status lock in turn, never both at once, and does not take
// feed_lock itself, so a caller need not wait for a scan being mapped.
MappingStatus MappingWorker::status() const {
    // The queue first: a packet leaves the count of those waiting only once the status that
    // holds it is published, so a status read after the queue never misses a packet.
    MappingStatus queue_side;
    {
        const std::lock_guard<std::mutex> lock(queue_lock);
        queue_side.camera_frames_in = camera_frames_in;
        queue_side.camera_frames_undecodable = camera_frames_undecodable;
        queue_side.camera_frames_trimmed = camera_frames_trimmed;
        // Packets taken off the queue but not finished still count: 1 in flight and 4 queued give
        // 5.
        queue_side.queued_packets = in_flight.load() + packet_queue.size();
        // With nothing waiting the lag is 0 by definition and is not computed. Otherwise
        // lagSeconds() runs with queue_lock held.
        queue_side.lag_seconds = queue_side.queued_packets != 0 ? lagSeconds() : 0.0;
        queue_side.dropped_packets = refused_packets;
        queue_side.map_restarts = map_restarts;
        queue_side.preview_fidelity_step = fidelity_step_shown;
        queue_side.preview_voxel_m = fidelity_voxel_shown;
    }
    MappingStatus s;
    {
        const std::lock_guard<std::mutex> lock(status_lock);
        s = published_status;
    }
    // The live queue figures replace those in the copy, which are as old as the last refresh. The
    // packet, lag, restart and preview figures are not filled in by refreshStatus at all and come
    // only from here.
    s.camera_frames_in = queue_side.camera_frames_in;
    s.camera_frames_undecodable = queue_side.camera_frames_undecodable;
    s.camera_frames_trimmed = queue_side.camera_frames_trimmed;
    s.queued_packets = queue_side.queued_packets;
    s.lag_seconds = queue_side.lag_seconds;
    s.dropped_packets = queue_side.dropped_packets;
    s.map_restarts = queue_side.map_restarts;
    s.preview_fidelity_step = queue_side.preview_fidelity_step;
    s.preview_voxel_m = queue_side.preview_voxel_m;
    return s;
}

// This and the other single read-outs each take the lock anew, so the map may change between two
// calls. Use mapSnapshot when points and their attributes must match by index.
std::vector<Eigen::Vector3d> MappingWorker::mapPoints() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->mapPoints();
}

std::vector<std::uint8_t> MappingWorker::mapIntensities() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->mapIntensities();
}

std::vector<std::uint8_t> MappingWorker::mapPointFlags() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->mapPointFlags();
}

std::vector<double> MappingWorker::mapPointTimes() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->mapPointTimes();
}

std::vector<MapColour> MappingWorker::mapPointColours() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->mapPointColours();
}

// Reads all five arrays under one lock, so they describe the same state of the map.
MappingWorker::MapSnapshot MappingWorker::mapSnapshot() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    MapSnapshot snapshot;
    snapshot.points = feed->mapPoints();
    snapshot.intensities = feed->mapIntensities();
    snapshot.flags = feed->mapPointFlags();
    snapshot.times = feed->mapPointTimes();
    snapshot.colours = feed->mapPointColours();
    return snapshot;
}

// Gives the keyframes with their ids and the poses they hold at the time of the call, in the order
// of the loop closure's list.
std::vector<KeyframePose> MappingWorker::keyframePoses() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    std::vector<KeyframePose> out;
    for (const slam::Keyframe& keyframe : feed->loopClosure().keyframes) {
        out.push_back(KeyframePose{keyframe.id, keyframe.pose.matrix()});
    }
    return out;
}

// Returns the feed's keyframePoses(), whose entries carry a time in seconds; the worker's own
// keyframePoses() carries ids instead.
std::vector<TimedPose> MappingWorker::keyframeTrajectory() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->keyframePoses();
}

std::vector<TimedPose> MappingWorker::correctedTrajectory() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->correctedTrajectory();
}

GeoreferenceAlignment MappingWorker::georeference() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->georeference();
}

gnss::GnssConfig MappingWorker::georeferenceDetails() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->georeferencer().options();
}

std::vector<GnssFixTrackRow> MappingWorker::gnssFixes() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->georeferencer().fixTrack();
}

GnssTightStatus MappingWorker::gnssTightStatus() const {
    // Published with the status rather than read under the feed lock, which the final solve
    // holds for seconds: the capture screen reads this while that solve runs.
    const std::lock_guard<std::mutex> lock(status_lock);
    return published_tight_status;
}

// Both halves are needed to relate host times to the feed's time line, so there is no value until
// a clock offset has been observed and the feed has its time origin.
std::optional<CameraClockInfo> MappingWorker::cameraClockInfo() const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    if (!fix_clock.has_offset || feed->time_origin == 0) {
        return std::nullopt;
    }
    return CameraClockInfo{feed->time_origin, fix_clock.offset};
}

std::optional<Eigen::Vector3d> MappingWorker::pickPoint(const Eigen::Vector3d& origin,
                                                        const Eigen::Vector3d& direction) const {
    const std::lock_guard<std::mutex> lock(feed_lock);
    return feed->pickPoint(origin, direction);
}

// The status is refreshed under the same lock, so it shows this result before another thread can
// change the feed.
void MappingWorker::updateGeoreference() {
    const std::lock_guard<std::mutex> lock(feed_lock);
    feed->updateGeoreference();
    refreshStatus();
}

// Collects under feed_lock, as the feed's map may change here, and publishes the outcome before
// letting go.
void MappingWorker::collectRebuild() {
    const std::lock_guard<std::mutex> lock(feed_lock);
    feed->collectRebuild();
    refreshStatus();
}

}  // namespace zavrin::desktop
