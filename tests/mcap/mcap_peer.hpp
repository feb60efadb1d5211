#pragma once

// Runs the independent MCAP peer (tests/mcap/mcap_peer.mjs on @mcap/core) from a test.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::mcap::testing {

// Empty when the peer can run; otherwise why not (the test fails with that text).
inline std::string peer_missing_reason() {
    const std::filesystem::path core =
        std::filesystem::path(ZAVRIN_PEERS_DIR) / "node_modules" / "@mcap" / "core";
    if (!std::filesystem::exists(core)) {
        return "MCAP peer not installed (" + core.string() +
               " is missing): run bash scripts/install-peers.sh";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) return "node is not installed";
    return {};
}

// Runs `node mcap_peer.mjs MODE ARG` and returns its standard output, or nothing on failure.
inline std::optional<std::string> run_peer(const std::string& mode, const std::filesystem::path& arg) {
    const std::filesystem::path script =
        std::filesystem::path(ZAVRIN_SOURCE_DIR) / "tests" / "mcap" / "mcap_peer.mjs";
    // The arguments are paths made by the test itself; quote them for the shell all the same.
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string command = "ZAVRIN_PEERS_DIR=" + quote(ZAVRIN_PEERS_DIR) + " node " +
                                quote(script.string()) + " " + mode + " " + quote(arg.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

}  // namespace zavrin::mcap::testing
