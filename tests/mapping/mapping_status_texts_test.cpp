/*
 * Checks how a MappingStatus is turned into the texts and yes/no flags shown to an operator. A
 * test fills in just the fields a function reads, leaves the rest at their defaults, and compares
 * the result with the exact wording. No worker or thread is involved, so the cases are plain value
 * tables. The loop and point budget tables also fix which message wins when several could apply.
 */
#include "mapping/mapping_status_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace zavrin::desktop {
namespace {

TEST(MappingStatusTexts, DefaultStatus) {
    const MappingStatus status;
    EXPECT_EQ(loop_status_text(status), "no revisit yet / 0 keyframes");
    EXPECT_EQ(degenerate_scans_text(status), "0 scans not mapped");
    EXPECT_TRUE(accumulated_points_warning(status).empty());
    EXPECT_FALSE(geometry_degenerate(status));
    EXPECT_EQ(scan_quality_name(status), "good");
    EXPECT_FALSE(scan_quality_actionable(status));
    EXPECT_FALSE(mapping_catching_up(status));
}

// Rows are filled by position, and the four counts share one type, so swapping two of them still
// compiles.
struct LoopCase {
    std::uint64_t loops, keyframes, seen, unverified;
    double best_fit, sigma;
    const char* text;
};

class LoopStatusText : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopStatusText, TakesTheFirstCaseThatApplies) {
    MappingStatus status;
    status.loops_closed = GetParam().loops;
    status.keyframes = GetParam().keyframes;
    status.revisits_seen = GetParam().seen;
    status.revisits_unverified = GetParam().unverified;
    status.best_revisit_fit_m = GetParam().best_fit;
    status.loop_sigma_m = GetParam().sigma;
    EXPECT_EQ(loop_status_text(status), GetParam().text);
}

// Closed loops come first, and the sigma is added only when it is a positive number: 0.0123 prints
// as 0.012, while 0 and NaN leave it out. Without a closure, unverified revisits decide the text,
// so 5 seen with 0 unverified still reads as no revisit yet.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopStatusText,
    ::testing::Values(
        LoopCase{2, 40, 0, 0, 0.0, 0.0123, "2 closed / 40 keyframes, graph places the last one to +-0.012 m"},
        LoopCase{2, 40, 0, 0, 0.0, 0.0, "2 closed / 40 keyframes"},
        LoopCase{2, 40, 0, 0, 0.0, std::nan(""), "2 closed / 40 keyframes"},
        LoopCase{0, 40, 3, 3, 0.456, 0.0, "3 revisits seen, none verified (best fit 0.46 m) / 40 keyframes"},
        LoopCase{0, 40, 5, 0, 0.0, 0.0, "no revisit yet / 40 keyframes"},
        LoopCase{0, 12345, 0, 0, 0.0, 0.0, "no revisit yet / 12345 keyframes"}));

struct BudgetCase {
    std::uint64_t budget, used, dropped;
    const char* text;
};

class PointBudgetWarning : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(PointBudgetWarning, ShowsFromNinetyPercent) {
    MappingStatus status;
    status.point_budget = GetParam().budget;
    status.points_used = GetParam().used;
    status.points_dropped = GetParam().dropped;
    EXPECT_EQ(accumulated_points_warning(status), GetParam().text);
}

// The percentage is rounded down, so 19999999 of 20000000 shows 99%, not 100%. One dropped point
// switches to the full message even at 999 of 1000, and also when the budget is 0. A budget of 0
// with nothing dropped gives no warning, whatever is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointBudgetWarning,
    ::testing::Values(
        BudgetCase{1000, 899, 0, ""}, BudgetCase{1000, 900, 0, "Map point budget 90% full (900 of 1000)"},
        BudgetCase{1000, 999, 0, "Map point budget 99% full (999 of 1000)"},
        BudgetCase{1000, 999, 1,
                   "Map point budget full: 1 points dropped since -- the export will be sparse from here on"},
        BudgetCase{0, 5000, 0, ""},
        BudgetCase{0, 0, 7,
                   "Map point budget full: 7 points dropped since -- the export will be sparse from here on"},
        BudgetCase{20000000, 19999999, 0, "Map point budget 99% full (19999999 of 20000000)"}));

// The reason follows the count from 1 upwards; the default status with 0 scans omits it.
TEST(MappingStatusTexts, DegenerateScansHaveNoPluralForm) {
    MappingStatus status;
    status.degenerate_scans = 1;
    EXPECT_EQ(degenerate_scans_text(status), "1 scans not mapped: geometry did not constrain position");
}

TEST(MappingStatusTexts, GeometryDegenerateNeedsTrackingAndAStrictlyLowFigure) {
    struct Case {
        bool tracking;
        double observability;
        bool degenerate;
    };
    // The limit itself, 0.33, is not degenerate but 0.329 is. NaN compares false with everything,
    // so an undefined figure raises no alarm.
    for (const Case c : {Case{false, 0.1, false}, Case{true, 0.33, false}, Case{true, 0.329, true},
                         Case{true, std::nan(""), false}}) {
        MappingStatus status;
        status.tracking = c.tracking;
        status.observability = c.observability;
        EXPECT_EQ(geometry_degenerate(status), c.degenerate) << c.tracking << " " << c.observability;
    }
}

TEST(MappingStatusTexts, UnknownScanQualityIsActionable) {
    MappingStatus status;
    // A value without a name of its own must not pass for good quality.
    status.scan_quality = static_cast<TrackingHealth>(7);
    EXPECT_EQ(scan_quality_name(status), "unknown");
    EXPECT_TRUE(scan_quality_actionable(status));
    status.scan_quality = TrackingHealth::Coasting;
    EXPECT_EQ(scan_quality_name(status), "coasting");
    // A single waiting packet is enough.
    status.queued_packets = 1;
    EXPECT_TRUE(mapping_catching_up(status));
}

}  // namespace
}  // namespace zavrin::desktop
