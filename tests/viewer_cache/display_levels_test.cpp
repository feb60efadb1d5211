// The point budget spread over the visible chunks: a cloud whose coarsest levels exceed the
// budget is thinned by one stride everywhere; otherwise the nearest chunks take their finer
// levels first and the farther ones make do with what is left.
#include "viewer_cache/display_levels.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr double kNear = 100.0;  // pixels per metre: every level wanted
constexpr double kBase = 0.05;

struct Expected {
    std::uint64_t level;
    std::uint64_t stride;
    bool draw;
    std::uint64_t points;
};

struct ThinningCase {
    const char* name;
    std::vector<DisplayLevelItem> items;  // nearest first
    std::uint64_t budget;
    bool limited;
    std::vector<Expected> expected;
};

void PrintTo(const ThinningCase& c, std::ostream* out) {
    *out << c.name;
}

class BudgetSpread : public ::testing::TestWithParam<ThinningCase> {};

TEST_P(BudgetSpread, ChoosesTheseLevels) {
    const ThinningCase& c = GetParam();
    bool limited = !c.limited;
    const auto choices = select_display_levels(c.items, kBase, 0.5, c.budget, limited);
    EXPECT_EQ(limited, c.limited);
    ASSERT_EQ(choices.size(), c.expected.size());
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < choices.size(); ++k) {
        SCOPED_TRACE("item " + std::to_string(k));
        EXPECT_EQ(choices[k].level, c.expected[k].level);
        EXPECT_EQ(choices[k].stride, c.expected[k].stride);
        EXPECT_EQ(choices[k].draw, c.expected[k].draw);
        EXPECT_EQ(choices[k].points, c.expected[k].points);
        total += choices[k].points;
    }
    EXPECT_LE(total, c.budget);
}

const DisplayLevelItem kTile{kNear, {65'536, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, BudgetSpread,
    ::testing::Values(
        // Four whole tiles of a static cloud over a budget of 100,000: one stride of 3 for all,
        // where spending nearest first drew the first tile whole and the last one nearly empty.
        ThinningCase{
            "TilesShareOneStride",
            {kTile, kTile, kTile, kTile},
            100'000,
            true,
            {{0, 3, true, 21'846}, {0, 3, true, 21'846}, {0, 3, true, 21'846}, {0, 3, true, 21'846}}},
        // Unequal chunks: the smallest stride whose rounded-up shares fit (5 would give 30,002).
        ThinningCase{"UnequalChunksTakeTheSmallestStrideThatFits",
                     {{kNear, {100'000, 0, 0, 0}}, {kNear, {10, 0, 0, 0}}, {kNear, {50'000, 0, 0, 0}}},
                     30'000,
                     true,
                     {{0, 6, true, 16'667}, {0, 6, true, 2}, {0, 6, true, 8'334}}},
        // Over the budget no chunk is refined: finer levels wait until level 0 fits everywhere.
        ThinningCase{"OverTheBudgetNoChunkIsRefined",
                     {{kNear, {30'000, 30'000, 0, 0}}, {kNear, {30'000, 0, 0, 0}}},
                     40'000,
                     true,
                     {{0, 2, true, 15'000}, {0, 2, true, 15'000}}},
        // Exactly the budget: drawn whole at the wanted level (its finer levels are empty).
        ThinningCase{"ExactlyTheBudgetIsDrawnWhole",
                     {kTile, kTile},
                     131'072,
                     false,
                     {{3, 1, true, 65'536}, {3, 1, true, 65'536}}},
        // The coarsest levels fit: the near chunk is drawn at its finest level and the far one
        // thinned to what is left, rather than both held at level 0 (2,000 of 6,500 points).
        ThinningCase{"TheNearChunkIsRefinedWhileTheCoarsestLevelsFit",
                     {{kNear, {1'000, 5'000, 0, 0}}, {kNear, {1'000, 5'000, 0, 0}}},
                     6'500,
                     true,
                     {{3, 1, true, 6'000}, {0, 2, true, 500}}},
        // The nearer chunks spend the whole budget: the farthest is left out.
        ThinningCase{
            "TheFarthestChunkIsLeftOutOnceTheNearerSpentTheBudget",
            {{kNear, {1'000, 5'000, 0, 0}}, {kNear, {1'000, 5'000, 0, 0}}, {kNear, {1'000, 0, 0, 0}}},
            7'000,
            true,
            {{3, 1, true, 6'000}, {0, 1, true, 1'000}, {0, 1, false, 0}}},
        // Within the budget the nearer chunk is refined first (the live view's rule).
        ThinningCase{"SpareBudgetRefinesTheNearestFirst",
                     {{kNear, {1'000, 5'000, 0, 0}}, {kNear, {1'000, 5'000, 0, 0}}},
                     8'000,
                     true,
                     {{3, 1, true, 6'000}, {0, 1, true, 1'000}}},
        // More chunks than points to spend: one point each, the farthest left out.
        ThinningCase{
            "MoreChunksThanBudgetLeavesOutTheFarthest",
            {{kNear, {10, 0, 0, 0}},
             {kNear, {10, 0, 0, 0}},
             {kNear, {10, 0, 0, 0}},
             {kNear, {10, 0, 0, 0}},
             {kNear, {10, 0, 0, 0}}},
            3,
            true,
            {{0, 10, true, 1}, {0, 10, true, 1}, {0, 10, true, 1}, {0, 1, false, 0}, {0, 1, false, 0}}},
        // A zero budget draws nothing, yet an empty chunk is not counted as left out.
        ThinningCase{"ZeroBudget",
                     {{kNear, {5, 0, 0, 0}}, {kNear, {0, 0, 0, 0}}},
                     0,
                     true,
                     {{0, 1, false, 0}, {0, 1, true, 0}}}),
    [](const ::testing::TestParamInfo<ThinningCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
