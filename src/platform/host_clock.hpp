#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zavrin::platform {

// The computer's own time in ns since it started, the time it slept counted: a stretch in which
// it was suspended lasts as long on it as it did for the devices that went on sending meanwhile.
// Steady (it never steps back, nor when the wall clock is set). Receive times, the capture clock
// and the watches of silent streams run on it; the monotonic clock stands still while the
// computer sleeps.
std::int64_t boot_now_ns();

// `boot_now_ns` as a clock of <chrono>, for deadlines and waits measured on it.
struct BootClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() { return time_point(duration(boot_now_ns())); }
};

// Host time in ns since 1970-01-01 00:00 UTC: the system clock is read once (on the first
// call, thread-safe) and from then on the boot clock's elapsed time is added, so the value never
// steps backwards when the wall clock is adjusted and goes on through a sleep of the computer.
std::uint64_t host_now_ns();

// The monotonic clock's present time in ns since an unspecified start: for intervals only. It
// stands still while the computer sleeps, so a suspend is no stall measured on it.
std::int64_t steady_now_ns();

// The system clock's present time in UTC to the second, as ISO 8601: "2026-12-17T10:21:52Z".
std::string utc_now_text();

// A host time (`host_now_ns`) as the computer's local clock shows it, to the second: "14:03:07".
std::string local_clock_text(std::uint64_t host_ns);

}  // namespace zavrin::platform
