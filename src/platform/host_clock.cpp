#include "platform/host_clock.hpp"

#include <chrono>
#include <ctime>

#if !defined(__linux__)
#error "boot_now_ns needs a clock that counts the time the computer slept on this platform"
#endif

namespace zavrin::platform {

namespace {

struct ClockAnchor {
    std::uint64_t utc_ns;
    std::int64_t boot_ns;
};

ClockAnchor make_anchor() {
    const auto utc = std::chrono::system_clock::now().time_since_epoch();
    const auto utc_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(utc).count();
    // A system clock set before 1970 would give a negative count; anchor at 0 instead.
    return ClockAnchor{utc_ns > 0 ? static_cast<std::uint64_t>(utc_ns) : 0u, boot_now_ns()};
}

}  // namespace

// CLOCK_BOOTTIME is CLOCK_MONOTONIC with the time spent suspended added.
std::int64_t boot_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::uint64_t host_now_ns() {
    // A function-local static is initialised exactly once, even with concurrent first calls.
    static const ClockAnchor anchor = make_anchor();
    const std::int64_t elapsed_ns = boot_now_ns() - anchor.boot_ns;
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

std::string local_clock_text(std::uint64_t host_ns) {
    const auto seconds = static_cast<std::time_t>(host_ns / 1'000'000'000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "--:--:--";
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zavrin::platform
