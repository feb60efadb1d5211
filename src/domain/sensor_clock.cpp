#include "domain/sensor_clock.hpp"

namespace zavrin::domain {

namespace {

// Signed 64-bit arithmetic that wraps instead of overflowing: device and host times come
// from outside, so their difference must not be undefined behaviour for any input.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// How far host time `to` lies after `from`, negative when it lies before.
std::int64_t host_span(std::uint64_t from, std::uint64_t to) {
    return static_cast<std::int64_t>(to - from);
}

std::uint64_t corrected(std::uint64_t device_time_ns, std::int64_t correction_ns) {
    return device_time_ns + static_cast<std::uint64_t>(correction_ns);
}

}  // namespace

// The pair's stamp goes on from its stream's last one, ahead by no more than the host's time
// allows: what moved is when it arrived, not the device's clock. The first pair of a stream not
// seen before may be late as well (its datagrams were among those held up). A stretch of such
// pairs is believed for as long as a late burst can last.
bool SensorClock::arrives_late(std::uint64_t device_time_ns, std::uint64_t host_time_ns,
                               Stream stream) const {
    const StreamMark& mark = streams[static_cast<std::size_t>(stream)];
    const bool within_burst = !late_since_ns || host_span(*late_since_ns, host_time_ns) < kLateBurstLimitNs;
    if (!mark.seen) {
        return within_burst;
    }
    if (device_time_ns < mark.device_ns) {
        return false;
    }
    const std::int64_t host_advance = host_span(mark.host_ns, host_time_ns);
    const std::uint64_t device_advance = device_time_ns - mark.device_ns;
    if (host_advance < 0 || device_advance > static_cast<std::uint64_t>(host_advance) + kJumpThresholdNs) {
        return false;
    }
    return within_burst;
}

// A late burst closes the moved gap as its backlog is taken in, or widens it while taking it in
// is held up; pairs that leave it where it is for kOwnPaceNs arrive at their own pace, and the
// gap is the clock's.
bool SensorClock::still_catching_up(std::int64_t residual, std::uint64_t host_time_ns) {
    const std::int64_t closed = wrapping_sub(residual, pace_residual_ns);
    if (!late_since_ns || closed > kCatchUpNs || closed < -kStallNs) {
        pace_residual_ns = residual;
        pace_since_ns = host_time_ns;
        return true;
    }
    return host_span(pace_since_ns, host_time_ns) < kOwnPaceNs;
}

std::int64_t SensorClock::correct(std::uint64_t device_time_ns, std::uint64_t host_time_ns, Stream stream) {
    const std::int64_t residual =
        wrapping_sub(wrapping_add(static_cast<std::int64_t>(device_time_ns), correction_ns),
                     static_cast<std::int64_t>(host_time_ns));
    StreamMark& mark = streams[static_cast<std::size_t>(stream)];
    if (!initialised) {
        initialised = true;
        last_residual_ns = residual;
        mark = {true, device_time_ns, host_time_ns};
        return correction_ns;
    }
    const std::int64_t delta = wrapping_sub(residual, last_residual_ns);
    if (delta >= -kJumpThresholdNs && delta <= kJumpThresholdNs) {
        last_residual_ns = residual;
        late_since_ns.reset();
    } else if (delta < -kJumpThresholdNs && arrives_late(device_time_ns, host_time_ns, stream) &&
               still_catching_up(residual, host_time_ns)) {
        // Not accepted: the pairs after the burst are measured against the last one on time.
        if (!late_since_ns) {
            late_since_ns = host_time_ns;
        }
    } else {
        // The residual of the next packet, with the new correction, lands next to the last
        // accepted one again, so last_residual_ns stays as it is.
        correction_ns = wrapping_sub(correction_ns, delta);
        ++jumps;
        late_since_ns.reset();
    }
    mark = {true, device_time_ns, host_time_ns};
    return correction_ns;
}

void SensorClock::apply(DecodedPacket* packet, std::uint64_t host_time_ns) {
    if (host_time_ns == 0 || packet == nullptr) {
        return;
    }
    if (auto* imu = std::get_if<kDecodedImuIndex>(packet)) {
        imu->device_time_ns =
            corrected(imu->device_time_ns, correct(imu->device_time_ns, host_time_ns, Stream::Imu));
        return;
    }
    if (auto* points = std::get_if<kDecodedPointsIndex>(packet)) {
        if (points->empty()) {
            return;
        }
        // All points of a packet share its timestamp: one pair per packet feeds the clock.
        const std::int64_t correction = correct(points->front().device_time_ns, host_time_ns, Stream::Points);
        if (correction != 0) {
            for (DecodedPoint& point : *points) {
                point.device_time_ns = corrected(point.device_time_ns, correction);
            }
        }
    }
}

}  // namespace zavrin::domain
