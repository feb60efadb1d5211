#pragma once

#include <string>

namespace zavrin::platform {

// Where the warnings of the layers without a log of their own go (a receive buffer the kernel
// capped, a file that could not be read): the application points them at its log, so that they
// reach the log file and the window's list, not standard error alone.
using WarningSink = void (*)(const std::string& text);

// Sets the sink; with none (nullptr, the start) warnings go to standard error. Any thread.
void set_warning_sink(WarningSink sink);

// Hands one warning to the sink. Any thread.
void report_warning(const std::string& text);

}  // namespace zavrin::platform
