#pragma once

// The once-a-second "[filter]" statistics line of a feed (printed only while the performance
// trace is on). Each feed keeps its own sums, so feeds on different threads never share them.

#include "slam/scan_result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::desktop {

class FeedFilterTrace {
public:
    // Adds one result; returns the line when a second has passed since the window started.
    std::optional<std::string> add(const slam::ScanResult& result, std::chrono::steady_clock::time_point now);
    // add() at the steady clock's now, printing the line to standard error.
    void addAndPrint(const slam::ScanResult& result);

private:
    std::optional<std::chrono::steady_clock::time_point> window_start_;
    std::uint64_t scans_ = 0, iterations_ = 0, cached_ = 0, searched_ = 0, points_ = 0;
};

}  // namespace zavrin::desktop
