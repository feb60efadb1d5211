#include "viewer_cache/lod_build_arena.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t reserve = 64ULL << 20;
constexpr std::uint64_t slack = 256 * 1024;

struct Block {
    void* at;
    std::size_t bytes;
    unsigned char fill;
};

bool filled_with(const Block& block, unsigned char fill) {
    const auto* bytes = static_cast<const unsigned char*>(block.at);
    for (std::size_t i = 0; i < block.bytes; ++i) {
        if (bytes[i] != fill) return false;
    }
    return true;
}

// Bytes of the pages under the blocks that the system still holds in memory for this process.
std::uint64_t resident_bytes_under(const std::vector<Block>& blocks) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::set<std::uintptr_t> pages;
    for (const Block& block : blocks) {
        const auto end = reinterpret_cast<std::uintptr_t>(block.at) + block.bytes;
        for (auto at = reinterpret_cast<std::uintptr_t>(block.at) & ~(page - 1); at < end; at += page)
            pages.insert(at);
    }
    std::uint64_t resident = 0;
    for (std::uintptr_t at : pages) {
        unsigned char in_core = 0;
        if (::mincore(reinterpret_cast<void*>(at), page, &in_core) != 0 || (in_core & 1u)) resident += page;
    }
    return resident;
}

// Sizes on every side of the arena's classes, the page and its largest block (beyond which the
// heap serves).
class LodBuildArenaSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LodBuildArenaSizes, BlocksKeepTheirBytesAndAFreedBlockIsTakenAgain) {
    const std::size_t bytes = GetParam();
    LodBuildArena arena(reserve, slack);
    std::vector<Block> blocks;
    for (unsigned char fill = 1; fill <= 40; ++fill) {
        Block block{arena.allocate(bytes), bytes, fill};
        ASSERT_NE(block.at, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.at) % 16, 0u);
        std::memset(block.at, fill, bytes);
        blocks.push_back(block);
    }
    for (const Block& block : blocks)
        EXPECT_TRUE(filled_with(block, block.fill)) << "block " << int(block.fill);
    EXPECT_GE(arena.resident_bytes(), blocks.size() * bytes);

    const Block freed = blocks[17];
    arena.release(freed.at, bytes);
    void* again = arena.allocate(bytes);
    if (bytes <= LodBuildArena::largest_block) {
        EXPECT_EQ(again, freed.at);
    }
    blocks[17].at = again;
    std::memset(again, blocks[17].fill, bytes);
    for (const Block& block : blocks)
        EXPECT_TRUE(filled_with(block, block.fill)) << "block " << int(block.fill);
    for (const Block& block : blocks) arena.release(block.at, bytes);
    EXPECT_LE(arena.resident_bytes(), slack + slack / 8);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LodBuildArenaSizes,
                         ::testing::Values(1, 128, 129, 2048, 4095, 4096, 4097, 65536, 200'000,
                                           LodBuildArena::largest_block, LodBuildArena::largest_block + 1));

// Blocks of all sizes taken and freed in turn, as nodes grow, flush and close: once freed, their
// pages leave the process (bar the little kept for reuse), and what remains resident
// is what blocks in use touch.
TEST(LodBuildArena, FreedPagesLeaveTheProcess) {
    LodBuildArena arena(reserve, slack);
    std::vector<Block> blocks;
    const std::size_t sizes[] = {128, 512, 2048, 8192, 65536, 262144};
    for (int round = 0; round < 100; ++round) {
        for (std::size_t bytes : sizes) {
            Block block{arena.allocate(bytes), bytes, static_cast<unsigned char>(round)};
            std::memset(block.at, block.fill, bytes);
            blocks.push_back(block);
        }
    }
    const std::uint64_t written = arena.resident_bytes();
    // Keep every fifth block of each size, spread over the spans, and free the rest.
    std::vector<Block> kept;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if ((i / std::size(sizes)) % 5 == 0) {
            kept.push_back(blocks[i]);
        } else {
            arena.release(blocks[i].at, blocks[i].bytes);
        }
    }
    std::uint64_t kept_bytes = 0;
    for (const Block& block : kept) kept_bytes += block.bytes;
    EXPECT_LT(arena.resident_bytes(), written / 2);
    EXPECT_LE(arena.resident_bytes(), 2 * kept_bytes + slack);
    for (const Block& block : kept) EXPECT_TRUE(filled_with(block, block.fill));

    for (const Block& block : kept) arena.release(block.at, block.bytes);
    EXPECT_LE(resident_bytes_under(blocks), slack + slack / 8) << "pages of freed blocks still resident";
    EXPECT_LE(arena.resident_bytes(), slack + slack / 8);
}

// Page buffers and cell sets grow through every size in turn, and a flush frees the large ones
// all at once: their pages must serve the small blocks that follow instead of fresh ones, in
// whichever order the sizes come.
TEST(LodBuildArena, PagesFreedByOneSizeServeAnother) {
    const std::size_t size_pairs[][2] = {{262144, 2048}, {2048, 262144}, {65536, 128}, {8192, 131072}};
    for (const auto& [first, second] : size_pairs) {
        LodBuildArena arena(reserve, reserve);  // never hands pages back
        constexpr std::size_t total = 8 << 20;
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < total / first; ++i) {
            blocks.push_back(arena.allocate(first));
            std::memset(blocks.back(), 1, first);
        }
        for (void* block : blocks) arena.release(block, first);
        const std::uint64_t resident = arena.resident_bytes();
        for (std::size_t i = 0; i < total / second; ++i) std::memset(arena.allocate(second), 2, second);
        EXPECT_EQ(arena.resident_bytes(), resident) << first << " B blocks, then " << second << " B blocks";
    }
}

}  // namespace
}  // namespace zavrin::desktop
