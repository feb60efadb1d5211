#pragma once

// Running the independent tools that check our files (node peers, cs2cs, gdalinfo, identify...)
// from tests and reading what they print.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::test_support {

// text as one single-quoted shell word.
inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command's standard output; nothing when it could not run or exited with a failure.
inline std::optional<std::string> run_command(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

// Empty when the node peer `label` can run from `package` (a folder under the peers' node_modules);
// otherwise why not, for the test to fail with.
inline std::string node_peer_missing_reason(const std::string& label, const std::filesystem::path& package) {
    if (!std::filesystem::exists(package)) {
        return label + " peer not installed (" + package.string() +
               " is missing): run bash scripts/install-peers.sh";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) return "node is not installed";
    return {};
}

// The start of a headless chromium command line with its own profile, ending in a space for the
// mode and the page. Its own DNS client is kept off: it binds eight UDP ports picked at random
// across the whole range, and one of them could be a port the Livox tests running beside it bind.
inline std::string headless_chromium(const std::filesystem::path& profile) {
    return "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --disable-features=AsyncDns "
           "--user-data-dir=" +
           shell_quote(profile.string()) + " --enable-logging=stderr --v=0 ";
}

}  // namespace zavrin::test_support
