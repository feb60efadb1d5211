/*
 * Measures playback speed over windows of at least window_ms: ticks and backpressure add to
 * running sums, and close_if_due() turns them into a line and starts again. The first tick opens
 * the first window; until then no line is produced.
 */
#include "replay/playback_rate.hpp"

#include <cstdio>

namespace zavrin::replay {

void PlaybackRateWindow::tick(std::int64_t now_ms, std::uint64_t cursor_time) {
    if (!start_ms_) {
        start_ms_ = now_ms;
        start_time_ = cursor_time;
    }
    ++ticks_;
}

void PlaybackRateWindow::backpressure(std::int64_t wait_ms) {
    ++backpressure_ticks_;
    backpressure_ms_ += wait_ms;
}

std::optional<std::string> PlaybackRateWindow::close_if_due(std::int64_t now_ms, std::uint64_t cursor_time,
                                                            double queue_lag_s) {
    if (!start_ms_ || now_ms - *start_ms_ < window_ms) return std::nullopt;
    // Signed, so a cursor moved back by a seek gives a negative figure rather than a wrapped one.
    const double recording = (static_cast<double>(cursor_time) - static_cast<double>(start_time_)) / 1e9;
    const double wall = static_cast<double>(now_ms - *start_ms_) / 1000.0;
    // Recording seconds per wall second: a cursor moving 3 s while 1.5 s pass gives 2.000.
    const double factor = wall > 0.0 ? recording / wall : 0.0;
    const double tick_hz = wall > 0.0 ? static_cast<double>(ticks_) / wall : 0.0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "[rate] recording=%.3fs wall=%.3fs factor=%.3f backpressure=%.3fs ticks=%lld (bp %lld) "
                  "tick_hz=%.1f queue_lag=%.2fs",
                  recording, wall, factor, static_cast<double>(backpressure_ms_) / 1000.0, ticks_,
                  backpressure_ticks_, tick_hz, queue_lag_s);
    // The next window opens at this moment rather than at the next tick, so no time between
    // windows goes uncounted.
    start_ms_ = now_ms;
    start_time_ = cursor_time;
    ticks_ = 0;
    backpressure_ticks_ = 0;
    backpressure_ms_ = 0;
    return std::string(line);
}

}  // namespace zavrin::replay
