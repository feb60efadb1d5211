/*
 * Formats one diagnostic line into a stack buffer and writes it to standard error, or returns at
 * once when tracing is off.
 */
#include "ublox_f9p/gnss_trace.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zavrin::ublox_f9p {

void gnss_trace(const char* format, ...) {
    static const bool enabled = std::getenv("ZAVRIN_GNSS_TRACE") != nullptr;
    if (!enabled) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 511 characters is cut, still terminated.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "[gnss_trace] %s\n", line);
    std::fflush(stderr);
}

}  // namespace zavrin::ublox_f9p
