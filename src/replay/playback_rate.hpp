#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::replay {

// The traced playback's "[rate]" figures: how fast recording time passes against wall time, and
// how long playback was held back by the mapping worker's backlog, per window of at least 1 s.
// One window serves every replay of the process; the caller gives "now" from a monotonic clock.
class PlaybackRateWindow {
public:
    static constexpr std::int64_t window_ms = 1000;

    // Counts a traced tick; the first one opens the first window at the cursor's host time.
    void tick(std::int64_t now_ms, std::uint64_t cursor_time);
    // A tick that handed nothing over because the worker was backlogged, and the wait it adds.
    void backpressure(std::int64_t wait_ms);
    // The line once the window has lasted a second; the next window then starts here.
    std::optional<std::string> close_if_due(std::int64_t now_ms, std::uint64_t cursor_time,
                                            double queue_lag_s);

private:
    std::optional<std::int64_t> start_ms_;
    std::uint64_t start_time_ = 0;
    long long ticks_ = 0;
    long long backpressure_ticks_ = 0;
    std::int64_t backpressure_ms_ = 0;
};

}  // namespace zavrin::replay
