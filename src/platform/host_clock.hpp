#pragma once

#include <cstdint>
#include <string>

namespace zavrin::platform {

// Host time in ns since 1970-01-01 00:00 UTC: the system clock is read once (on the first
// call, thread-safe) and from then on the monotonic clock's elapsed time is added, so the
// value never steps backwards when the wall clock is adjusted.
std::uint64_t host_now_ns();

// The monotonic clock's present time in ns since an unspecified start: for intervals only.
std::int64_t steady_now_ns();

// The system clock's present time in UTC to the second, as ISO 8601: "2026-12-17T10:21:52Z".
std::string utc_now_text();

}  // namespace zavrin::platform
