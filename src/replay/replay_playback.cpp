/*
 * Turns timer ticks into packet hand-overs paced by the recording's own host times. A tick
 * multiplies the wall time since the last one by the speed to get a budget in nanoseconds, then
 * steps the cursor until the shown packet lies past it. When the cursor is at the frontier and the
 * worker is backlogged, the tick ends before anything moves.
 */
#include "replay/replay_playback.hpp"

#include <algorithm>

namespace zavrin::replay {

void ReplayPlayback::reset(std::uint64_t packet_count) {
    cursor.reset(packet_count);
    playing_ = false;
    mapping_limited_ = false;
    tick_clock_ms_.reset();
    panel_clock_ms_.reset();
}

bool ReplayPlayback::play(bool blocked) {
    if (cursor.count == 0 || blocked) return false;
    playing_ = true;
    // With no earlier time to measure from, the first tick after this is credited with
    // tick_interval_ms, so the time spent stopped is not played back.
    tick_clock_ms_.reset();
    return true;
}

void ReplayPlayback::pause() {
    playing_ = false;
    tick_clock_ms_.reset();
}

void ReplayPlayback::seek(std::int64_t index) {
    pause();
    if (index >= 0 && static_cast<std::uint64_t>(index) < cursor.count)
        cursor.seek(static_cast<std::uint64_t>(index));
}

// Stepping stops playback but keeps the tick clock, as the operator expects a step not to
// reset the pace of a later play.
void ReplayPlayback::step_forward() {
    playing_ = false;
    cursor.step_forward();
}

void ReplayPlayback::step_back() {
    playing_ = false;
    cursor.step_back();
}

ReplayPlayback::Tick ReplayPlayback::advance(std::int64_t now_ms, double speed,
                                             std::span<const std::uint64_t> host_times,
                                             const std::function<bool()>& backlogged, const Submit& submit) {
    Tick tick;
    if (!playing_ || host_times.empty() || cursor.count == 0) return tick;
    tick.ran = true;
    const bool at_frontier = cursor.submitted == cursor.current && cursor.submitted < cursor.count;
    if (at_frontier && backlogged && backlogged()) {
        tick.limited_changed = !mapping_limited_;
        mapping_limited_ = true;
        // The wait must not count as elapsed time, or playback would jump ahead once the worker
        // catches up.
        tick_clock_ms_.reset();
        tick.waited_for_mapping = true;
        return tick;
    }
    if (mapping_limited_) {
        mapping_limited_ = false;
        tick.limited_changed = true;
    }
    // A tick 400 ms after the last one counts as 250 ms, which at speed 2 gives a budget of
    // 500,000,000 ns.
    const std::int64_t elapsed_ms =
        tick_clock_ms_ ? std::clamp<std::int64_t>(now_ms - *tick_clock_ms_, 0, max_tick_budget_ms)
                       : tick_interval_ms;
    tick_clock_ms_ = now_ms;
    tick.budget_ns = static_cast<std::uint64_t>(static_cast<double>(elapsed_ms) * 1e6 * speed);

    const auto time_at = [&](std::uint64_t i) { return i < host_times.size() ? host_times[i] : 0; };
    const std::uint64_t t0 = time_at(cursor.current);
    for (;;) {
        const std::uint64_t before = cursor.current;
        const std::uint64_t t_prev = time_at(before);
        const auto range = cursor.next_step();
        ++tick.steps;
        if (range) {
            if (submit) submit(*range);
            if (range->end >= cursor.count) {
                playing_ = false;
                break;
            }
        } else if (cursor.current == before) {
            playing_ = false;
            break;
        }
        const std::uint64_t t_next = time_at(cursor.current);
        const bool within_budget = t_next - t0 <= tick.budget_ns;
        // A packet after more than 2 s of silence does not end the tick, even when it is over
        // budget. The test follows the step, so a budget of 0 still moves one packet.
        const bool after_silence = t_next - t_prev > silence_ns;
        if (!(within_budget || after_silence) || tick.steps >= max_steps_per_tick) break;
    }

    // Pausing and playing leave this clock alone; only a reset makes the panels due at once.
    if (!panel_clock_ms_ || now_ms - *panel_clock_ms_ >= panel_interval_ms) {
        panel_clock_ms_ = now_ms;
        tick.panels_due = true;
    }
    return tick;
}

double clamp_playback_speed(double speed) {
    if (!(speed >= 0.1)) return 0.1;  // NaN too
    return std::min(speed, 20.0);
}

}  // namespace zavrin::replay
