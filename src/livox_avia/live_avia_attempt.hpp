#pragma once

// The state one connection attempt of LiveAviaSource owns: its three sockets, the device it
// talks to and its command sequence counter. Shared by the driver's own source files only.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "livox_avia/live_avia_source.hpp"
#include "platform/host_clock.hpp"
#include "platform/udp_socket.hpp"

namespace zavrin::livox_avia {

struct LiveAviaSource::Attempt {
    gnss::UdpSocket command_socket;
    gnss::UdpSocket data_socket;
    gnss::UdpSocket imu_socket;
    gnss::Ipv4Endpoint device{};
    std::uint16_t sequence = 1;  // taken by every request the attempt sends; wraps at 16 bits

    std::uint16_t next_sequence() { return sequence++; }
};

// The clock the driver's deadlines and the silence of its streams are measured on: steady, and
// the time the computer slept counted, as in the receive times it stamps. A stream last heard
// before a suspend has been silent for as long as the computer slept.
using DriverClock = platform::BootClock;

// Milliseconds from now until `deadline`, rounded up so a wait never ends just short of it;
// 0 once it has passed.
inline int milliseconds_until(DriverClock::time_point deadline) {
    const auto left = deadline - DriverClock::now();
    if (left <= DriverClock::duration::zero()) {
        return 0;
    }
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(rounded, 1'000'000'000LL));
}

inline DriverClock::time_point after_milliseconds(int milliseconds) {
    return DriverClock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace zavrin::livox_avia
