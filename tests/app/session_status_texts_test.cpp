/*
 * Pins the exact wording and thresholds of the read-outs that describe a mapping session. Each
 * test starts from a default Status, sets just the fields its case needs, calls one function and
 * compares the returned text or flag. Two parameterised suites cover the texts that choose between
 * several cases, loop closure and point budget; plain tests cover the rest. No state is shared, so
 * the tests run in any order.
 */
#include "bridges/session_status_texts.hpp"

#include "app_test_environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace zavrin::desktop {
namespace {

// The fields the shared read-outs use, named as in the mapping worker's status record.
struct Status {
    // The functions come from a header that cannot know this local type, so they reach its fields
    // by name; renaming one here breaks the build.
    bool tracking = false;
    std::uint64_t mappingLagCount = 0;
    std::uint64_t loopsClosed = 0;
    std::uint64_t keyframeCount = 0;
    std::uint64_t revisitsSeen = 0;
    std::uint64_t revisitsUnverified = 0;
    std::uint64_t accumulatedPointBudget = 0;
    std::uint64_t accumulatedPointsUsed = 0;
    std::uint64_t accumulatedPointsDropped = 0;
    std::uint64_t degenerateScans = 0;
    double bestRevisitFitM = 0.0;
    double lastKeyframeSigmaM = 0.0;
    std::uint8_t scanQuality = 0;
    // Starts above the 0.33 limit, so a default status is not degenerate even once tracking is
    // set.
    double geometryConstraint = 1.0;
};

TEST(SessionStatusTexts, DefaultStatus) {
    const Status status;
    EXPECT_EQ(loop_status_text(status), QStringLiteral("no revisit yet / 0 keyframes"));
    EXPECT_EQ(degenerate_scans_text(status), QStringLiteral("0 scans not mapped"));
    EXPECT_TRUE(accumulated_points_warning(status).isEmpty());
    EXPECT_FALSE(geometry_degenerate(status));
    EXPECT_EQ(scan_quality_text(status), QStringLiteral("good"));
    EXPECT_FALSE(scan_quality_actionable(status));
    EXPECT_FALSE(mapping_catching_up(status));
}

struct LoopCase {
    std::uint64_t loops, keyframes, seen, unverified;
    double best_fit, sigma;
    const char* text;
};

class LoopStatusText : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopStatusText, TakesTheFirstCaseThatApplies) {
    Status status;
    status.loopsClosed = GetParam().loops;
    status.keyframeCount = GetParam().keyframes;
    status.revisitsSeen = GetParam().seen;
    status.revisitsUnverified = GetParam().unverified;
    status.bestRevisitFitM = GetParam().best_fit;
    status.lastKeyframeSigmaM = GetParam().sigma;
    EXPECT_EQ(loop_status_text(status), QString::fromUtf8(GetParam().text));
}

// A closed loop outranks revisits. Sigma 0.0123 prints as 0.012, while zero or NaN drops the whole
// clause. Five revisits with none unverified and no loop still read as "no revisit yet".
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopStatusText,
    ::testing::Values(
        LoopCase{2, 40, 0, 0, 0.0, 0.0123, "2 closed / 40 keyframes, graph places the last one to +-0.012 m"},
        LoopCase{2, 40, 0, 0, 0.0, 0.0, "2 closed / 40 keyframes"},
        LoopCase{2, 40, 0, 0, 0.0, std::nan(""), "2 closed / 40 keyframes"},
        LoopCase{0, 40, 3, 3, 0.456, 0.0, "3 revisits seen, none verified (best fit 0.46 m) / 40 keyframes"},
        LoopCase{0, 40, 5, 0, 0.0, 0.0, "no revisit yet / 40 keyframes"}));

struct BudgetCase {
    std::uint64_t budget, used, dropped;
    const char* text;
};

class PointBudgetWarning : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(PointBudgetWarning, ShowsFromNinetyPercent) {
    Status status;
    status.accumulatedPointBudget = GetParam().budget;
    status.accumulatedPointsUsed = GetParam().used;
    status.accumulatedPointsDropped = GetParam().dropped;
    // An empty expected text means no warning; QString compares null and empty strings as equal,
    // so either passes.
    EXPECT_EQ(accumulated_points_warning(status), QString::fromUtf8(GetParam().text));
}

// Percentages are cut down, not rounded: 999 of 1000 is 99.9 and reads 99. One dropped point
// selects the "full" text even at 999 used. A zero budget gives no percentage, yet drops are still
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointBudgetWarning,
    ::testing::Values(
        BudgetCase{1000, 899, 0, ""}, BudgetCase{1000, 900, 0, "Map point budget 90% full (900 of 1000)"},
        BudgetCase{1000, 999, 0, "Map point budget 99% full (999 of 1000)"},
        BudgetCase{1000, 999, 1,
                   "Map point budget full: 1 points dropped since -- the export will be sparse from here on"},
        BudgetCase{0, 5000, 0, ""},
        BudgetCase{
            0, 0, 7,
            "Map point budget full: 7 points dropped since -- the export will be sparse from here on"}));

// The cause after the colon appears only for a nonzero count; the default status reads just "0
// scans not mapped".
TEST(SessionStatusTexts, DegenerateScansHaveNoPluralForm) {
    Status status;
    status.degenerateScans = 1;
    EXPECT_EQ(degenerate_scans_text(status),
              QStringLiteral("1 scans not mapped: geometry did not constrain position"));
}

// The limit itself, 0.33, is not degenerate, and NaN must not count as low.
TEST(SessionStatusTexts, GeometryDegenerateNeedsTrackingAndAStrictlyLowFigure) {
    EXPECT_FALSE(geometry_is_degenerate(false, 0.1));
    EXPECT_FALSE(geometry_is_degenerate(true, 0.33));
    EXPECT_TRUE(geometry_is_degenerate(true, 0.329));
    EXPECT_FALSE(geometry_is_degenerate(true, std::nan("")));
}

TEST(SessionStatusTexts, UnknownScanQualityIsActionable) {
    Status status;
    status.scanQuality = 7;
    EXPECT_EQ(scan_quality_text(status), QStringLiteral("unknown"));
    EXPECT_TRUE(scan_quality_actionable(status));
}

}  // namespace
}  // namespace zavrin::desktop
