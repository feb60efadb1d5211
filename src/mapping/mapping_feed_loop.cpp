/*
 * Turns registered scans into keyframes, trajectory records and georeference input, and carries
 * loop and anchor corrections into the estimator's maps. An applied correction is composed into
 * pending_correction and dispatched as a rebuild; a later poll or collect takes the result and
 * swaps the maps in. One rebuild runs at a time, so corrections that arrive meanwhile accumulate
 * and leave with the next dispatch. loop_closure.keyframes holds corrected poses at once, while
 * entries already in keyframe_poses change only when a rebuild lands.
 */
#include "mapping/mapping_feed.hpp"

#include "mapping/keyframe_readout.hpp"
#include "platform/perf_trace.hpp"
#include "platform/warnings.hpp"
#include "slam/downsample.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace zavrin::desktop {
namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Copies the matrix as it is, without making the rotation orthonormal again, so m must already be
// a rigid transform.
Eigen::Isometry3d isometry_of(const Eigen::Matrix4d& m) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.matrix() = m;
    return pose;
}

}  // namespace

void MappingFeed::offerKeyframe(const slam::ScanResult& result, double relative_s) {
    if (!config.keyframes_enabled || !result.registered || result.downsampled.empty()) {
        return;
    }
    const Eigen::Isometry3d pose = isometry_of(result.pose);
    // A scan too close to the last keyframes still hands its points to the loop closure, but
    // starts no search and no rebuild.
    if (!loop_closure.needs_keyframe(pose)) {
        loop_closure.addScanPoints(pose, result.deskewed_points);
        return;
    }
    auto start = std::chrono::steady_clock::now();
    slam::DownsampledScan thinned =
        slam::downsample_scan(result.deskewed_points, config.keyframe_downsample_m);
    platform::record_perf_sample(platform::kPerfMapKfDownsampleMs, elapsed_ms(start));
    // When thinning leaves nothing, the registration's own points stand in; they were checked
    // above, so a keyframe is not added empty. Points and intensities switch together because they
    // must come from the same scan reduction.
    const bool use_registration = thinned.points.empty();
    const std::vector<Eigen::Vector3d>& points = use_registration ? result.downsampled : thinned.points;
    const std::vector<float>& intensities = use_registration ? result.intensities : thinned.intensities;

    start = std::chrono::steady_clock::now();
    const Eigen::Matrix<double, 6, 6> information = estimator->poseInformation();
    const slam::LoopClosureResult loop =
        loop_closure.add_keyframe(pose, points, intensities, relative_s, information);
    platform::record_perf_sample(platform::kPerfMapLoopKeyframeMs, elapsed_ms(start));
    handleLoopResult(loop);
}

void MappingFeed::recordTrajectory(const Eigen::Matrix4d& pose, double relative_s) {
    trajectory.push_back(
        make_trajectory_record(pose, relative_s, loop_closure.keyframes, config.keyframes_enabled));
}

void MappingFeed::georeferenceScan(const slam::ScanResult& result, std::uint64_t device_time_ns) {
    // A device time of 0 means the scan carries no time, so it could not be matched to any fix.
    if (!result.registered || device_time_ns == 0) {
        return;
    }
    georeferencer_->setTimeOrigin(time_origin);
    georeferencer_->addPose(device_time_ns, result.pose, loop_closure.keyframes);
    if (config.gnss.tight_coupling) {
        tight_coupler.setTimeOrigin(time_origin);
        tight_coupler.addPose(device_time_ns, result.pose, loop_closure.keyframes);
    }
    // Anchors are taken after the pose is added. If two are due and both are applied while no
    // rebuild runs, the first starts one and the second waits in pending_correction.
    for (const GnssAnchorDue& anchor : georeferencer_->takeAnchors()) {
        handleLoopResult(loop_closure.addGnssAnchor(anchor.keyframe_id, anchor.position_m, anchor.weight));
    }
}

void MappingFeed::handleLoopResult(const slam::LoopClosureResult& result) {
    if (!result.applied) {
        return;
    }
    // Set before the dispatch: if a rebuild is already running, dispatchRebuild returns early and
    // this flag is what makes pollRebuild or collectRebuild start the next one.
    rebuild_requested = true;
    // A result without a covariance leaves the one still pending in place.
    if (result.latest_covariance) {
        pending_loop_covariance = result.latest_covariance;
    }
    // The newest correction multiplies from the left because it acts on the already corrected
    // frame: A followed by B gives B * A.
    pending_correction = result.correction.matrix() * pending_correction;
    syncKeyframePoses();
    dispatchRebuild();
}

// Brings keyframe_poses to the loop closure's set of ids while keeping the stored pose of every id
// already known. It walks both lists once, so both must ascend by id. With stored ids 1, 2, 4 and
// keyframes 2, 4, 5, it drops 1, keeps the stored poses of 2 and 4 and adds 5 with its current
// pose.
void MappingFeed::syncKeyframePoses() {
    std::vector<KeyframePose> synced;
    synced.reserve(loop_closure.keyframes.size());
    std::size_t old = 0;
    for (const slam::Keyframe& keyframe : loop_closure.keyframes) {
        while (old < keyframe_poses.size() && keyframe_poses[old].id < keyframe.id) {
            ++old;
        }
        if (old < keyframe_poses.size() && keyframe_poses[old].id == keyframe.id) {
            synced.push_back(keyframe_poses[old]);
        } else {
            synced.push_back(KeyframePose{keyframe.id, keyframe.pose.matrix()});
        }
    }
    keyframe_poses = std::move(synced);
}

void MappingFeed::dispatchRebuild() {
    if (running_rebuild) {
        return;
    }
    syncKeyframePoses();
    const std::vector<slam::Keyframe>& keyframes = loop_closure.keyframes;
    if (keyframes.empty() || keyframe_poses.size() != keyframes.size()) {
        rebuild_requested = false;
        return;
    }
    RebuildRequest request;
    RebuildInput input;
    // Previous and corrected poses share an index, and the request keeps the corrected ones by id,
    // since the keyframe list may change before the rebuild lands.
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        input.previous_poses.push_back(isometry_of(keyframe_poses[i].pose));
        input.corrected_poses.push_back(keyframes[i].pose);
        request.keyframe_ids.push_back(keyframes[i].id);
        request.corrected_poses.push_back(keyframes[i].pose.matrix());
    }
    request.correction = pending_correction;
    // The request now owns the correction. Starting again from identity keeps it from being
    // applied twice when the next rebuild is dispatched.
    pending_correction = Eigen::Matrix4d::Identity();
    request.covariance = pending_loop_covariance;

    // The odometry still lives in the old frame, so its position is moved by the correction to
    // centre the map where it will be after landing. Without rotation, position (10, 0, 0) and a
    // shift of (2, 0, 0) give (12, 0, 0).
    const Eigen::Vector3d centre =
        request.correction.topLeftCorner<3, 3>() * position() + request.correction.topRightCorner<3, 1>();
    const double radius = config.estimator.local_map_radius;
    input.keyframes = select_rebuild_keyframes(keyframes, centre, radius);
    for (const RebuildKeyframe& selected : input.keyframes) {
        input.point_total += static_cast<std::int64_t>(selected.points.size());
    }
    input.radiance_params = config.estimator.radiance_map;
    input.radiance_entries = estimator->radianceMap().entries();
    input.visual_params = config.estimator.visual_map;
    input.visual_entries = estimator->visualMap().entries();
    rebuild_requested = false;
    pending_loop_covariance.reset();
    input.centre = centre;
    input.half_width = radius;
    input.voxel_edge = config.estimator.map_voxel_size;
    input.thinning_voxel = 0.0;

    // The counts are read here because input is moved into the task before they are printed.
    const std::size_t keyframe_count = keyframes.size();
    const auto point_total = static_cast<std::size_t>(input.point_total);
    const std::size_t radiance_count = input.radiance_entries.size();
    const std::size_t visual_count = input.visual_entries.size();
    running_rebuild = start_map_rebuild(std::move(input));
    scans_since_dispatch = 0;
    std::printf(
        "[LoopRebuild] dispatched: %zu keyframes, %zu geometry pts, %zu radiance pts, %zu visual pts\n",
        keyframe_count, point_total, radiance_count, visual_count);
    std::fflush(stdout);
    dispatched_correction = std::move(request);
}

void MappingFeed::pollRebuild() {
    if (!running_rebuild) {
        return;
    }
    if (rebuild_landing == RebuildLanding::OnSchedule) {
        // With a landing after 10 scans, a count of 9 returns even if the task is done; at 10 the
        // get() below blocks until it is.
        if (scans_since_dispatch < kRebuildLandingScans) {
            return;
        }
    } else if (running_rebuild->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    // The member is cleared before get(), so a task that throws leaves no spent future behind and
    // the dispatch below sees no running rebuild.
    std::future<RebuildOutcome> task = std::move(*running_rebuild);
    running_rebuild.reset();
    applyRebuild(task.get());
    if (rebuild_requested) {
        dispatchRebuild();
    }
}

void MappingFeed::collectRebuild() {
    if (!running_rebuild) {
        if (!rebuild_requested) {
            return;
        }
        dispatchRebuild();
        if (!running_rebuild) {
            return;
        }
    }
    // Ignores the landing schedule. Ends after at most two rounds: the dispatch clears
    // rebuild_requested and applying a result does not set it again.
    while (running_rebuild) {
        std::future<RebuildOutcome> task = std::move(*running_rebuild);
        running_rebuild.reset();
        applyRebuild(task.get());
        if (!rebuild_requested) {
            break;
        }
        dispatchRebuild();
    }
}

void MappingFeed::applyRebuild(RebuildOutcome outcome) {
    if (!dispatched_correction) {
        return;
    }
    RebuildRequest request = std::move(*dispatched_correction);
    dispatched_correction.reset();
    // Read before the geometry is moved into the estimator.
    const std::uint64_t local_points = outcome.geometry.point_count;
    const auto start = std::chrono::steady_clock::now();
    const std::string colour_error =
        estimator->applyRebuild(request.correction, std::move(outcome.geometry), std::move(outcome.radiance),
                                std::move(outcome.visual));
    const double swap_ms = elapsed_ms(start);
    std::printf("[LoopRebuild] applied: %zu geometry pts -> %zu in the local map, %.0f ms swap\n",
                static_cast<std::size_t>(std::max<std::int64_t>(outcome.geometry_points, 0)),
                static_cast<std::size_t>(local_points), swap_ms);
    std::fflush(stdout);
    if (!colour_error.empty()) {
        platform::report_warning("[LoopRebuild] colour map kept: " + colour_error);
    }
    if (request.covariance) {
        const Eigen::Matrix3d block = request.covariance->topLeftCorner<3, 3>();
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(block, Eigen::EigenvaluesOnly);
        if (solver.info() == Eigen::Success && block.allFinite()) {
            // The spread along the worst direction: variances 0.01, 0.04 and 0.09 give 0.3. The
            // clamp keeps a slightly negative eigenvalue from rounding out of the square root.
            loop_position_sigma = std::sqrt(std::max(0.0, solver.eigenvalues().maxCoeff()));
        }
    }
    syncKeyframePoses();
    std::size_t entry = 0;
    // The same ascending walk as in syncKeyframePoses; ids that have gone since the dispatch are
    // passed over.
    for (std::size_t i = 0; i < request.keyframe_ids.size(); ++i) {
        while (entry < keyframe_poses.size() && keyframe_poses[entry].id < request.keyframe_ids[i]) {
            ++entry;
        }
        if (entry < keyframe_poses.size() && keyframe_poses[entry].id == request.keyframe_ids[i]) {
            keyframe_poses[entry].pose = request.corrected_poses[i];
        }
    }
    // Stored last, with release order, so a thread that sees the flag through
    // takeKeyframePosesChanged also sees the poses written above.
    keyframe_poses_changed.store(true, std::memory_order_release);
}

void MappingFeed::updateGeoreference() {
    // Must come first, so that the alignment is solved with no correction still waiting to land.
    collectRebuild();
    georeferencer_->realign(loop_closure.keyframes);
    if (config.gnss.tight_coupling) {
        tight_alignment = tight_coupler.finalSolve(loop_closure.keyframes);
    }
}

void MappingFeed::addGnssFix(const gnss::GnssFix& fix, std::uint64_t device_time_ns) {
    georeferencer_->addFix(fix, device_time_ns);
}

void MappingFeed::addReceiverData(std::span<const std::uint8_t> bytes,
                                  std::optional<std::uint64_t> device_time_ns) {
    if (!config.gnss.tight_coupling) {
        return;
    }
    std::optional<std::int64_t> time_ns;
    // A time beyond the signed range is dropped, but the bytes still reach the coupler, undated.
    if (device_time_ns && *device_time_ns <= static_cast<std::uint64_t>(INT64_MAX)) {
        time_ns = static_cast<std::int64_t>(*device_time_ns);
    }
    tight_coupler.addRawFrame(bytes, time_ns);
}

void MappingFeed::setGnssOptions(const gnss::GnssConfig& gnss) {
    // The copy in config matters too: tight_coupling is read from it on each call, so a switch
    // takes effect with the next scan or receiver frame.
    config.gnss = gnss;
    georeferencer_->setOptions(gnss);
    tight_coupler.setOptions(gnss::make_gnss_smoother_options(gnss));
}

}  // namespace zavrin::desktop
