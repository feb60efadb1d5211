#pragma once

#include "domain/raw_packet.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace zavrin::tools {

// What a capture produced, counted packet by packet after decoding each one.
struct CaptureSummary {
    std::uint64_t packets = 0;
    std::map<std::uint8_t, std::uint64_t> packets_per_data_type;
    std::uint64_t undecodable_packets = 0;
    std::uint64_t points = 0;
    std::uint64_t imu_samples = 0;
    std::uint64_t first_time_ns = 0;
    std::uint64_t last_time_ns = 0;

    void add(const domain::RawPacket& packet);

    // A few readable lines; capture_seconds is the sensor time the capture ran for.
    std::string format(double capture_seconds, std::uint64_t pump_ticks) const;
};

}  // namespace zavrin::tools
