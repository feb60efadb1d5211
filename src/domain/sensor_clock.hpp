#pragma once

#include "domain/decoded_packet.hpp"

#include <cstdint>

namespace zavrin::domain {

// Removes steps of the device clock against the host clock from decoded device times. The
// correction changes only when the gap between device and host time jumps by more than half
// a second; slow drift is followed but never corrected. Not thread-safe: one owner thread.
struct SensorClock {
    static constexpr std::int64_t kJumpThresholdNs = 500'000'000;

    bool initialised = false;
    std::int64_t last_residual_ns = 0;  // residual of the last pair accepted without a jump
    std::int64_t correction_ns = 0;     // added to device times
    std::uint64_t jumps = 0;            // jumps absorbed so far

    // Feeds one (device time, host time) pair and returns the correction to add to this
    // device time.
    std::int64_t correct(std::uint64_t device_time_ns, std::uint64_t host_time_ns);

    // Corrects the device times of a decoded packet in place. Host time 0, an absent packet, an
    // empty point list, odometry poses and GNSS fixes leave packet and clock unchanged.
    void apply(DecodedPacket* packet, std::uint64_t host_time_ns);
};

}  // namespace zavrin::domain
