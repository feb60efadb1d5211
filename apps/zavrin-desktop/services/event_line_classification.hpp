#pragma once

#include <cstddef>
#include <string>

namespace zavrin::desktop {

// The topic of an operator event's UTF-8 text by fixed keywords ("calibration", "gnss", "export",
// "lidar", "camera", "recorder", "mapping", else "session"); only ASCII letters are lower-cased.
// An event's level is never read from its words: the code that notes it says what happened.
std::string classify_event_topic(const char* text, std::size_t length);

}  // namespace zavrin::desktop
