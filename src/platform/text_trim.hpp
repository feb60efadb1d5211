#pragma once

#include <string_view>

namespace zavrin::platform {

// The text without leading and trailing spaces, tabs and line ends.
inline std::string_view trim_whitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace zavrin::platform
