#include "platform/host_clock.hpp"

#include <chrono>
#include <ctime>

namespace zavrin::platform {

namespace {

struct ClockAnchor {
    std::uint64_t utc_ns;
    std::chrono::steady_clock::time_point monotonic;
};

ClockAnchor make_anchor() {
    const auto utc = std::chrono::system_clock::now().time_since_epoch();
    const auto utc_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(utc).count();
    // A system clock set before 1970 would give a negative count; anchor at 0 instead.
    return ClockAnchor{utc_ns > 0 ? static_cast<std::uint64_t>(utc_ns) : 0u,
                       std::chrono::steady_clock::now()};
}

}  // namespace

std::uint64_t host_now_ns() {
    // A function-local static is initialised exactly once, even with concurrent first calls.
    static const ClockAnchor anchor = make_anchor();
    const auto elapsed = std::chrono::steady_clock::now() - anchor.monotonic;
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return anchor.utc_ns + static_cast<std::uint64_t>(elapsed_ns > 0 ? elapsed_ns : 0);
}

std::string utc_now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zavrin::platform
