/*
 * Compares two successive mapping status snapshots and turns what changed between them into
 * timeline lines, so a steady state raises nothing. `status_change_marks` runs the steps in a
 * fixed order and collects their lines in one vector; what must outlast a poll lives in the
 * caller's `PollMemory`. The backlog and the run of losses in it are small state machines, opened,
 * fed and reset by `backlog_marks` and `tracking_marks`. `mapping_behind_text` reads that same
 * backlog, so it needs the memory as the latest poll left it. At a capture's stop
 * `loss_run_at_stop` empties the run that is still open.
 */
#include "capture/status_poll_events.hpp"

#include "mapping/mapping_status_texts.hpp"
#include "mapping/tracking_health.hpp"

#include <algorithm>
#include <cstdio>

namespace zavrin::capture {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "1 packet", "95 packets".
std::string packets_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " packet" : " packets");
}

// Falling behind, leaving packets out and catching up, told as they begin and end.
void backlog_marks(const desktop::MappingStatus& before, const desktop::MappingStatus& now,
                   MappingBacklog& backlog, std::vector<TimelineMark>& marks) {
    // While nothing is behind, the backlog holds zeros, so a nonzero restart count also lands here
    // and merely resets what is already empty. The check has to come before the rest, or counts of
    // the new map would be measured against the old one's.
    if (now.dropped_packets < backlog.dropped_before || now.map_restarts != backlog.map_restarts) {
        backlog = {};  // a live map started afresh: the backlog went with its queue, caught up by no one
    }
    const bool leaving_out = now.dropped_packets > before.dropped_packets;
    if (!backlog.behind) {
        // Either sign is enough to open a backlog: a lag of 0.4 s with one packet left out since
        // the last poll counts as behind.
        if (now.lag_seconds < kMappingBehindSeconds && !leaving_out) {
            return;
        }
        // The count is taken from `before`, so packets left out in this very step belong to the
        // backlog: with 100 before and 140 now, `packets_left_out` gives 40. Taking it from `now`
        // would give 0.
        backlog = {true, now.lag_seconds, before.dropped_packets, false, now.map_restarts};
        marks.push_back({"warn", "Mapping falls behind: the live map is " + fixed(now.lag_seconds, 1) +
                                     " s behind the sensor and shows where it was then"});
    } else if (now.lag_seconds < kMappingCaughtUpSeconds && !leaving_out) {
        std::string text = "Mapping caught up: the live map follows the sensor again after falling " +
                           fixed(backlog.worst_lag_seconds, 1) + " s behind";
        // Must be read before the backlog is reset below, since the reset clears the count it is
        // measured from.
        const std::uint64_t left_out = packets_left_out(now, backlog);
        if (left_out > 0) {
            text += "; it left " + packets_text(left_out) + " out";
        }
        marks.push_back({"track", std::move(text)});
        backlog = {};
        return;
    }
    // Reached on the poll that opens the backlog too, so falling behind and leaving packets out
    // can both be told in one step.
    backlog.worst_lag_seconds = std::max(backlog.worst_lag_seconds, now.lag_seconds);
    if (leaving_out && !backlog.leaving_out_told) {
        backlog.leaving_out_told = true;
        marks.push_back({"warn",
                         "Mapping cannot keep up: it leaves packets out of the live map only, to hold "
                         "its delay (" +
                             packets_text(packets_left_out(now, backlog)) + " so far)"});
    }
}

// How much a count rose from one snapshot to the next; 0 when it fell (a reset worker).
std::uint64_t rise(std::uint64_t before, std::uint64_t now) {
    // The counts are unsigned: a plain difference from 3 to 0 would wrap to a huge number of
    // losses.
    return now > before ? now - before : 0;
}

// "1 time", "145 times".
std::string times_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " time" : " times");
}

// The losses and recoveries a run held, told in one line.
std::string loss_run_text(const LossRun& run) {
    std::string text = "Tracking lost " + std::to_string(run.losses) + " more " +
                       (run.losses == 1 ? "time" : "times") + " in " +
                       fixed(static_cast<double>(run.last_ns - run.first_ns) * 1e-9, 1) +
                       " s — scanning continued on the IMU each time";
    std::vector<std::string> recoveries;
    if (run.relocalisations > 0) {
        recoveries.push_back("relocalised against the map " + times_text(run.relocalisations));
    }
    if (run.segments > 0) {
        // `segment_count` is one less than the number shown: a count of 2 is told as map segment
        // 3, as in the line for a first recovery.
        recoveries.push_back("resumed as a new map segment " + times_text(run.segments) + " (map segment " +
                             std::to_string(run.segment_count + 1) + " now)");
    }
    for (std::size_t i = 0; i < recoveries.size(); ++i) {
        text += (i == 0 ? "; " : ", ") + recoveries[i];
    }
    return text;
}

// Ends a run: what it held is told, once.
void close_loss_run(LossRun& run, std::vector<TimelineMark>& marks) {
    // A run whose first loss was its only one adds no line here, as that loss was told when it
    // came.
    if (run.losses > 0) {
        marks.push_back({"warn", loss_run_text(run)});
    }
    run = {};
}

// Tracking lost, recovered by relocalising or resumed as a new segment: the first of a run as it
// comes, the rest of the run held (LossRun).
void tracking_marks(const desktop::MappingStatus& before, const desktop::MappingStatus& now, LossRun& run,
                    std::uint64_t now_ns, std::vector<TimelineMark>& marks) {
    const std::uint64_t quiet_ns = static_cast<std::uint64_t>(kRepeatedLossSeconds * 1e9);
    const std::uint64_t losses = rise(before.tracking_losses, now.tracking_losses);
    // The restart is checked before the quiet, so a run of the earlier map is dropped without a
    // line even if its quiet has also passed. Both come before the new losses are looked at, so a
    // loss in this same poll opens a fresh run. With the last loss at 5 s, the first poll at 15 s
    // or later closes the run.
    if (run.open && now.map_restarts != run.map_restarts) {
        run = {};  // a live map started afresh (a capture's start): the run was the map's before it
    } else if (run.open && now_ns >= run.last_ns + quiet_ns) {
        close_loss_run(run, marks);
    }
    if (losses > 0) {
        if (run.open) {
            run.losses += losses;
        } else {
            marks.push_back(
                {"warn", "Tracking lost — scanning continues on the IMU; this stretch is not mapped"});
            // The line above tells one loss, so a poll that saw three holds two. `last_ns` starts
            // at zero here and is set just below, for new and running runs alike.
            run = {.open = true, .first_ns = now_ns, .losses = losses - 1, .map_restarts = now.map_restarts};
        }
        run.last_ns = now_ns;
    }
    const std::uint64_t relocalisations = rise(before.relocalisations, now.relocalisations);
    const std::uint64_t segments = rise(before.map_segments, now.map_segments);
    if (relocalisations + segments == 0) {
        return;
    }
    // Only recoveries after the first told one are held; the time on the IMU is not kept for them,
    // just the counts.
    if (run.open && run.recovery_told) {
        run.relocalisations += relocalisations;
        run.segments += segments;
        run.segment_count = now.map_segments;
        return;
    }
    // Outside a run the flag stays false, so a recovery that comes after the quiet has closed its
    // run, say 12 s after a single loss, is still told at once.
    run.recovery_told = run.open;
    if (relocalisations > 0) {
        marks.push_back({"track", "Tracking recovered: relocalised against the map after " +
                                      fixed(now.recovery_imu_seconds, 1) + " s on the IMU"});
    }
    if (segments > 0) {
        marks.push_back({"warn", "Mapping resumed as map segment " + std::to_string(now.map_segments + 1) +
                                     " after " + fixed(now.recovery_imu_seconds, 1) +
                                     " s on the IMU — walk back through this stretch to join the segments"});
    }
    if (run.open) {
        // Told at once beyond the first of each: a poll that saw several holds the rest.
        run.relocalisations += relocalisations > 0 ? relocalisations - 1 : 0;
        run.segments += segments > 0 ? segments - 1 : 0;
        run.segment_count = now.map_segments;
    }
}

}  // namespace

// Gives 0 rather than a wrapped difference when the mapper's count has fallen below the one kept.
std::uint64_t packets_left_out(const desktop::MappingStatus& status, const MappingBacklog& backlog) {
    return status.dropped_packets > backlog.dropped_before ? status.dropped_packets - backlog.dropped_before
                                                           : 0;
}

// `left_out` is 0 while the map is behind by lag alone; then the file is mentioned only if it
// lacks something. With one packet left out and a whole file the sentence ends "; only the live
// map misses it.", with three left out and five lacking it says the file holds them but lacks 5
// datagrams.
std::string mapping_behind_text(const desktop::MappingStatus& status, const MappingBacklog& backlog,
                                std::uint64_t file_lacks) {
    if (!backlog.behind) {
        return {};
    }
    std::string text =
        "The live map is " + fixed(status.lag_seconds, 1) +
        " s behind the sensor: the mapper cannot keep up with the data, so the map shows where "
        "the sensor was then.";
    const std::uint64_t left_out = packets_left_out(status, backlog);
    if (left_out > 0) {
        text += " It has left " + packets_text(left_out) + " out to hold the delay";
        text += file_lacks == 0
                    ? std::string("; only the live map misses ") + (left_out == 1 ? "it." : "them.")
                    : std::string("; the session file holds ") + (left_out == 1 ? "it" : "them") +
                          ", but lacks " + std::to_string(file_lacks) + " datagrams the device sent.";
    } else if (file_lacks > 0) {
        text += " The session file lacks " + std::to_string(file_lacks) + " datagrams the device sent.";
    }
    return text;
}

// `before` and `now` must be successive snapshots: a repeated pair would raise its changes again,
// since most steps compare the two directly and not with `memory`.
std::vector<TimelineMark> status_change_marks(const desktop::MappingStatus& before,
                                              const desktop::MappingStatus& now, PollMemory& memory,
                                              std::uint64_t now_ns) {
    std::vector<TimelineMark> marks;
    backlog_marks(before, now, memory.backlog, marks);
    if (now.loops_closed > before.loops_closed) {
        marks.push_back({"loop", "Loop closed (" + std::to_string(now.loops_closed) + " total, " +
                                     std::to_string(now.keyframes) +
                                     " keyframes) — trajectory and map corrected"});
    }
    tracking_marks(before, now, memory.losses, now_ns, marks);
    // Told on the change only, in both directions; geometry that stays weak over many polls gives
    // one line.
    const bool was_weak = desktop::geometry_degenerate(before);
    const bool weak = desktop::geometry_degenerate(now);
    if (weak != was_weak) {
        marks.push_back(weak ? TimelineMark{"warn",
                                            "Geometry weakly constrained — the map will drift along "
                                            "the unconstrained direction"}
                             : TimelineMark{"track", "Geometry constrains the pose again"});
    }
    if (now.tracking && !before.tracking) {
        marks.push_back({"track", now.start_mode == slam::StartMode::MovingWindow
                                      ? "Mapping: no stationary window found, tracking started from a "
                                        "moving IMU window (orientation only)"
                                      : "Mapping: stationary IMU init passed, tracking started"});
    }
    // Compared with the level last told, not with `before`, so a level carried over from an
    // earlier capture is not repeated. The memory starts at 0, so a first poll at level 0 is
    // silent.
    const auto level = static_cast<std::uint8_t>(now.scan_quality);
    if (level != memory.scan_quality) {
        memory.scan_quality = level;
        std::string text = std::string("Scan quality: ") + desktop::tracking_health_name(level);
        if (!now.scan_quality_advice.empty()) {
            text += " -- " + now.scan_quality_advice;
        }
        marks.push_back({level == 0 ? "track" : "warn", std::move(text)});
    }
    // A lower step is the finer one: going from 1 to 2 is a "warn", from 2 back to 1 a "track".
    // The comparison has to be made before the memory takes the new step.
    if (now.preview_fidelity_step != memory.preview_fidelity_step) {
        const bool finer = now.preview_fidelity_step < memory.preview_fidelity_step;
        memory.preview_fidelity_step = now.preview_fidelity_step;
        marks.push_back({finer ? "track" : "warn",
                         "Live preview fidelity step " + std::to_string(now.preview_fidelity_step) +
                             " (voxel " + fixed(now.preview_voxel_m, 3) + " m) -- recording unaffected"});
    }
    return marks;
}

// Closing resets the run, so a second call returns nothing and the next capture starts without it.
std::vector<TimelineMark> loss_run_at_stop(PollMemory& memory) {
    std::vector<TimelineMark> marks;
    if (memory.losses.open) {
        close_loss_run(memory.losses, marks);
    }
    return marks;
}

}  // namespace zavrin::capture
