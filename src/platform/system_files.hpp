#pragma once

// The small text files the kernel offers about the process and the machine (/proc, /sys and the
// cgroup folders), read whole.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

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

// The first line of `text`, without its line break, for which `wanted` holds.
template <typename Predicate>
std::optional<std::string_view> first_line_where(std::string_view text, Predicate&& wanted) {
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        auto line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) {
            line_end = text.size();
        }
        const std::string_view line = text.substr(line_start, line_end - line_start);
        if (wanted(line)) {
            return line;
        }
        line_start = line_end + 1;
    }
    return std::nullopt;
}

}  // namespace zavrin::platform
