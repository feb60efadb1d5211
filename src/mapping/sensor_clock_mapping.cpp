/*
 * Converts host times to device times by subtracting the smallest gap that observe() has seen;
 * until it has seen one, to_device() gives no value.
 */
#include "mapping/sensor_clock_mapping.hpp"

namespace zavrin::desktop {

void SensorClockMapping::observe(std::int64_t host_ns, std::int64_t device_ns) {
    if (device_ns == 0) {
        return;
    }
    const std::int64_t gap = host_ns - device_ns;
    // A delay on the way can only widen the gap, so the smallest is nearest the true offset: gaps
    // of 120, 105 and 130 leave 105.
    if (!has_offset || gap < offset) {
        offset = gap;
        has_offset = true;
    }
}

std::optional<std::int64_t> SensorClockMapping::to_device(std::int64_t host_ns, std::int64_t source_ns,
                                                          bool has_source) {
    if (has_source && source_ns != 0) {
        // After source gaps of 50 ms and then 80 ms, the second message has a latency of 30 ms,
        // and its host time is moved back by that much.
        const std::int64_t gap = host_ns - source_ns;
        if (!has_source_offset || gap < source_offset) {
            source_offset = gap;
            has_source_offset = true;
        }
        last_retimed = true;
        last_latency_ms = static_cast<double>(host_ns - source_ns - source_offset) * 1e-6;
        host_ns = source_ns + source_offset;
    } else {
        last_retimed = false;
        last_latency_ms = 0.0;
    }
    if (!has_offset) {
        return std::nullopt;
    }
    const std::int64_t t = host_ns - offset;
    if (t < 0) {
        return std::nullopt;
    }
    return t;
}

void SensorClockMapping::clear() {
    has_offset = false;
    has_source_offset = false;
    last_retimed = false;
    last_latency_ms = 0.0;
}

}  // namespace zavrin::desktop
