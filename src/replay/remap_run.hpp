#pragma once

#include "replay/remap_phase.hpp"
#include "replay/replay_cursor.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::replay {

// One remap of a loaded session at a time: its phase, its operator sentence and what each
// batch step does. The caller runs the worker tasks (preparation, quiesce) and the timer.
class RemapRun {
public:
    static constexpr std::uint64_t batch_packets = 500;
    static constexpr int wait_ms = 16;

    // What one batch step asks of the caller.
    struct Step {
        std::optional<PacketRange> submit;  // hand these packets to the worker
        std::optional<int> rearm_ms;        // run the step again after this long; none: stop
        bool changed = false;               // the phase or the sentence changed
        bool completed = false;             // the remap ended with every packet mapped
        bool failed = false;                // the worker reported a failure
    };

    enum class Next {
        Nothing,
        StartQuiesce,  // reset the worker to an empty map
        StartBatches,  // run the first batch step now
    };

    RemapPhase phase() const { return phase_; }
    bool active() const { return remap_under_way(phase_); }
    const std::string& status() const { return status_; }
    bool recovery_required() const { return recovery_required_; }
    bool paused() const { return paused_; }
    std::uint64_t end() const { return end_; }

    // Refused (false) without packets or while a remap is active. Otherwise the cursor's
    // mapped prefix restarts from 0 and the preparation task is to be started.
    bool start(std::uint64_t requested_end, ReplayCursor& cursor);
    // A worker task ended: `result` is empty when it threw, with `error` its text (empty for a
    // throw of an unknown kind).
    Next task_finished(bool quiesce, std::optional<bool> result, const std::string& error,
                       ReplayCursor& cursor);
    // True when the quiesce is to start now, that is when no task runs.
    bool cancel(bool task_running);
    // True when batches are to resume now.
    bool set_paused(bool paused);
    Step step(ReplayCursor& cursor, bool mapping_failed, const std::string& failure_reason,
              std::uint64_t queued_packets, bool backlogged);
    // Submitted packets over the remap end; 1 while idle before any remap.
    double progress(const ReplayCursor& cursor) const;
    // The remap ends at `end` packets when that is fewer than it set out to map: the packets
    // came from a stream that ended early.
    void end_at(std::uint64_t end) { end_ = std::min(end_, end); }
    // The remap ends before its end, its packets not to be had as it set out (a streamed session
    // whose file changed or whose reader stopped): "Remap failed: <reason>". The worker is left as
    // it is, usable.
    void fail(const std::string& reason);
    // A newly loaded session clears the sentence.
    void clear_status() { status_.clear(); }

private:
    RemapPhase phase_ = RemapPhase::Idle;
    std::uint64_t end_ = 0;
    std::string status_;
    bool recovery_required_ = false;
    bool paused_ = false;
};

}  // namespace zavrin::replay
