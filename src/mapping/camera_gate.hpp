#pragma once

// Pacing of the camera frames the bridges submit to a mapping worker: one frame per period,
// the period growing with the mapping lag.

#include <cstdint>

namespace zavrin::desktop {

class PeriodicGate {
public:
    static constexpr std::uint64_t kDefaultPeriodNs = 100'000'000;

    // A new period; when started, the next due time counts from the last call.
    void setPeriod(std::uint64_t period_ns);
    // Whether a frame at `now` is admitted. Due times lie on a grid of the period starting at
    // the first call; a clock that goes back starts the grid again.
    bool due(std::uint64_t now);
    // Starts again with the next call; the period stays.
    void restart();

    std::uint64_t period() const { return period_; }

private:
    std::uint64_t period_ = kDefaultPeriodNs;
    std::uint64_t next_due_ = 0;
    std::uint64_t last_ = 0;
    bool started_ = false;
};

// 100 ms up to a quarter of a second of lag (or a lag that is not a number), then 0.4 s per
// second of lag, at most 1 s.
std::uint64_t admission_period_for_lag(double lag_s);

}  // namespace zavrin::desktop
