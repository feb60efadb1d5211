#pragma once

// Datagrams the device sent that never reached the pump. The Avia numbers nothing in its
// datagrams, but it stamps each one with its own clock at a fixed step per stream (point
// datagrams of one return mode, IMU readings), so a stamp that advances by k steps means k - 1
// datagrams of that stream were lost on the way: in the network, the socket or the ring.

#include "domain/raw_packet.hpp"

#include <array>
#include <cstdint>

namespace zavrin::capture {

class DatagramGaps {
public:
    // Counts the datagrams missing before this one in its stream; returns how many.
    std::uint64_t note(const domain::RawPacket& packet);
    // Forgets where each stream stood (a pause: what the device sent meanwhile was not wanted).
    void restart();
    std::uint64_t missing() const { return missing_; }

private:
    struct Stream {
        std::uint8_t timestamp_type = 0;
        std::uint64_t last_stamp = 0;
        std::uint64_t step = 0;  // the smallest advance seen, 0 until two datagrams were seen
        bool seen = false;
    };
    // Point datagrams of one, two and three returns, and IMU readings.
    std::array<Stream, 4> streams_{};
    std::uint64_t missing_ = 0;
};

}  // namespace zavrin::capture
