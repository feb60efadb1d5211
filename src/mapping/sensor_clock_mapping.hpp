#pragma once

#include <cstdint>
#include <optional>

namespace zavrin::desktop {

// Maps host receive times onto the device clock from the smallest host-minus-device gap seen,
// optionally re-timing a message first from its own source clock (a receiver's UTC time).
struct SensorClockMapping {
    std::int64_t offset = 0;
    bool has_offset = false;
    std::int64_t source_offset = 0;
    bool has_source_offset = false;
    bool last_retimed = false;
    double last_latency_ms = 0.0;

    void observe(std::int64_t host_ns, std::int64_t device_ns);
    std::optional<std::int64_t> to_device(std::int64_t host_ns, std::int64_t source_ns, bool has_source);
    void clear();
};

}  // namespace zavrin::desktop
