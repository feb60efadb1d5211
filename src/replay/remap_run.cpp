/*
 * Drives a remap as a state machine that does no mapping itself: the caller runs the worker tasks
 * and submits the packets. start() begins the preparation, task_finished() reacts to the end of a
 * task, and step() then hands out one packet range at a time until the queue has drained. Batches
 * start at the cursor's submitted count, so the same cursor must be passed throughout a run.
 */
#include "replay/remap_run.hpp"

#include <algorithm>

namespace zavrin::replay {

namespace {

std::string submitting_text(std::uint64_t done, std::uint64_t end) {
    return "Submitting " + std::to_string(done) + " / " + std::to_string(end) + " packets";
}

}  // namespace

bool RemapRun::start(std::uint64_t requested_end, ReplayCursor& cursor) {
    if (cursor.count == 0 || active()) return false;
    end_ = std::min(cursor.count, requested_end);
    cursor.clamp_submitted(0);
    phase_ = RemapPhase::Preparing;
    status_ = "Preparing remap: waiting for mapping worker";
    return true;
}

// quiesce tells whether the finished task was the reset made for a cancel. A preparation that ends
// after cancel() therefore leads to StartQuiesce whatever its result, and the phase returns to
// Idle only when the quiesce task reports.
RemapRun::Next RemapRun::task_finished(bool quiesce, std::optional<bool> result, const std::string& error,
                                       ReplayCursor& cursor) {
    if (!result)
        status_ = "Remap preparation failed: " + (error.empty() ? std::string("unknown error") : error);
    const bool ok = result.value_or(false);
    if (phase_ == RemapPhase::Cancelling) {
        if (!quiesce) return Next::StartQuiesce;
        phase_ = RemapPhase::Idle;
        if (ok) {
            recovery_required_ = false;
            cursor.clamp_submitted(0);
            status_ = "Remap cancelled; mapping reset to an empty map";
        } else {
            recovery_required_ = true;
            status_ = "Remap cancellation failed to restore mapping: " + status_;
        }
        return Next::Nothing;
    }
    if (phase_ != RemapPhase::Preparing) return Next::Nothing;
    if (ok) {
        recovery_required_ = false;
        begin_submitting(phase_);
        status_ = submitting_text(0, end_);
        return Next::StartBatches;
    }
    phase_ = RemapPhase::Idle;
    recovery_required_ = true;
    if (status_.empty()) status_ = "Remap preparation failed";
    return Next::Nothing;
}

bool RemapRun::cancel(bool task_running) {
    if (!active()) return false;
    const bool already = phase_ == RemapPhase::Cancelling;
    replay::cancel(phase_);
    status_ = "Cancelling remap: waiting for mapping worker";
    // True asks the caller to start the quiesce task now. While a task runs the answer is false
    // and task_finished() asks for it instead, so the two do not overlap.
    return !already && !task_running;
}

bool RemapRun::set_paused(bool paused) {
    paused_ = paused;
    return !paused && active();
}

RemapRun::Step RemapRun::step(ReplayCursor& cursor, bool mapping_failed, const std::string& failure_reason,
                              std::uint64_t queued_packets, bool backlogged) {
    Step s;
    if (phase_ == RemapPhase::Idle) return s;
    if (paused_) {
        s.rearm_ms = wait_ms;
        return s;
    }
    if (phase_ != RemapPhase::Submitting && phase_ != RemapPhase::Draining) return s;
    // Checked before draining, since a failed worker with an empty queue would otherwise be
    // reported as complete.
    if (mapping_failed) {
        phase_ = RemapPhase::Idle;
        recovery_required_ = true;
        status_ = "Remap failed: " + failure_reason;
        s.changed = s.failed = true;
        return s;
    }
    if (phase_ == RemapPhase::Draining) {
        if (queued_packets != 0) {
            s.rearm_ms = wait_ms;
            return s;
        }
        phase_ = RemapPhase::Idle;
        status_ = "Remap complete: " + std::to_string(end_) + " packets mapped";
        s.changed = s.completed = true;
        return s;
    }
    // Tested before the backlog, so a full queue does not delay the change to draining. A
    // requested end of 0 gets here without submitting a batch.
    if (cursor.submitted >= end_) {
        begin_draining(phase_);
        status_ =
            "Draining remap queue: " + std::to_string(end_) + " / " + std::to_string(end_) + " submitted";
        s.changed = true;
        s.rearm_ms = wait_ms;
        return s;
    }
    if (backlogged) {
        s.rearm_ms = wait_ms;
        return s;
    }
    // If batch_packets were 300, a run to 1000 standing at 900 would submit 900 to 1000.
    const std::uint64_t to = std::min(end_, cursor.submitted + batch_packets);
    s.submit = PacketRange{cursor.submitted, to};
    cursor.clamp_submitted(to);
    status_ = submitting_text(to, end_);
    s.changed = true;
    s.rearm_ms = 0;
    return s;
}

void RemapRun::fail(const std::string& reason) {
    if (phase_ != RemapPhase::Submitting && phase_ != RemapPhase::Draining) return;
    phase_ = RemapPhase::Idle;
    status_ = "Remap failed: " + reason;
}

double RemapRun::progress(const ReplayCursor& cursor) const {
    // Avoids dividing by zero: with no packets to map, an active run stands at 0 and an inactive
    // one counts as done.
    if (end_ == 0) return active() ? 0.0 : 1.0;
    return static_cast<double>(cursor.submitted) / static_cast<double>(end_);
}

}  // namespace zavrin::replay
