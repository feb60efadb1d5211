#pragma once

// How fast the device's point and IMU streams flow, by the device's own clock. Counters sampled
// once a second on this host follow the host's delays: counts that reach a busy thread in bunches
// read as several times the stream in one second and a fraction of it in the next, and a sample
// taken after a silence divides what came since by the whole silent stretch. The stamps the
// device puts on its datagrams carry none of that: the items between two stamps, over the time
// between them, are what the device sent.

#include "domain/raw_packet.hpp"

#include <cstdint>
#include <deque>
#include <optional>

namespace zavrin::capture {

// The rate of one stream over the newest second of its stamps.
class StreamRate {
public:
    // One datagram of `items` stamped `device_ns` by the device, taken on this host at
    // `taken_steady_ns` (monotonic clock). A stamp that goes back, or leaps ahead by more than a
    // second, starts the stream anew: the device's clock was set, or it was silent in between.
    void note(std::uint64_t device_ns, std::uint64_t items, std::int64_t taken_steady_ns);
    // Items per second of device time over the second that ends now: the newest second of
    // stamps, or all of them since the stream started or came back when that is less. Once no
    // datagram was taken for longer than `kLateTakeNs`, that second runs on past the newest stamp
    // by the host time since, so a stream that stopped reads less and less of what it sent, and
    // 0 from a second on: a rate is never shown with no datagram behind it. Empty before the
    // stream has two datagrams to measure between.
    std::optional<double> per_second(std::int64_t now_steady_ns) const;

    // How long after the last datagram taken the rate still reads as if it had just come: a few
    // pump periods, so a tick that comes late reads no dip in a stream that flows.
    static constexpr std::int64_t kLateTakeNs = 250'000'000;

    // Whether a datagram of the stream was taken within `span_ns` before `now_steady_ns`.
    bool taken_within(std::int64_t now_steady_ns, std::int64_t span_ns) const {
        return !marks_.empty() && now_steady_ns - last_taken_ns_ <= span_ns;
    }

private:
    struct Mark {
        std::uint64_t device_ns = 0;
        std::uint64_t items = 0;  // items counted up to and including that datagram
    };
    std::deque<Mark> marks_;
    std::uint64_t items_ = 0;
    std::int64_t last_taken_ns_ = 0;
};

// The points and the IMU readings of the datagrams a capture source delivers.
class StreamRates {
public:
    // Counts the point returns or the IMU reading of a LiDAR datagram with a plain nanosecond
    // stamp; any other packet is left out, as the mapping worker leaves it out.
    void note(const domain::RawPacket& packet, std::int64_t taken_steady_ns);
    std::optional<double> points_per_second(std::int64_t now_steady_ns) const {
        return points_.per_second(now_steady_ns);
    }
    std::optional<double> imu_per_second(std::int64_t now_steady_ns) const {
        return imu_.per_second(now_steady_ns);
    }
    const StreamRate& imu() const { return imu_; }

private:
    StreamRate points_;
    StreamRate imu_;
};

}  // namespace zavrin::capture
