#pragma once

// The capture clock that stamps the timeline, and the timeline markers themselves.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::capture {

// Seconds of capture. Runs while capturing, stands still from the pause instant until the
// capture resumes (the pause is not counted), and stands at the stop instant after a stop.
class CaptureClock {
public:
    void start(std::int64_t now_ns);
    void pause(std::int64_t now_ns);
    void resume(std::int64_t now_ns);
    void stop(std::int64_t now_ns);
    void reset();

    double seconds(std::int64_t now_ns) const;
    bool started() const { return start_ns_.has_value(); }

private:
    std::optional<std::int64_t> start_ns_;
    std::optional<std::int64_t> paused_at_ns_;
    std::optional<std::int64_t> end_ns_;
};

// "HH:MM:SS" of the whole seconds, each field at least two digits.
std::string elapsed_text(double seconds);

inline constexpr std::size_t kMaxTimelineMarkers = 400;

// "seconds|kind|text" lines, seconds with two decimals, oldest first, at most 400.
class TimelineMarkers {
public:
    void add(double seconds, std::string_view kind, std::string_view text);
    void clear() { markers_.clear(); }
    const std::deque<std::string>& lines() const { return markers_; }

private:
    std::deque<std::string> markers_;
};

}  // namespace zavrin::capture
