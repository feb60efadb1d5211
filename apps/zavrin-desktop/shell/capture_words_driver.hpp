#pragma once

#include "shell/automation_hooks.hpp"

namespace zavrin::desktop {

class CaptureSessionBridge;

// The start-up words that act through the capture bridge, as the screens do: "live", "gnss" and
// "camera" at once; "autocapture" selects the source, starts a capture, stops it and exports the
// map and the trajectory on the values' timings; "livetrace" logs the live state twice a second.
void arm_capture_words(CaptureSessionBridge& capture, const CommandLineWords& words,
                       const AutocaptureValues& values);

}  // namespace zavrin::desktop
