#pragma once

// Drives mapping feeds and workers from the synthetic rig in tests and benchmarks.

#include "domain/packet_codec.hpp"
#include "domain/sensor_clock.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_feed.hpp"

#include <cstdint>
#include <vector>

namespace zavrin::desktop::testing {

// The indoor profile suits the synthetic room; the rig's LiDAR sits where the synthetic
// source puts it.
inline MappingConfig synthetic_config() {
    MappingConfig config = mapping_config_for_profile(CaptureProfile::Indoor);
    config.estimator.imu_from_lidar = Eigen::Matrix4d::Identity();
    config.estimator.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04165, 0.02326, -0.0284);
    return config;
}

inline std::vector<domain::RawPacket> synthetic_packets(double seconds,
                                                        const livox_avia::SyntheticConfig& rig = {}) {
    livox_avia::SyntheticSource source(rig);
    source.start();
    std::vector<domain::RawPacket> packets;
    const auto end = static_cast<std::uint64_t>(seconds * 1e9);
    for (;;) {
        domain::RawPacket packet = source.next_packet();
        if (packet.host_time_ns >= end) {
            break;
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

// Decodes and dates each packet and hands it to the feed; returns every update.
inline std::vector<ScanUpdate> feed_packets(MappingFeed& feed, const std::vector<domain::RawPacket>& packets) {
    domain::SensorClock clock;
    std::vector<ScanUpdate> updates;
    for (const domain::RawPacket& packet : packets) {
        std::optional<domain::DecodedPacket> decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
        if (!decoded) {
            continue;
        }
        clock.apply(&*decoded, packet.host_time_ns);
        std::vector<ScanUpdate> out;
        if (auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
            out = feed.addImu(domain::to_imu_sample(*imu));
        } else if (auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
            out = feed.addScan(*points);
        }
        for (ScanUpdate& u : out) {
            updates.push_back(std::move(u));
        }
    }
    return updates;
}

}  // namespace zavrin::desktop::testing
