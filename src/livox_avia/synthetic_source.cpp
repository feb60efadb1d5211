/*
 * Produces a repeatable stream of encoded IMU and point packets on a synthetic clock. The
 * constructor turns the configured rates into two periods, take_packet multiplies each by its own
 * packet counter, and the earlier time decides which packet is built. Both kinds take the rig's
 * motion from one yaw profile at their own packet time, so turn rate, accelerations and point
 * positions agree. The functions that build packets change no counter and can be called for any
 * time.
 */
#include "livox_avia/synthetic_source.hpp"

#include "domain/decoded_packet.hpp"
#include "domain/packet_encoder.hpp"
#include "platform/numeric_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zavrin::livox_avia {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// A period from a configured rate: a zero, negative or non-numeric rate must not make an
// undefined conversion. An infinite period (rate 0 or NaN) never comes due; a period below
// 1 ns becomes 1 ns so synthetic time always advances.
std::uint64_t period_from(double period_ns) {
    if (std::isnan(period_ns)) {
        return kNever;
    }
    const auto period = platform::truncate_saturating<std::uint64_t>(period_ns);
    return period == 0 ? 1 : period;
}

// Stops at kNever, since a wrapped product would send a stream back to an early time. A count of 0
// gives 0 whatever the period, so even a stream with an infinite period has its first packet at
// time 0.
std::uint64_t saturating_multiply(std::uint64_t count, std::uint64_t period) {
    if (period != 0 && count > kNever / period) {
        return kNever;
    }
    return count * period;
}

}  // namespace

SyntheticConfig avia_rate_config(std::uint8_t returns_per_ray) {
    SyntheticConfig config;
    config.points_per_scan = 24'000;
    // The clamp keeps the division below from a zero divisor, and 96 divides evenly by each
    // allowed value: 96, 48 or 32 rays.
    config.returns_per_ray = std::clamp<std::uint8_t>(returns_per_ray, 1, 3);
    // The sensor fills every packet with 96 returns, so more returns mean fewer rays a packet.
    config.points_per_packet = 96 / config.returns_per_ray;
    return config;
}

SyntheticSource::SyntheticSource(const SyntheticConfig& config) : config_(config) {
    imu_period_ns_ = period_from(1e9 / config_.imu_rate_hz);
    const std::uint64_t points_per_packet = config_.points_per_packet == 0 ? 1 : config_.points_per_packet;
    // Whole packets only, and at least one, so the division below has a nonzero divisor. The
    // defaults give 2400 / 96 = 25 packets a scan, and 100 ms / 25 puts them 4 ms apart.
    std::uint64_t packets_per_scan = config_.points_per_scan / points_per_packet;
    if (packets_per_scan == 0) {
        packets_per_scan = 1;
    }
    point_period_ns_ = period_from((1e9 / config_.scan_rate_hz) / static_cast<double>(packets_per_scan));
}

std::optional<domain::RawPacket> SyntheticSource::take_packet() {
    if (!running_) {
        return make_imu_packet(0);
    }
    // Times come from the counts, so no rounding error builds up beyond that of the period itself.
    // With the defaults (5 ms and 4 ms) the order is IMU 0, point 0, point 4, IMU 5, point 8.
    const std::uint64_t imu_time = saturating_multiply(imu_packets_, imu_period_ns_);
    const std::uint64_t point_time = saturating_multiply(point_packets_, point_period_ns_);
    if (imu_time <= point_time) {
        ++imu_packets_;
        return make_imu_packet(imu_time);
    }
    // Taken before the counter moves, so the ray sequence runs on from packet to packet without
    // gap or overlap: with 96 rays each, the third packet starts at ray 192.
    const std::uint64_t first_ray = point_packets_ * config_.points_per_packet;
    ++point_packets_;
    return make_point_packet(point_time, first_ray);
}

YawProfile SyntheticSource::yaw_at(std::uint64_t time_ns) const {
    // Negative until the motion starts, which the yaw profile answers with a rig at rest.
    const double motion_time_s = static_cast<double>(time_ns) * 1e-9 - config_.motion_start_s;
    return yaw_profile(motion_time_s, config_.yaw_rate_rad_s, config_.ramp_s);
}

RigPose SyntheticSource::rig_pose(std::uint64_t time_ns) const {
    return rig_pose_at(yaw_at(time_ns), config_.turn_radius_m, config_.sensor_height_m);
}

domain::RawPacket SyntheticSource::make_imu_packet(std::uint64_t time_ns) const {
    const YawProfile yaw = yaw_at(time_ns);
    const double radius = config_.turn_radius_m;
    const double w = yaw.rate_rad_s;
    // Accelerations are in units of g. The rig turns left, so the pull towards the centre lies on
    // the positive y axis, and a level rig at rest reads 1 g upwards on z.
    const double tangential_g = radius * yaw.acceleration_rad_s2 / domain::kGravityMps2;
    const double centripetal_g = radius * w * w / domain::kGravityMps2;
    auto bytes = domain::encode_imu_packet(0.0f, 0.0f, platform::narrow_to_float(w),
                                           platform::narrow_to_float(tangential_g),
                                           platform::narrow_to_float(centripetal_g), 1.0f, time_ns);
    return domain::RawPacket{std::move(bytes), time_ns};
}

domain::RawPacket SyntheticSource::make_point_packet(std::uint64_t time_ns,
                                                     std::uint64_t first_ray_index) const {
    // One pose serves the whole packet: its rays all leave from the same origin at the packet's
    // time.
    const RigPose pose = rig_pose(time_ns);
    const double c = std::cos(pose.yaw_rad);
    const double s = std::sin(pose.yaw_rad);
    const Vector3& offset = config_.lidar_offset;
    // The offset is fixed to the rig, so it turns with the yaw; the rig never tilts, so its height
    // is simply added.
    const Vector3 origin{pose.x + offset.x * c - offset.y * s, pose.y + offset.x * s + offset.y * c,
                         pose.z + offset.z};
    const auto boxes = scene_boxes(config_.scene);

    const std::uint8_t returns = std::clamp<std::uint8_t>(config_.returns_per_ray, 1, 3);
    std::vector<domain::RawPoint> points;
    points.reserve(config_.points_per_packet * returns);
    for (std::uint64_t i = 0; i < config_.points_per_packet; ++i) {
        const Vector3 d = ray_direction(first_ray_index + i, config_.seed);
        // Only the cast needs the world direction. The points below use the unturned one, as a
        // sensor reports them in its own frame, and a rotation leaves the distance unchanged.
        const Vector3 world{d.x * c - d.y * s, d.y * c + d.x * s, d.z};
        const RayHit hit = cast_ray(boxes, origin, world);
        if (!hit.hit) {
            continue;
        }
        // Metres become whole millimetres: 3.9 m straight ahead is stored as x = 3900.
        const auto x = platform::round_to<std::int32_t>(d.x * hit.distance_m * 1000.0);
        const auto y = platform::round_to<std::int32_t>(d.y * hit.distance_m * 1000.0);
        const auto z = platform::round_to<std::int32_t>(d.z * hit.distance_m * 1000.0);
        if (!x || !y || !z) {
            continue;  // cannot happen inside the room, but never convert an out-of-range value
        }
        // A room gives one echo per ray; the later returns repeat it, weaker, as a sensor set
        // to several returns reports a surface it met once.
        for (std::uint8_t r = 0; r < returns; ++r) {
            // Each later return halves the reflectivity, rounding down: 90, 45, 22. The returns of
            // a ray stay next to each other in the list.
            const auto reflectivity = static_cast<std::uint8_t>(hit.reflectivity >> r);
            points.push_back(domain::RawPoint{*x, *y, *z, reflectivity, 0});
        }
    }
    if (returns == 1) return domain::RawPacket{domain::encode_point_packet(points, time_ns), time_ns};
    return domain::RawPacket{domain::encode_multi_return_packet(points, returns, time_ns), time_ns};
}

}  // namespace zavrin::livox_avia
