#pragma once

#include "domain/decoded_packet.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zavrin::domain {

// Removes steps of the device clock against the host clock from decoded device times. The
// correction changes only when the gap between device and host time jumps by more than half
// a second; slow drift is followed but never corrected. Not thread-safe: one owner thread.
//
// Datagrams that reach the host late in a burst (a receiving thread or the device held up for a
// while) move the gap as a clock set back would, but their stamps go on from their stream's last
// ones, and they arrive faster than their own pace until the backlog is gone. A clock set back
// while nothing arrived moves the gap too, but the pairs after it arrive at their own pace and
// the gap stays where it moved to. So a moved gap is held as a late burst only while it closes:
// stamps that themselves jump, pairs that keep their own pace while the gap stays moved, and a
// gap that stays moved for longer than a burst lasts are a step of the device's clock.
struct SensorClock {
    static constexpr std::int64_t kJumpThresholdNs = 500'000'000;
    // A late burst is taken in at once when whatever held it lets go; a gap still moved this
    // long after it moved is the clock's.
    static constexpr std::int64_t kLateBurstLimitNs = 2'000'000'000;
    // Pairs that arrive this long without the moved gap closing by more than kCatchUpNs, or
    // widening by more than kStallNs, arrive at their own pace: a backlog being taken in closes
    // it by far more, a receiving thread held up again while it takes one in widens it by as long
    // as it was held, and a host's jitter moves it by less.
    static constexpr std::int64_t kOwnPaceNs = 100'000'000;
    static constexpr std::int64_t kCatchUpNs = 10'000'000;
    static constexpr std::int64_t kStallNs = 50'000'000;

    // The device's two clocked streams, whose stamps each run on from their own last ones.
    enum class Stream : std::uint8_t { Points = 0, Imu = 1 };

    struct StreamMark {
        bool seen = false;
        std::uint64_t device_ns = 0;  // as stamped, before correction
        std::uint64_t host_ns = 0;
    };

    bool initialised = false;
    std::int64_t last_residual_ns = 0;  // residual of the last pair accepted without a jump
    std::int64_t correction_ns = 0;     // added to device times
    std::uint64_t jumps = 0;            // jumps absorbed so far

    // Since when (host time) datagrams arrive late, while they do, and the last pair of each
    // stream.
    std::optional<std::uint64_t> late_since_ns;
    // While they do: the residual and host time of the held pair since which the gap has moved
    // by less than kCatchUpNs and kStallNs.
    std::int64_t pace_residual_ns = 0;
    std::uint64_t pace_since_ns = 0;
    std::array<StreamMark, 2> streams{};

    // Feeds one (device time, host time) pair of a stream and returns the correction to add to
    // this device time.
    std::int64_t correct(std::uint64_t device_time_ns, std::uint64_t host_time_ns, Stream stream);

    // Corrects the device times of a decoded packet in place. Host time 0, an absent packet, an
    // empty point list, odometry poses and GNSS fixes leave packet and clock unchanged.
    void apply(DecodedPacket* packet, std::uint64_t host_time_ns);

private:
    bool arrives_late(std::uint64_t device_time_ns, std::uint64_t host_time_ns, Stream stream) const;
    bool still_catching_up(std::int64_t residual, std::uint64_t host_time_ns);
};

}  // namespace zavrin::domain
