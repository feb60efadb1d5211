/*
 * Writes the driver's trace lines to standard error; each call first asks one process-wide switch
 * and returns before formatting anything when tracing is off.
 */
#include "livox_avia/live_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/udp_socket.hpp"

namespace zavrin::livox_avia {

bool live_trace_enabled() {
    // Only the variable's presence counts, so setting it to 0 turns the trace on too.
    static const bool enabled = std::getenv("ZAVRIN_LIVE_TRACE") != nullptr;
    return enabled;
}

void live_trace(std::string_view text) {
    if (!live_trace_enabled()) {
        return;
    }
    // A string_view need not end in a null byte, which %s relies on.
    const std::string line(text);
    std::fprintf(stderr, "[live_trace] %s\n", line.c_str());
    std::fflush(stderr);
}

void live_trace(std::string_view text, std::uint32_t address, std::uint16_t port) {
    if (!live_trace_enabled()) {
        return;
    }
    const std::string line(text);
    const auto octets = gnss::ipv4_octets(address);
    std::fprintf(stderr, "[live_trace] %s = %u.%u.%u.%u:%u\n", line.c_str(), unsigned{octets[0]},
                 unsigned{octets[1]}, unsigned{octets[2]}, unsigned{octets[3]}, unsigned{port});
    std::fflush(stderr);
}

}  // namespace zavrin::livox_avia
