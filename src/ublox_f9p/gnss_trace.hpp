#pragma once

namespace zavrin::ublox_f9p {

// printf-style "[gnss_trace] " line on standard error, flushed at once, only when the
// environment variable ZAVRIN_GNSS_TRACE is set (read once per process).
void gnss_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zavrin::ublox_f9p
