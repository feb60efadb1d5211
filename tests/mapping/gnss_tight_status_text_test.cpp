/*
 * Compares the whole status sentence with the expected text for five hand-built statuses, each
 * paired with the tight-coupling setting, so a change of wording, figures or precedence fails
 * here.
 */
#include "mapping/gnss_tight_status_text.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// The result figures are the same in every status, even unsolved ones, so a sentence that quotes
// them too early would not match.
GnssTightStatus status_with(std::uint64_t raw_frames, std::uint64_t placed, bool solved,
                            std::string message) {
    GnssTightStatus s;
    s.raw_frames = raw_frames;
    s.epochs_placed = placed;
    s.solved = solved;
    s.result.message = std::move(message);
    s.result.pseudoranges = 5400;
    s.result.tdcps = 3100;
    s.result.iterations = 17;
    return s;
}

// The states follow one another in this order of precedence: the setting, then whether any raw
// frame came, then the last final solve's outcome.
TEST(GnssTightStatusText, ReadsTheSettingThenTheRawFramesThenTheFinalSolve) {
    struct Case {
        const char* name;
        bool tight_coupling;
        GnssTightStatus status;
        const char* text;
    };
    // Neighbouring rows isolate what decides the text: the first is solved yet reads as off, and
    // the refused row differs from the collecting one by its message alone.
    const Case cases[] = {
        {"off even with a solve", false, status_with(900, 600, true, ""),
         "Tight solve off; receiver fixes are used for loose georeferencing."},
        {"no raw frame yet", true, status_with(0, 0, false, ""),
         "Tight solve waiting for recorded raw UBX observables."},
        {"collecting", true, status_with(1234, 560, false, ""),
         "Tight solve pending: 1234 raw frames, 560 epochs placed; it runs when capture ends."},
        {"refused", true, status_with(1234, 560, false, "GNSS smoother has no usable pseudorange"),
         "Tight final solve refused: GNSS smoother has no usable pseudorange"},
        {"solved", true, status_with(1234, 560, true, ""),
         "Tight final solve: 560 epochs placed, 5400 pseudoranges, 3100 TDCP; 17 iterations."},
    };
    // A mismatch does not stop the loop, and the printed name tells which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(gnss_tight_status_text(c.tight_coupling, c.status), c.text) << c.name;
    }
}

}  // namespace
}  // namespace zavrin::desktop
