#pragma once

// Datagrams the device sent that never reached the pump. The Avia numbers nothing in its
// datagrams, but it stamps each one with its own clock at a fixed step per stream (point
// datagrams of one return mode, IMU readings), so a stamp that advances by k steps means k - 1
// datagrams of that stream were lost on the way: in the network, the socket or the ring.
//
// The device's clock can be set while it streams (a time sync moves it back or ahead) and a
// single stamp can be odd, so no one stamp is trusted: the step is the advance the stream's
// datagrams keep run after run, a stamp that fits no whole number of steps starts the count
// afresh, and a gap counts only once the datagram after it continues from it.

#include "domain/raw_packet.hpp"

#include <array>
#include <cstdint>

namespace zavrin::capture {

class DatagramGaps {
public:
    // Counts the datagrams missing before this one in its stream; returns how many were
    // confirmed by it.
    std::uint64_t note(const domain::RawPacket& packet);
    // Forgets where each stream stood (a pause: what the device sent meanwhile was not wanted).
    void restart();
    std::uint64_t missing() const { return missing_; }

private:
    struct Stream {
        std::uint8_t timestamp_type = 0;
        bool seen = false;
        // The stamp the count stands on; false after a stamp that fit no step, which may
        // itself be the odd one, so the next stamp only sets where the count stands.
        bool anchored = false;
        std::uint64_t last_stamp = 0;
        std::uint64_t step = 0;  // the advance the stream keeps; 0 until a run of them was seen
        // The latest run of advances that agree with their mean: their sum and how many.
        std::uint64_t candidate_sum = 0;
        std::uint32_t candidate_run = 0;
        std::uint64_t pending = 0;  // the gap before `last_stamp`, counted once the next fits
    };
    static void learn_step(Stream& stream, std::uint64_t advance);
    static std::uint64_t whole_steps(const Stream& stream, std::uint64_t advance);

    // Point datagrams of one, two and three returns, and IMU readings.
    std::array<Stream, 4> streams_{};
    std::uint64_t missing_ = 0;
};

}  // namespace zavrin::capture
