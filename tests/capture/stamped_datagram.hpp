#pragma once

// A datagram of one of the device's streams as the tests make it: its data type, the stamp its clock
// gave it, and when the host received it (0: no receive time).

#include "domain/raw_packet.hpp"

#include <cstdint>
#include <vector>

namespace zavrin::capture::testing {

inline domain::RawPacket stamped_packet(std::uint8_t data_type, std::uint64_t stamp,
                                        std::uint8_t timestamp_type = 0, std::uint64_t host_time_ns = 0) {
    domain::RawPacket packet{std::vector<std::uint8_t>(18 + 14, 0), host_time_ns};
    packet.bytes[8] = timestamp_type;
    packet.bytes[9] = data_type;
    for (std::size_t i = 0; i < 8; ++i) {
        packet.bytes[10 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    }
    return packet;
}

// One stream of the device: its data type and the step its clock stamps datagrams at.
struct DeviceStream {
    const char* name;
    std::uint8_t data_type;
    std::uint64_t step_ns;
};

}  // namespace zavrin::capture::testing
