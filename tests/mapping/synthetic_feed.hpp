#pragma once

// Drives mapping feeds and workers from the synthetic rig in tests and benchmarks. Packets move
// through the capture pump, as in a capture.

#include "capture/capture_pump.hpp"
#include "domain/packet_codec.hpp"
#include "domain/sensor_clock.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_feed.hpp"
#include "recording/recording_sink.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zavrin::desktop::testing {

// The indoor profile suits the synthetic room; the rig's LiDAR sits where the synthetic
// source puts it.
inline MappingConfig synthetic_config(CaptureProfile profile = CaptureProfile::Indoor) {
    MappingConfig config = mapping_config_for_profile(profile);
    config.estimator.imu_from_lidar = Eigen::Matrix4d::Identity();
    config.estimator.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04165, 0.02326, -0.0284);
    return config;
}

// Stands in for the recorder, keeping every packet it is offered: the pump moves the synthetic
// source's packets only while a capture records.
class RecordedPackets final : public recording::RecordingSink {
public:
    bool ok() const override { return true; }
    bool write_packet(const domain::RawPacket& packet) override {
        packets.push_back(packet);
        return true;
    }
    bool close() override { return true; }
    std::uint64_t dropped() const override { return 0; }

    // Host time of the newest packet; 0 before the first.
    std::uint64_t newest_time_ns() const { return packets.empty() ? 0 : packets.back().host_time_ns; }

    std::vector<domain::RawPacket> packets;
};

// The synthetic rig's packets from time 0 up to (not including) `seconds`.
inline std::vector<domain::RawPacket> synthetic_packets(double seconds,
                                                        const livox_avia::SyntheticConfig& rig = {}) {
    livox_avia::SyntheticSource source(rig);
    source.start();
    RecordedPackets recorded;
    capture::CapturePump pump(source);
    pump.set_recorder(&recorded);
    const auto end = static_cast<std::uint64_t>(seconds * 1e9);
    while (recorded.packets.empty() || recorded.newest_time_ns() < end) {
        pump.tick();
    }
    // Packets come in time order: what the last tick took past the end is a tail.
    std::vector<domain::RawPacket> packets = std::move(recorded.packets);
    const auto late = std::find_if(packets.begin(), packets.end(), [end](const domain::RawPacket& packet) {
        return packet.host_time_ns >= end;
    });
    packets.erase(late, packets.end());
    return packets;
}

// Decodes and dates one packet on `clock` and hands it to the feed; returns its updates.
inline std::vector<ScanUpdate> feed_packet(MappingFeed& feed, domain::SensorClock& clock,
                                           const domain::RawPacket& packet) {
    std::optional<domain::DecodedPacket> decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
    if (!decoded) {
        return {};
    }
    clock.apply(&*decoded, packet.host_time_ns);
    if (auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
        return feed.addImu(domain::to_imu_sample(*imu));
    }
    if (auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
        return feed.addScan(*points);
    }
    return {};
}

// Decodes and dates each packet and hands it to the feed; returns every update.
inline std::vector<ScanUpdate> feed_packets(MappingFeed& feed,
                                            const std::vector<domain::RawPacket>& packets) {
    domain::SensorClock clock;
    std::vector<ScanUpdate> updates;
    for (const domain::RawPacket& packet : packets) {
        for (ScanUpdate& u : feed_packet(feed, clock, packet)) {
            updates.push_back(std::move(u));
        }
    }
    return updates;
}

}  // namespace zavrin::desktop::testing
