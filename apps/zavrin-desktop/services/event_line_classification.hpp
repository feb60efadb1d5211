#pragma once

#include <cstddef>
#include <string>

namespace zavrin::desktop {

// Severity ("ERROR", "WARN", "INFO") and topic of an operator event.
struct LogLineClass {
    std::string level;
    std::string module;
};

// Sorts an event's UTF-8 text by fixed keywords; only ASCII letters are lower-cased.
LogLineClass classify_log_line(const char* text, std::size_t length);

}  // namespace zavrin::desktop
