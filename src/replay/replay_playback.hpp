#pragma once

#include "replay/replay_cursor.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace zavrin::replay {

// Paced playback over a loaded session's host times. The caller owns the timer and the clock:
// each tick passes "now" in milliseconds from any monotonic clock, so tests drive it by hand.
class ReplayPlayback {
public:
    static constexpr std::int64_t tick_interval_ms = 16;
    static constexpr std::int64_t max_tick_budget_ms = 250;
    static constexpr std::uint64_t max_steps_per_tick = 50'000;
    static constexpr std::uint64_t silence_ns = 2'000'000'000;
    static constexpr std::int64_t panel_interval_ms = 100;

    struct Tick {
        bool ran = false;                 // false: not playing, or no packets
        bool waited_for_mapping = false;  // backpressure: nothing handed over
        bool limited_changed = false;     // `mapping_limited` flipped in this tick
        bool panels_due = false;          // camera frame and sensor read-outs to refresh
        std::uint64_t steps = 0;
        std::uint64_t budget_ns = 0;
    };

    using Submit = std::function<void(PacketRange)>;

    ReplayCursor cursor;

    bool playing() const { return playing_; }
    bool mapping_limited() const { return mapping_limited_; }

    // A new session (or none): cursor at 0, nothing handed over, stopped, panels due at once.
    void reset(std::uint64_t packet_count);
    // True when playback started; refused without packets or while `blocked` (a remap, a
    // required recovery or a failed worker).
    bool play(bool blocked);
    void pause();
    // Stops playback; moves the cursor only for an index inside the session.
    void seek(std::int64_t index);
    void step_forward();
    void step_back();
    void clear_mapping_limited() { mapping_limited_ = false; }
    // Submitted index back to 0 for a remap from the start; the cursor stays where it is.
    void restart_mapped_prefix() {
        cursor.submitted = 0;
        mapping_limited_ = false;
    }

    // One tick. `host_times[i]` is packet i's host time; `backlogged` is asked only at the
    // frontier; `submit` receives each range handed to mapping.
    Tick advance(std::int64_t now_ms, double speed, std::span<const std::uint64_t> host_times,
                 const std::function<bool()>& backlogged, const Submit& submit);

private:
    bool playing_ = false;
    bool mapping_limited_ = false;
    std::optional<std::int64_t> tick_clock_ms_;
    std::optional<std::int64_t> panel_clock_ms_;
};

// Clamped to 0.1 to 20.
double clamp_playback_speed(double speed);

}  // namespace zavrin::replay
