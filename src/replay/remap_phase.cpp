/*
 * Moves a remap forward only from the phase expected before it, so a late call cannot revive a run
 * that is idle or being cancelled.
 */
#include "replay/remap_phase.hpp"

namespace zavrin::replay {

bool remap_under_way(RemapPhase phase) {
    return phase != RemapPhase::Idle;
}

void begin_submitting(RemapPhase& phase) {
    if (phase == RemapPhase::Preparing) phase = RemapPhase::Submitting;
}

void begin_draining(RemapPhase& phase) {
    if (phase == RemapPhase::Submitting) phase = RemapPhase::Draining;
}

void cancel(RemapPhase& phase) {
    if (phase != RemapPhase::Idle) phase = RemapPhase::Cancelling;
}

}  // namespace zavrin::replay
