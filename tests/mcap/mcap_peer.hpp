#pragma once

#include "support/shell_command.hpp"

// Runs the independent MCAP peer (tests/mcap/mcap_peer.mjs on @mcap/core) from a test.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::mcap::testing {

// Empty when the peer can run; otherwise why not (the test fails with that text).
inline std::string peer_missing_reason() {
    return test_support::node_peer_missing_reason(
        "MCAP", std::filesystem::path(ZAVRIN_PEERS_DIR) / "node_modules" / "@mcap" / "core");
}

// Runs `node mcap_peer.mjs MODE ARG` and returns its standard output, or nothing on failure.
inline std::optional<std::string> run_peer(const std::string& mode, const std::filesystem::path& arg) {
    const std::filesystem::path script =
        std::filesystem::path(ZAVRIN_SOURCE_DIR) / "tests" / "mcap" / "mcap_peer.mjs";
    const std::string command = "ZAVRIN_PEERS_DIR=" + test_support::shell_quote(ZAVRIN_PEERS_DIR) + " node " +
                                test_support::shell_quote(script.string()) + " " + mode + " " +
                                test_support::shell_quote(arg.string());
    return test_support::run_command(command);
}

}  // namespace zavrin::mcap::testing
