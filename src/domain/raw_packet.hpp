#pragma once

#include <cstdint>
#include <vector>

namespace zavrin::domain {

// One sensor packet: the whole packet (18-byte header and body) exactly as received or
// encoded, plus the host time the source assigned to it. Moved by value; every consumer
// gets its own copy, and session files store it unchanged.
struct RawPacket {
    std::vector<std::uint8_t> bytes;
    std::uint64_t host_time_ns = 0;  // ns since 1970-01-01 00:00 UTC (synthetic sources: from 0)
    // Datagrams the host's socket refused (it was full) since the one before it on the same
    // socket: they never reached the host. Not stored in session files.
    std::uint32_t refused_before = 0;
};

}  // namespace zavrin::domain
