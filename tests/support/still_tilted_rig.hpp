#pragma once

// The synthetic rig with its body tilted, whose IMU is silent at first: a session that the filter
// first tracks only once the IMU speaks, for the tests of the start levelling. The rig stands
// still throughout, or drives its circle from a given time on.

#include "domain/packet_codec.hpp"
#include "domain/packet_encoder.hpp"
#include "livox_avia/synthetic_source.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <variant>
#include <vector>

namespace zavrin::test_support {

// `seconds` of the synthetic rig in its room, tilted by `tilt_deg` about its forward (x) axis:
// its points and its accelerometer turned into the tilted body frame. It starts to drive at
// `motion_start_s`. IMU packets before `imu_from_s` are left out.
inline std::vector<domain::RawPacket> tilted_rig_packets(double seconds, double tilt_deg, double imu_from_s,
                                                         double motion_start_s) {
    livox_avia::SyntheticConfig config;
    config.motion_start_s = motion_start_s;
    livox_avia::SyntheticSource rig(config);
    rig.start();
    const Eigen::Matrix3d body_from_level =
        Eigen::AngleAxisd(tilt_deg * std::numbers::pi / 180.0, Eigen::Vector3d::UnitX())
            .toRotationMatrix()
            .transpose();
    const auto end_ns = static_cast<std::uint64_t>(seconds * 1e9);
    const auto imu_from_ns = static_cast<std::uint64_t>(imu_from_s * 1e9);
    std::vector<domain::RawPacket> packets;
    while (true) {
        std::optional<domain::RawPacket> packet = rig.take_packet();
        if (!packet || packet->host_time_ns >= end_ns) break;
        std::optional<domain::DecodedPacket> decoded =
            domain::decode_packet(packet->bytes, packet->host_time_ns);
        if (!decoded) continue;
        if (const auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
            if (packet->host_time_ns < imu_from_ns) continue;
            const Eigen::Vector3d accel =
                body_from_level * Eigen::Vector3d(imu->accel[0], imu->accel[1], imu->accel[2]);
            packet->bytes = domain::encode_imu_packet(
                imu->gyro[0], imu->gyro[1], imu->gyro[2], static_cast<float>(accel.x()),
                static_cast<float>(accel.y()), static_cast<float>(accel.z()), imu->device_time_ns);
        } else if (const auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
            if (points->empty()) continue;
            std::vector<domain::RawPoint> tilted;
            tilted.reserve(points->size());
            for (const domain::DecodedPoint& p : *points) {
                const Eigen::Vector3d q = body_from_level * Eigen::Vector3d(p.x, p.y, p.z);
                tilted.push_back({static_cast<std::int32_t>(std::lround(q.x() * 1000.0)),
                                  static_cast<std::int32_t>(std::lround(q.y() * 1000.0)),
                                  static_cast<std::int32_t>(std::lround(q.z() * 1000.0)), p.reflectivity,
                                  p.tag});
            }
            packet->bytes = domain::encode_point_packet(tilted, points->front().device_time_ns);
        } else {
            continue;
        }
        packets.push_back(std::move(*packet));
    }
    return packets;
}

// The same rig at rest throughout.
inline std::vector<domain::RawPacket> still_tilted_rig_packets(double seconds, double tilt_deg,
                                                               double imu_from_s) {
    return tilted_rig_packets(seconds, tilt_deg, imu_from_s, seconds + 1.0);
}

}  // namespace zavrin::test_support
