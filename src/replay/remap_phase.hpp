#pragma once

#include <cstdint>

namespace zavrin::replay {

// The state of a remap run, which feeds a prefix of the session to a freshly reset mapping
// worker in batches. Every value but Idle counts as a remap under way.
enum class RemapPhase : std::int32_t {
    Idle = 0,
    Preparing = 1,   // the mapping worker is being reset
    Submitting = 2,  // packets are handed over in batches
    Draining = 3,    // all handed over; waiting for the worker's queue to empty
    Cancelling = 4,  // cancel requested; waiting for the worker to be reset
};

bool remap_under_way(RemapPhase phase);

// Guarded changes in place; any other starting value stays as it is.
void begin_submitting(RemapPhase& phase);  // Preparing -> Submitting
void begin_draining(RemapPhase& phase);    // Submitting -> Draining
void cancel(RemapPhase& phase);            // anything but Idle -> Cancelling

}  // namespace zavrin::replay
