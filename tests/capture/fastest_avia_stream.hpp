#pragma once

// The Livox Avia's fastest stream as packets, in the order the device sends them: 7,500
// triple-return datagrams (30 points of 3 returns, 1,278 bytes) and 200 IMU readings (42 bytes) a
// second, each stamped with the host time it would arrive at.

#include "domain/packet_encoder.hpp"
#include "domain/packet_format.hpp"
#include "domain/raw_packet.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zavrin::capture::testing {

inline constexpr std::uint64_t kFastestPointDatagramsPerSecond = 7500;
inline constexpr std::uint64_t kFastestImuReadingsPerSecond = 200;
inline constexpr std::uint64_t kFastestPacketsPerSecond =
    kFastestPointDatagramsPerSecond + kFastestImuReadingsPerSecond;

// The returns are drawn at random within 100 m, so that the session file compresses no better
// than a real scene's.
class FastestAviaStream {
public:
    explicit FastestAviaStream(std::uint64_t start_ns) : start_ns_(start_ns) {}

    // When the next packet is due, after the stream's start.
    std::uint64_t next_offset_ns() const { return std::min(point_offset_ns(), imu_offset_ns()); }

    domain::RawPacket next() {
        const bool imu = imu_offset_ns() <= point_offset_ns();
        const std::uint64_t offset = imu ? imu_offset_ns() : point_offset_ns();
        domain::RawPacket packet;
        packet.host_time_ns = start_ns_ + offset;
        if (imu) {
            packet.bytes = domain::encode_imu_packet(0.01f, -0.02f, 0.03f, 0.0f, 0.0f, 1.0f, offset);
            ++imu_sent_;
        } else {
            for (domain::RawPoint& point : returns_) {
                point = {coordinate(), coordinate(), coordinate(), static_cast<std::uint8_t>(draw()), 0};
            }
            packet.bytes = domain::encode_multi_return_packet(returns_, 3, offset);
            ++points_sent_;
        }
        return packet;
    }

    std::uint64_t points_sent() const { return points_sent_; }
    std::uint64_t imu_sent() const { return imu_sent_; }

private:
    std::uint64_t point_offset_ns() const {
        return points_sent_ * 1'000'000'000 / kFastestPointDatagramsPerSecond;
    }
    std::uint64_t imu_offset_ns() const { return imu_sent_ * 1'000'000'000 / kFastestImuReadingsPerSecond; }

    std::uint32_t draw() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::int32_t coordinate() { return static_cast<std::int32_t>(draw() % 200'001) - 100'000; }

    std::uint64_t start_ns_;
    std::uint64_t state_ = 7;
    std::array<domain::RawPoint, 90> returns_{};
    std::uint64_t points_sent_ = 0;
    std::uint64_t imu_sent_ = 0;
};

}  // namespace zavrin::capture::testing
