#include "viewer_cache/lod_page_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t reserve = 64ULL << 20;

LodPointRecord numbered(std::uint32_t n) {
    LodPointRecord record;
    record.x = static_cast<std::uint16_t>(n);
    record.y = static_cast<std::uint16_t>(n >> 16);
    record.intensity = static_cast<std::uint16_t>(n * 7);
    record.classification = static_cast<std::uint8_t>(n);
    return record;
}

// The bytes a buffer writes, read back from a temporary file.
std::vector<char> written(const LodPageBuffer& buffer) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(buffer.write(file));
    std::vector<char> bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Counts on both sides of a piece's end and up to a full page, each after a buffer of another
// size was given back, so that pieces come back from the pool in another order than they went.
TEST(LodPageBuffer, WritesItsRecordsInOrderAcrossPieces) {
    LodBuildArena arena(reserve, 0);
    LodPiecePool pool(arena);
    LodPageBuffer earlier;
    for (std::uint32_t n = 0; n < 300; ++n) earlier.push_back(numbered(n), pool);
    for (const std::uint32_t count : {0u, 1u, 71u, 72u, 73u, 144u, 145u, 8192u}) {
        earlier.release(pool);
        LodPageBuffer buffer;
        std::vector<char> expected;
        for (std::uint32_t n = 0; n < count; ++n) {
            const LodPointRecord record = numbered(count + n);
            buffer.push_back(record, pool);
            const char* bytes = reinterpret_cast<const char*>(&record);
            expected.insert(expected.end(), bytes, bytes + lod_record_bytes);
        }
        EXPECT_EQ(buffer.size(), count);
        EXPECT_EQ(written(buffer), expected) << count << " records";
        earlier = std::move(buffer);
    }
    earlier.release(pool);
}

// A flush gives every piece back: the next buffers take those pieces, not new memory, and the
// slabs beyond the arena's slack go back to it, reported as idle meanwhile.
TEST(LodPageBuffer, PiecesGivenBackServeTheNextBuffersAndTrimToTheSlack) {
    constexpr std::uint64_t slack = 256 * 1024;
    LodBuildArena arena(reserve, slack);
    LodPiecePool pool(arena);
    std::vector<LodPageBuffer> buffers(400);
    const auto fill = [&] {
        for (std::uint32_t n = 0; n < 100; ++n) {
            for (LodPageBuffer& buffer : buffers) buffer.push_back(numbered(n), pool);
        }
    };
    fill();
    const std::uint64_t filled = arena.resident_bytes();
    EXPECT_GE(filled, buffers.size() * 2 * sizeof(LodBufferPiece));  // 100 records take two pieces
    for (LodPageBuffer& buffer : buffers) buffer.release(pool);
    fill();
    EXPECT_EQ(arena.resident_bytes(), filled) << "the second fill took memory the first gave back";
    for (LodPageBuffer& buffer : buffers) buffer.release(pool);
    pool.trim();
    EXPECT_LE(arena.resident_bytes(), slack + slack / 8);
    fill();  // trimmed slabs are taken again
    for (const LodPageBuffer& buffer : buffers) EXPECT_EQ(buffer.size(), 100u);
    for (LodPageBuffer& buffer : buffers) buffer.release(pool);
}

}  // namespace
}  // namespace zavrin::desktop
