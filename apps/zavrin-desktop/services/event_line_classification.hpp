#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavrin::desktop {

// Severity ("ERROR", "WARN", "INFO") and topic of an operator event.
struct LogLineClass {
    std::string level;
    std::string module;
};

// Sorts an event's UTF-8 text by fixed keywords; only ASCII letters are lower-cased.
LogLineClass classify_log_line(const char* text, std::size_t length);

// An event that also marks the timeline: its mark's kind says at least how serious it is ("warn"
// a warning, "error" an error), whatever words it happens to use.
LogLineClass classify_marked_event(std::string_view kind, const char* text, std::size_t length);

}  // namespace zavrin::desktop
