#include "calibration_runs/time_offset_session.hpp"

#include "camera/camera_model.hpp"
#include "domain/packet_decoder.hpp"
#include "mapping/camera_frame_preparation.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_feed.hpp"
#include "replay/session_reader.hpp"
#include "rig/camera_sidecar.hpp"
#include "spatial/voxel_key.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>

namespace zavrin::desktop {

namespace {

constexpr double kMinRotationRate = 0.3;  // rad/s
constexpr std::int64_t kMinFrameSpacingNs = 150'000'000;
constexpr std::size_t kMaxFrames = 80;
constexpr std::size_t kMinFrames = 10;
constexpr std::size_t kMinTrajectoryPoses = 10;
constexpr double kMapVoxelM = 0.08;
constexpr std::size_t kMaxMapPoints = 250'000;

void report(const TimeOffsetProgress& progress, const char* stage) {
    if (progress) {
        progress(stage);
    }
}

// Feeds the recording to the odometry in stored order, choosing the frames of the fastest turns
// on the way; the accepted scans become the trajectory.
struct TrackedRecording {
    std::vector<StampedPose> trajectory;
    std::vector<FrameCandidate> candidates;
    std::vector<Eigen::Vector3d> map;
};

TrackedRecording track_recording(const replay::SessionContents& contents, const RigCalibration& rig) {
    MappingConfig config;
    apply_capture_profile(config, CaptureProfile::Outdoor, rig);
    config.keyframes_enabled = false;
    MappingFeed feed(config);
    SensorClockMapping clock;
    FrameSelection selection;
    double angular_rate = 0.0;
    TrackedRecording tracked;
    const auto keep = [&tracked](const std::vector<ScanUpdate>& updates) {
        for (const ScanUpdate& update : updates) {
            if (update.accepted) {
                tracked.trajectory.push_back({update.time, update.pose});
            }
        }
    };
    for (const domain::RawPacket& packet : contents.packets) {
        const std::optional<domain::DecodedPacket> decoded =
            domain::decode_packet(packet.bytes, packet.host_time_ns);
        if (!decoded) {
            continue;
        }
        const std::int64_t host = std::int64_t(packet.host_time_ns);
        if (const auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
            clock.observe(host, std::int64_t(imu->device_time_ns));
            select_rotating_frames(contents.camera_frames, host, angular_rate, clock, selection);
            const domain::ImuSample sample = domain::to_imu_sample(*imu);
            angular_rate = std::hypot(sample.gyro[0], sample.gyro[1], sample.gyro[2]);
            keep(feed.addImu(sample));
        } else if (const auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
            if (points->empty()) {
                continue;
            }
            clock.observe(host, std::int64_t(points->front().device_time_ns));
            select_rotating_frames(contents.camera_frames, host, angular_rate, clock, selection);
            keep(feed.addScan(*points));
        }
    }
    tracked.candidates = std::move(selection.candidates);
    tracked.map = feed.estimatorMapPoints();
    return tracked;
}

std::vector<TimeOffsetFrame> decode_frames(const std::vector<camera::CameraFrame>& frames,
                                           const std::vector<FrameCandidate>& kept,
                                           const camera::CameraModel& model) {
    std::vector<TimeOffsetFrame> decoded;
    for (const FrameCandidate& candidate : kept) {
        PreparedCameraFrame prepared =
            prepare_camera_frame(frames[candidate.index], model, Eigen::Vector3d::Zero(), std::nullopt);
        if (!prepared.ok || prepared.pyramid.empty()) {
            continue;
        }
        camera::LumaImage& level0 = prepared.pyramid.front();
        decoded.push_back({candidate.time, level0.width, level0.height, std::move(level0.values)});
    }
    return decoded;
}

void copy_measurement(TimeOffsetMeasurement&& m, TimeOffsetSessionResult& result) {
    result.ok = m.ok;
    result.reason = std::move(m.reason);
    result.offset_s = m.offset_s;
    result.consistency_at_offset = m.consistency_at_offset;
    result.consistency_at_zero = m.consistency_at_zero;
    result.contrast = m.contrast;
    result.curve = std::move(m.curve);
    result.frames_used = m.frames_used;
    result.points_used = m.points_used;
}

TimeOffsetSessionResult measure(const std::filesystem::path& path, const RigCalibration& rig,
                                const TimeOffsetProgress& progress) {
    TimeOffsetSessionResult result;
    if (!rig.camera.lidar_validated) {
        result.error =
            "validate the camera-LiDAR extrinsic first; an offset measured through an unvalidated "
            "extrinsic absorbs its error";
        return result;
    }
    const std::optional<camera::CameraIntrinsics> intrinsics =
        rig.intrinsics_override ? rig.intrinsics_override : read_camera_intrinsics(path);
    if (!intrinsics) {
        result.error = "no camera intrinsics: the recording has no .camera.txt and the rig file no override";
        return result;
    }
    report(progress, "Reading the recording");
    const replay::SessionContents contents = replay::read_session(path);
    result.frames_in_recording = contents.camera_frames.size();
    if (contents.packets.empty() || contents.camera_frames.size() < 2) {
        result.error = "the recording needs both LiDAR packets and camera frames";
        return result;
    }
    report(progress, "Tracking the LiDAR trajectory");
    TrackedRecording tracked = track_recording(contents, rig);
    result.trajectory_poses = tracked.trajectory.size();
    if (tracked.trajectory.size() < kMinTrajectoryPoses) {
        result.error = "the LiDAR did not track this recording";
        return result;
    }
    const std::vector<FrameCandidate> kept = keep_fastest_frames(std::move(tracked.candidates), kMaxFrames);
    if (kept.size() < kMinFrames) {
        result.error = "too few frames with rotation above 0.3 rad/s; rotate the rig by hand while recording";
        return result;
    }
    report(progress, "Decoding the selected frames");
    const camera::CameraModel model = camera::make_camera_model(*intrinsics);
    const std::vector<TimeOffsetFrame> frames = decode_frames(contents.camera_frames, kept, model);
    result.frames_decoded = frames.size();
    const std::vector<Eigen::Vector3d> points = thin_map_points(tracked.map, kMapVoxelM, kMaxMapPoints);
    report(progress, "Measuring the offset");
    copy_measurement(measure_time_offset(tracked.trajectory, points, frames, model,
                                         effective_body_from_camera(rig).matrix(), TimeOffsetOptions{}),
                     result);
    return result;
}

}  // namespace

void select_rotating_frames(std::span<const camera::CameraFrame> frames, std::int64_t host_ns,
                            double angular_rate, const SensorClockMapping& clock, FrameSelection& selection) {
    for (; selection.next_index < frames.size(); ++selection.next_index) {
        const camera::CameraFrame& frame = frames[selection.next_index];
        if (frame.host_receive_time_ns == 0) {
            continue;
        }
        const std::int64_t stamp = std::int64_t(frame.host_receive_time_ns);
        if (stamp > host_ns) {
            return;
        }
        if (!clock.has_offset || stamp - clock.offset < 0) {
            continue;
        }
        const std::int64_t device = stamp - clock.offset;
        if (angular_rate >= kMinRotationRate && device >= selection.last_selected + kMinFrameSpacingNs) {
            selection.candidates.push_back({selection.next_index, device, angular_rate});
            selection.last_selected = device;
        }
    }
}

std::vector<FrameCandidate> keep_fastest_frames(std::vector<FrameCandidate> candidates, std::size_t count) {
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const FrameCandidate& a, const FrameCandidate& b) { return a.angular_rate > b.angular_rate; });
    if (candidates.size() > count) {
        candidates.resize(count);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FrameCandidate& a, const FrameCandidate& b) { return a.time < b.time; });
    return candidates;
}

std::vector<Eigen::Vector3d> thin_map_points(std::span<const Eigen::Vector3d> points, double voxel_m,
                                             std::size_t cap) {
    std::unordered_set<slam::VoxelKey, slam::VoxelKeyHash> occupied;
    std::vector<Eigen::Vector3d> kept;
    for (const Eigen::Vector3d& p : points) {
        if (kept.size() >= cap) {
            break;
        }
        const std::optional<slam::VoxelKey> key = slam::voxel_key_of(p, voxel_m);
        if (key && occupied.insert(*key).second) {
            kept.push_back(p);
        }
    }
    return kept;
}

TimeOffsetSessionResult measure_camera_time_offset(const std::wstring& session_path, RigCalibration rig,
                                                   const TimeOffsetProgress& progress) {
    try {
        return measure(std::filesystem::path(session_path), rig, progress);
    } catch (const std::exception& e) {
        TimeOffsetSessionResult result;
        result.error = std::string("the measurement stopped: ") + e.what();
        return result;
    }
}

}  // namespace zavrin::desktop
