// Taking back a cell set's newest codes, as a batch whose later decisions are undone does: the
// set must then answer and grow exactly as if those codes had never been added.

#include "viewer_cache/lod_tree_builder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zavrin::desktop {
namespace {

struct TakeBackCase {
    const char* name;
    std::size_t kept;          // codes added before the mark
    std::size_t taken;         // codes added after it and taken back
    bool last_by_insert_last;  // the newest code went in as the node's last point
    // Codes added after a second, later mark and taken back first, as the round of the next
    // batch is when the replay of this one stops short.
    std::size_t taken_later = 0;
};

void PrintTo(const TakeBackCase& c, std::ostream* out) {
    *out << c.name;
}

// Codes of a small neighbourhood (shared bricks and lines) mixed with codes from anywhere.
std::vector<std::uint32_t> test_codes(std::size_t n) {
    std::mt19937 generator(7);
    std::vector<std::uint32_t> codes;
    for (std::uint32_t i = 0; codes.size() < n; ++i) {
        const std::uint32_t near = (((i % 4) * 128 + (i / 4) % 4) * 128) + i / 16;
        codes.push_back(i % 3 == 2 ? generator() % (128u * 128u * 128u) : near);
    }
    return codes;
}

class CellSetTakeBack : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(CellSetTakeBack, LeavesTheSetAsBefore) {
    const TakeBackCase& c = GetParam();
    const std::vector<std::uint32_t> codes = test_codes(c.kept + c.taken);
    const std::vector<std::uint32_t> later_codes = test_codes(c.kept + c.taken + c.taken_later);
    LodBuildArena arena(64ULL << 20, 1ULL << 20);
    CellSet set(arena);
    for (std::size_t i = 0; i < c.kept; ++i) set.insert(codes[i]);
    const std::uint32_t slots_before = set.slot_count();
    std::vector<std::uint32_t> added;
    std::vector<CellSet::Insertion> first_time;
    for (std::size_t i = c.kept; i < codes.size(); ++i) {
        const bool last = c.last_by_insert_last && i + 1 == codes.size();
        first_time.push_back(last ? set.insert_last(codes[i]) : set.insert(codes[i]));
        if (first_time.back().added) added.push_back(codes[i]);
    }
    const std::uint32_t later_slots_before = set.slot_count();
    std::vector<std::uint32_t> added_later;
    for (std::size_t i = codes.size(); i < later_codes.size(); ++i) {
        if (set.insert(later_codes[i]).added) added_later.push_back(later_codes[i]);
    }
    set.take_back(added_later, later_slots_before);
    set.take_back(added, slots_before);
    EXPECT_EQ(set.slot_count(), slots_before);
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_FALSE(set.insert(codes[i]).added) << "kept code " << i;
    // The same codes again: the same answers and the same growth, then the kept codes are found.
    for (std::size_t i = c.kept; i < codes.size(); ++i) {
        const bool last = c.last_by_insert_last && i + 1 == codes.size();
        const CellSet::Insertion again = last ? set.insert_last(codes[i]) : set.insert(codes[i]);
        EXPECT_EQ(again.added, first_time[i - c.kept].added) << "code " << i;
        EXPECT_EQ(again.growth_bytes, first_time[i - c.kept].growth_bytes) << "code " << i;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_FALSE(set.insert(codes[i]).added) << "code " << i;
}

INSTANTIATE_TEST_SUITE_P(Marks, CellSetTakeBack,
                         ::testing::Values(TakeBackCase{"NoGrowthSince", 10, 5, false},
                                           TakeBackCase{"RehashedSince", 10, 300, false},
                                           TakeBackCase{"FirstArraySince", 0, 40, false},
                                           TakeBackCase{"AccountedGrowthSince", 12, 4, true},
                                           TakeBackCase{"RehashedAndAccountedGrowthSince", 20, 500, true},
                                           TakeBackCase{"LaterMarkRehashedSince", 40, 20, false, 400},
                                           TakeBackCase{"BothMarksRehashedSince", 10, 300, false, 2000}),
                         [](const ::testing::TestParamInfo<TakeBackCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zavrin::desktop
