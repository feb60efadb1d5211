#pragma once

// Running the independent tools that check our files (node peers, cs2cs, gdalinfo, identify...)
// from tests and reading what they print.

#include <cstdio>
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

}  // namespace zavrin::test_support
