#pragma once

// The LiDAR's streams falling silent and flowing again, as the operator is told: a warning on
// the timeline when one stops (the point stream's silence is the device lost), a track mark when
// it flows again, and a sentence beside the device's health while one is silent.

#include "capture/gnss_link.hpp"
#include "livox_avia/live_avia_source.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zavrin::capture {

class LidarSilenceWatch {
public:
    // What changed since the last look, in the order to tell it; `host_now_ns` on the driver's
    // host clock, `capturing` whether a capture is recording or paused.
    std::vector<DeviceEvent> look(const livox_avia::StreamSilence& silence, std::uint64_t host_now_ns,
                                  bool capturing);
    // Which streams were silent at the last look.
    const livox_avia::StreamSilence& told() const { return told_; }
    // The sentence beside the device's health while a stream is silent; empty while all flow.
    std::string summary() const;

private:
    livox_avia::StreamSilence told_;
};

// "12.3": the seconds from `since_ns` to `now_ns` with one decimal.
std::string seconds_between(std::uint64_t since_ns, std::uint64_t now_ns);

}  // namespace zavrin::capture
