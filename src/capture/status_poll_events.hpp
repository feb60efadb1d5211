#pragma once

// What the mapping status poll tells the operator: the timeline markers raised by the change
// from one status snapshot to the next.

#include "mapping/mapping_status.hpp"

#include <string>
#include <vector>

namespace zavrin::capture {

struct TimelineMark {
    std::string kind;  // "loop", "track" or "warn"
    std::string text;
};

// The values the poll last acted on; kept across captures.
struct PollMemory {
    std::uint8_t scan_quality = 0;
    int preview_fidelity_step = 0;
};

// The markers for the step from `before` to `now`, in the order the operator should read them
// (the newest last); updates `memory`. Counts that fell (a reset worker) raise nothing.
std::vector<TimelineMark> status_change_marks(const desktop::MappingStatus& before,
                                              const desktop::MappingStatus& now, PollMemory& memory);

}  // namespace zavrin::capture
