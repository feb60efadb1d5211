#pragma once

// The host's own count of UDP datagrams it refused, for soaks that weigh what reached the program
// against what it recorded.

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zavrin::testing {

// Datagrams the host's UDP sockets refused for want of room in their receive buffers, all sockets
// of the host together; empty when the kernel does not say.
inline std::optional<std::uint64_t> udp_receive_buffer_errors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp:", 0) != 0) continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream name_words(names);
        std::istringstream value_words(line);
        std::string name;
        std::string value;
        while (name_words >> name && value_words >> value) {
            if (name == "RcvbufErrors") return std::stoull(value);
        }
        break;
    }
    return std::nullopt;
}

}  // namespace zavrin::testing
