/*
 * Picks one sentence from the status by testing the states in a fixed order, where the first match
 * wins.
 */
#include "mapping/gnss_tight_status_text.hpp"

namespace zavrin::desktop {

std::string gnss_tight_status_text(bool tight_coupling, const GnssTightStatus& status) {
    if (!tight_coupling) {
        return "Tight solve off; receiver fixes are used for loose georeferencing.";
    }
    // Epochs added directly through addDecodedEpoch do not raise raw_frames, so they alone leave
    // this text showing.
    if (status.raw_frames == 0) {
        return "Tight solve waiting for recorded raw UBX observables.";
    }
    if (status.solved) {
        return "Tight final solve: " + std::to_string(status.epochs_placed) + " epochs placed, " +
               std::to_string(status.result.pseudoranges) + " pseudoranges, " +
               std::to_string(status.result.tdcps) + " TDCP; " + std::to_string(status.result.iterations) +
               " iterations.";
    }
    // Reached only when not solved, so a message attached to an accepted result is never shown as
    // a refusal.
    if (!status.result.message.empty()) {
        return "Tight final solve refused: " + status.result.message;
    }
    return "Tight solve pending: " + std::to_string(status.raw_frames) + " raw frames, " +
           std::to_string(status.epochs_placed) + " epochs placed; it runs when capture ends.";
}

}  // namespace zavrin::desktop
