#pragma once

// When the device sent the datagrams of one of its streams, on the host's clock, told by their
// stamps. The host receives late, never early: a thread held up reads a backlog at once, long
// after the device sent it. So the stamps stand at most as far ahead of the receive times (the
// lead) as they did for the datagrams read soonest, and a stamp less that lead is when its
// datagram was sent. The lead is the highest of the last few seconds of stamps, which reach back
// past a backlog to datagrams read as they came; the two clocks drift apart by far less meanwhile.
//
// Stamps tell the time only when they run at the host's pace: a clock that stands still, a running
// number or a clock set within those seconds does not, and the receive time stands in. Datagrams
// the socket refused after the last one read were sent after it, one stamp step each.

#include <array>
#include <cstdint>
#include <span>

namespace zavrin::livox_avia {

class SendTimes {
public:
    // A datagram of the stream, whole as received, and when the host received it.
    void note(std::span<const std::uint8_t> bytes, std::uint64_t received_ns);
    // When the device sent its last datagram: the last one noted or, with `refused_after` refused
    // after it, the last of those; never later than `now_ns`. The receive time of the last one
    // noted where the stamps cannot tell; 0 before any was noted.
    std::uint64_t last_sent_ns(std::uint64_t refused_after, std::uint64_t now_ns) const;
    // Forgets the stamps: the device's clock may have been set since (a new connection).
    void restart();

private:
    // The highest lead and the shortest stamp advance of the datagrams stamped within one second.
    struct Second {
        std::uint64_t index = 0;
        bool used = false;
        std::int64_t highest_lead = 0;
        std::uint64_t shortest_advance = 0;  // 0 while none was seen
    };
    static constexpr std::size_t kSeconds = 8;

    bool has_last_ = false;
    std::uint64_t last_received_ns_ = 0;
    bool has_stamp_ = false;
    std::uint8_t data_type_ = 0;
    std::uint64_t last_stamp_ = 0;
    std::array<Second, kSeconds> seconds_{};
};

}  // namespace zavrin::livox_avia
