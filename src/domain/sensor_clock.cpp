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

std::uint64_t magnitude(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? (~bits + 1u) : bits;
}

std::uint64_t corrected(std::uint64_t device_time_ns, std::int64_t correction_ns) {
    return device_time_ns + static_cast<std::uint64_t>(correction_ns);
}

}  // namespace

std::int64_t SensorClock::correct(std::uint64_t device_time_ns, std::uint64_t host_time_ns) {
    const std::int64_t residual =
        wrapping_sub(wrapping_add(static_cast<std::int64_t>(device_time_ns), correction_ns),
                     static_cast<std::int64_t>(host_time_ns));
    if (!initialised) {
        initialised = true;
        last_residual_ns = residual;
        return correction_ns;
    }
    const std::int64_t delta = wrapping_sub(residual, last_residual_ns);
    if (magnitude(delta) > static_cast<std::uint64_t>(kJumpThresholdNs)) {
        // The residual of the next packet, with the new correction, lands next to the last
        // accepted one again, so last_residual_ns stays as it is.
        correction_ns = wrapping_sub(correction_ns, delta);
        ++jumps;
        return correction_ns;
    }
    last_residual_ns = residual;
    return correction_ns;
}

void SensorClock::apply(DecodedPacket* packet, std::uint64_t host_time_ns) {
    if (host_time_ns == 0 || packet == nullptr) {
        return;
    }
    if (auto* imu = std::get_if<kDecodedImuIndex>(packet)) {
        imu->device_time_ns = corrected(imu->device_time_ns, correct(imu->device_time_ns, host_time_ns));
        return;
    }
    if (auto* points = std::get_if<kDecodedPointsIndex>(packet)) {
        if (points->empty()) {
            return;
        }
        // All points of a packet share its timestamp: one pair per packet feeds the clock.
        const std::int64_t correction = correct(points->front().device_time_ns, host_time_ns);
        if (correction != 0) {
            for (DecodedPoint& point : *points) {
                point.device_time_ns = corrected(point.device_time_ns, correction);
            }
        }
    }
}

}  // namespace zavrin::domain
