#pragma once

// The small text files the kernel offers about the process and the machine (/proc, /sys and the
// cgroup folders), read whole.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zavrin::platform {

// The whole file, or nothing when it cannot be opened.
inline std::optional<std::string> read_system_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace zavrin::platform
