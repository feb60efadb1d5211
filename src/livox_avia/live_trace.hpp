#pragma once

// Console trace of the Livox driver: "[live_trace]" lines on standard error, only when the
// environment variable ZAVRIN_LIVE_TRACE is set (read once per process).

#include <cstdint>
#include <string_view>

namespace zavrin::livox_avia {

bool live_trace_enabled();
void live_trace(std::string_view text);
// "<text> = a.b.c.d:port"; `address` is in network byte order.
void live_trace(std::string_view text, std::uint32_t address, std::uint16_t port);

}  // namespace zavrin::livox_avia
