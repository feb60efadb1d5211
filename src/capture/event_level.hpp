#pragma once

// How serious an operator event is. The code that notes an event knows what happened and says so;
// the words of its text never decide it, for a text may hold what the operator typed or chose: a
// scan named "failed-run", a project "Failed survey, lost pegs", a folder called "errors".

#include <cstdint>
#include <string_view>

namespace zavrin::capture {

enum class EventLevel : std::uint8_t {
    Info,     // what was asked for, or what happens as it should; a return to a good state
    Warning,  // asked for and not got, or something amiss that the capture goes on through
    Error,    // something failed: a file not written, a device given up on
};

// The level of an event that also marks the timeline: a "warn" mark is a warning and an "error"
// mark an error; the other kinds ("start", "stop", "track", "loop", "gnss") tell information.
constexpr EventLevel level_of_mark(std::string_view kind) {
    if (kind == "warn") return EventLevel::Warning;
    if (kind == "error") return EventLevel::Error;
    return EventLevel::Info;
}

// "INFO", "WARN" or "ERROR": the level's word in the event list and the log file.
constexpr std::string_view event_level_word(EventLevel level) {
    switch (level) {
    case EventLevel::Warning:
        return "WARN";
    case EventLevel::Error:
        return "ERROR";
    case EventLevel::Info:
        break;
    }
    return "INFO";
}

}  // namespace zavrin::capture
