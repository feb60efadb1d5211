#pragma once

#include <cstdint>

namespace zavrin::desktop {

// Where a mapping feed stands with the start of tracking.
enum class TrackingState : std::uint8_t {
    WaitingForImu = 0,
    Initialising = 1,
    Tracking = 2,
};

}  // namespace zavrin::desktop
