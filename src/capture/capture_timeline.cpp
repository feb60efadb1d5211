/*
 * Keeps capture time that leaves out pauses, and formats it for display and for a bounded list of
 * markers. The clock stores instants only and works out the seconds on request, so callers must
 * pass times from one and the same clock.
 */
#include "capture/capture_timeline.hpp"

#include <cstdio>

namespace zavrin::capture {

void CaptureClock::start(std::int64_t now_ns) {
    start_ns_ = now_ns;
    paused_at_ns_.reset();
    end_ns_.reset();
}

void CaptureClock::pause(std::int64_t now_ns) {
    if (start_ns_ && !paused_at_ns_ && !end_ns_) {
        paused_at_ns_ = now_ns;
    }
}

void CaptureClock::resume(std::int64_t now_ns) {
    // Started at 10 s, paused at 15 s and resumed at 20 s, the start moves to 15 s, so at 22 s the
    // clock reads 7 s.
    if (start_ns_ && paused_at_ns_ && !end_ns_) {
        // Shifting the start by the pause keeps the clock continuous at the frozen value.
        *start_ns_ += now_ns - *paused_at_ns_;
        paused_at_ns_.reset();
    }
}

void CaptureClock::stop(std::int64_t now_ns) {
    if (start_ns_ && !end_ns_) {
        // A stop during a pause ends at the pause instant, so the paused time stays uncounted.
        end_ns_ = paused_at_ns_.value_or(now_ns);
        paused_at_ns_.reset();
    }
}

void CaptureClock::reset() {
    start_ns_.reset();
    paused_at_ns_.reset();
    end_ns_.reset();
}

double CaptureClock::seconds(std::int64_t now_ns) const {
    if (!start_ns_) {
        return 0.0;
    }
    const std::int64_t until = end_ns_ ? *end_ns_ : paused_at_ns_.value_or(now_ns);
    return until > *start_ns_ ? static_cast<double>(until - *start_ns_) / 1e9 : 0.0;
}

std::string elapsed_text(double seconds) {
    // Fractions are cut off, and negative or NaN input gives zero: 3725.9 becomes 01:02:05.
    const auto whole = seconds > 0.0 ? static_cast<std::uint64_t>(seconds) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>((whole % 3600) / 60),
                  static_cast<unsigned long long>(whole % 60));
    return text;
}

void TimelineMarkers::add(double seconds, std::string_view kind, std::string_view text) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%.2f", seconds);
    std::string line(stamp);
    line.append("|").append(kind).append("|").append(text);
    markers_.push_back(std::move(line));
    while (markers_.size() > kMaxTimelineMarkers) {
        markers_.pop_front();
    }
}

}  // namespace zavrin::capture
