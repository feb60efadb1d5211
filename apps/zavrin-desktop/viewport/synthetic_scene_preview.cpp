/*
 * Feeds a point store from a simulated rig. A timer hands the total elapsed time to advanceTo,
 * which pulls packets until the synthetic clock, kept in synthetic_ns_ between steps, reaches it.
 * Points are moved into room coordinates with the pose at their own packet's time, then stored as
 * one scan, followed by the live scan, the current pose and a trajectory point. Picking bypasses
 * the store and casts a ray at the room's boxes.
 */
#include "viewport/synthetic_scene_preview.hpp"

#include "domain/packet_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr int kPumpIntervalMs = 100;
// After a stall the synthetic clock falls behind rather than drawing seconds of scans at once.
constexpr std::uint64_t kMaxAdvanceNs = 300'000'000;

livox_avia::SyntheticConfig preview_config() {
    livox_avia::SyntheticConfig config;
    config.points_per_scan = 24'000;  // 240,000 points a second, an Avia's rate
    return config;
}

// The LiDAR's pose in the room at a time: the rig's yaw and position plus the LiDAR's offset.
ScenePose lidar_pose(const livox_avia::SyntheticSource& source, std::uint64_t time_ns) {
    const livox_avia::RigPose rig = source.rig_pose(time_ns);
    const double c = std::cos(rig.yaw_rad), s = std::sin(rig.yaw_rad);
    const livox_avia::Vector3& offset = source.config().lidar_offset;
    // Column-major, with the position in the last four values. The offset turns with the yaw
    // before it is added: at 90 degrees, 0.1 along x becomes 0.1 along y.
    return {c,
            s,
            0,
            0,
            -s,
            c,
            0,
            0,
            0,
            0,
            1,
            0,
            rig.x + offset.x * c - offset.y * s,
            rig.y + offset.x * s + offset.y * c,
            rig.z + offset.z,
            1};
}

domain::DecodedPoint to_world(const ScenePose& m, const domain::DecodedPoint& p) {
    domain::DecodedPoint world = p;
    world.x = static_cast<float>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]);
    world.y = static_cast<float>(m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]);
    world.z = static_cast<float>(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
    return world;
}

}  // namespace

SyntheticScenePreview::SyntheticScenePreview(QObject* parent) : QObject(parent), source_(preview_config()) {
    source_.start();
    clock_.start();
    connect(&pump_, &QTimer::timeout, this,
            [this] { advanceTo(static_cast<std::uint64_t>(clock_.nsecsElapsed())); });
    pump_.start(kPumpIntervalMs);
}

void SyntheticScenePreview::advanceTo(std::uint64_t elapsed_ns) {
    std::vector<domain::DecodedPoint> scan;
    std::uint64_t time_ns = synthetic_ns_;
    // With the synthetic clock at 1.0 s and 3.0 s elapsed, this step stops near 1.3 s, and the
    // following ticks catch up by the same limit.
    elapsed_ns = std::min(elapsed_ns, synthetic_ns_ + kMaxAdvanceNs);
    while (true) {
        std::optional<domain::RawPacket> packet = source_.take_packet();
        if (!packet) break;
        time_ns = packet->host_time_ns;
        const auto decoded = domain::decode_packet(packet->bytes, packet->host_time_ns);
        if (decoded && decoded->index() == domain::kDecodedPointsIndex) {
            const ScenePose pose = lidar_pose(source_, time_ns);
            for (const domain::DecodedPoint& p : std::get<domain::kDecodedPointsIndex>(*decoded)) {
                scan.push_back(to_world(pose, p));
            }
        }
        // Tested after the packet is used, so a call takes at least one packet if there is one,
        // and the clock may end slightly past the target.
        if (time_ns >= elapsed_ns) break;
    }
    synthetic_ns_ = time_ns;
    if (scan.empty()) return;
    const double seconds = static_cast<double>(time_ns) / 1e9;
    // The points are already in room coordinates, hence the identity pose.
    store_.appendScan(identity_pose(), scan, seconds);
    // The live scan is the newest scan period only, however long the step was.
    const std::size_t per_scan = static_cast<std::size_t>(source_.config().points_per_scan);
    // A 300 ms step brings about 72,000 points, of which the last 24,000 stay; the min matters
    // because last() must not be asked for more than the scan holds.
    const std::span<const domain::DecodedPoint> newest =
        std::span(scan).last(std::min(scan.size(), per_scan));
    store_.setLiveScan(identity_pose(), newest, seconds);
    const ScenePose pose = lidar_pose(source_, time_ns);
    store_.setCurrentPose(pose);
    store_.appendTrajectoryPoint({pose[12], pose[13], pose[14]});
}

std::optional<Eigen::Vector3d> SyntheticScenePreview::pick_point(const Eigen::Vector3d& origin,
                                                                 const Eigen::Vector3d& direction) {
    // Needs no drawn points, so a pick can hit a wall that has not been scanned yet.
    const auto boxes = livox_avia::scene_boxes(source_.config().scene);
    const livox_avia::RayHit hit = livox_avia::cast_ray(boxes, {origin.x(), origin.y(), origin.z()},
                                                        {direction.x(), direction.y(), direction.z()});
    if (!hit.hit) return std::nullopt;
    return origin + direction * hit.distance_m;
}

}  // namespace zavrin::desktop
