#pragma once

// What the mapping status poll tells the operator: the timeline markers raised by the change
// from one status snapshot to the next, and whether the live map has fallen behind the sensor.

#include "mapping/mapping_status.hpp"

#include <string>
#include <vector>

namespace zavrin::capture {

struct TimelineMark {
    std::string kind;  // "loop", "track" or "warn"
    std::string text;
};

// The live map falling behind the sensor's data: from a lag of kMappingBehindSeconds, or from the
// first packet the mapper leaves out of its full queue, until the lag is back under
// kMappingCaughtUpSeconds with nothing left out since the poll before. The gap between the two keeps
// a lag that hovers near one line from telling it at every poll.
inline constexpr double kMappingBehindSeconds = 2.0;
inline constexpr double kMappingCaughtUpSeconds = 1.0;

struct MappingBacklog {
    bool behind = false;
    double worst_lag_seconds = 0.0;    // since it fell behind
    std::uint64_t dropped_before = 0;  // packets the mapper had left out when it fell behind
    bool leaving_out_told = false;
    std::uint64_t map_restarts = 0;  // of the live map that fell behind

    bool operator==(const MappingBacklog&) const = default;
};

// Losses of the track that follow each other within kRepeatedLossSeconds are one run: its first
// loss and the first recovery after it are told as they come; the losses and recoveries after
// those are held and told in one line with their counts once no loss has come for that long, or
// at the capture's stop (a live map started afresh ends a run still open untold: the run was the
// earlier map's). A mapper far
// behind, or a scene that places every other scan, loses and finds the track many times a
// second, and a line for each buried the warning that the track is lost.
inline constexpr double kRepeatedLossSeconds = 10.0;

struct LossRun {
    bool open = false;
    std::uint64_t first_ns = 0;  // when its first loss was told
    std::uint64_t last_ns = 0;   // when its newest loss was seen
    bool recovery_told = false;
    // Held, not told yet.
    std::uint64_t losses = 0;
    std::uint64_t relocalisations = 0;
    std::uint64_t segments = 0;
    std::uint64_t segment_count = 0;  // map segments when the newest of them was seen
    std::uint64_t map_restarts = 0;   // of the live map that lost its track

    bool operator==(const LossRun&) const = default;
};

// The values the poll last acted on; kept across captures.
struct PollMemory {
    std::uint8_t scan_quality = 0;
    int preview_fidelity_step = 0;
    MappingBacklog backlog;
    LossRun losses;
};

// The sentence beside the mapping verdict while the live map is behind; empty while it keeps up.
// `file_lacks` is how many of the device's datagrams the session file lacks: the packets the
// mapper leaves out are in the file, but the file is then not whole either.
std::string mapping_behind_text(const desktop::MappingStatus& status, const MappingBacklog& backlog,
                                std::uint64_t file_lacks = 0);
// Packets the mapper has left out of the live map since it fell behind.
std::uint64_t packets_left_out(const desktop::MappingStatus& status, const MappingBacklog& backlog);

// The markers for the step from `before` to `now`, in the order the operator should read them
// (the newest last); updates `memory`. Counts that fell (a reset worker) raise nothing. `now_ns`
// is the poll's time on a steady clock.
std::vector<TimelineMark> status_change_marks(const desktop::MappingStatus& before,
                                              const desktop::MappingStatus& now, PollMemory& memory,
                                              std::uint64_t now_ns);

// A capture stops: the run of lost tracks it holds is told now, with its counts, rather than
// left to a quiet that the next capture's start would cut short. Nothing when no run is open.
std::vector<TimelineMark> loss_run_at_stop(PollMemory& memory);

}  // namespace zavrin::capture
