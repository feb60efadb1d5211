/*
 * Builds a cache on disk before each test, then damages the index, the pages or the source file
 * and checks the exact sentence the reader reports. The fixture keeps the index bytes in memory,
 * so a mutation edits that copy, writes it back and opens the cache again. Checks that fail while
 * opening must leave the tree closed, whereas a short page file shows up only when a node is read.
 * The remaining tests cover node lookups, empty nodes and moving an open tree.
 */
#include "viewer_cache/lod_cache_reader.hpp"
#include "memory_point_source.hpp"
#include "viewer_cache/lod_cache_build.hpp"
#include "viewer_cache/lod_cache_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace zavrin::desktop {
namespace {

// A file that cannot be opened yields an empty vector rather than an error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncation matters because several mutations make the index shorter, and the old tail must not
// survive behind the new bytes.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the value in the machine's own byte order. memcpy is used because the offsets need not be
// aligned for T. There is no bounds check, so the caller must keep at + sizeof(T) within the
// vector.
template <typename T>
void poke(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

class LodReader : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = testing::make_scratch_dir("reader");
        source.file = scratch / "cloud.bin";
        // The points come from memory, but the file has to exist because the cache is tied to its
        // size and write time.
        testing::write_text_file(source.file, "source");
        cache = scratch / "cache";
        source.positions = testing::random_points(120'000, 21);
        LodBuildOptions options;
        options.max_depth = 3;
        const LodBuildResult result = build_lod_cache(source, cache, options, {});
        // A fatal failure in SetUp makes the test body be skipped, so no test runs against a
        // half-built cache.
        ASSERT_TRUE(result.ok) << result.error;
        index = read_bytes(cache / "index.bin");
        // The format text is stored inside the header, so its length shifts every field behind it.
        format_length = static_cast<std::uint32_t>(source.format.size());
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // Expects the open to fail and returns its message. It also checks that the failed open did
    // not leave the tree marked as open.
    std::string open_error() {
        CloudLodTree tree;
        std::string error;
        EXPECT_FALSE(open_lod_cache(cache, source.file, tree, error));
        EXPECT_FALSE(tree.is_open);
        return error;
    }
    // Offset of the first node record: 188 fixed header bytes plus the format text. Mutations
    // address late header fields backwards from here, so they need not know the text's length.
    std::size_t nodes_at() const { return 188 + format_length; }

    std::filesystem::path scratch, cache;
    testing::MemoryPointSource source;
    std::vector<std::uint8_t> index;
    std::uint32_t format_length = 0;
};

// One way to damage the index and the sentence it must produce. The callback may resize the bytes
// as well as overwrite them.
struct Mutation {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::size_t nodes_at, std::uint32_t node_count)> change;
    const char* error;
};

// LodReader already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class LodReaderMutation : public LodReader, public ::testing::WithParamInterface<Mutation> {};

TEST_P(LodReaderMutation, GivesTheSentence) {
    std::uint32_t node_count = 0;
    // The node count is at 156 + format_length, the same place the mutations reach as at - 32.
    std::memcpy(&node_count, index.data() + 156 + format_length, 4);
    GetParam().change(index, nodes_at(), node_count);
    write_bytes(cache / "index.bin", index);
    EXPECT_EQ(open_error(), GetParam().error);
}

// The sentences depend on the order of the reader's checks. Eleven bytes cannot hold the 8-byte
// magic and the 4-byte version, so that case reads as another version, while twelve bytes pass
// this check and count as truncated. Within a node record, the depth is at offset 0, the point
// count at 16 and the first child link at 20. A huge node count must be reported as truncation, so
// it has to be held against the file's length without wrapping around.
INSTANTIATE_TEST_SUITE_P(
    Damage, LodReaderMutation,
    ::testing::Values(
        Mutation{"Empty", [](auto& b, auto, auto) { b.clear(); }, "viewer cache index is empty"},
        Mutation{"Eleven", [](auto& b, auto, auto) { b.resize(11); },
                 "viewer cache was written by a different version"},
        Mutation{"Twelve", [](auto& b, auto, auto) { b.resize(12); }, "viewer cache index is truncated"},
        Mutation{"Magic", [](auto& b, auto, auto) { b[0] = 'X'; },
                 "viewer cache was written by a different version"},
        Mutation{"Version", [](auto& b, auto, auto) { poke<std::uint32_t>(b, 8, 3); },
                 "viewer cache was written by a different version"},
        Mutation{"SourceSize", [](auto& b, auto, auto) { poke<std::uint64_t>(b, 12, 1); },
                 "the source file changed since its viewer cache was built"},
        Mutation{"HeaderCut", [](auto& b, auto at, auto) { b.resize(at - 5); },
                 "viewer cache index is truncated"},
        Mutation{"OneByteShort", [](auto& b, auto, auto) { b.pop_back(); },
                 "viewer cache index is truncated"},
        Mutation{"OneByteMore", [](auto& b, auto, auto) { b.push_back(0); },
                 "viewer cache index has trailing data"},
        Mutation{"NoNodes", [](auto& b, auto at, auto) { poke<std::uint32_t>(b, at - 32, 0); },
                 "viewer cache index describes no nodes"},
        Mutation{"ZeroEdge", [](auto& b, auto at, auto) { poke<double>(b, at - 80, 0.0); },
                 "viewer cache index describes no nodes"},
        Mutation{"PageSumOff",
                 [](auto& b, auto at, auto) {
                     // Raising the root's point count by one leaves the file's length intact but
                     // breaks the agreement between nodes and pages.
                     std::uint32_t count = 0;
                     std::memcpy(&count, b.data() + at + 16, 4);
                     poke<std::uint32_t>(b, at + 16, count + 1);
                 },
                 "viewer cache index disagrees with its own page table"},
        Mutation{"ChildEqualsCount",
                 [](auto& b, auto at, auto count) { poke<std::uint32_t>(b, at + 20, count); },
                 "viewer cache index has an out-of-range child"},
        Mutation{"HugeNodeCount",
                 [](auto& b, auto at, auto) { poke<std::uint32_t>(b, at - 32, 0xFFFFFFF0u); },
                 "viewer cache index is truncated"},
        Mutation{"DeepRoot", [](auto& b, auto at, auto) { poke<std::uint32_t>(b, at, 64); },
                 "cannot open viewer cache: index node is out of range"},
        Mutation{"ChildPointsAtRoot", [](auto& b, auto at, auto) { poke<std::uint32_t>(b, at + 20, 0); },
                 "cannot open viewer cache: index child link points backwards"},
        Mutation{"NanBounds", [](auto& b, auto at, auto) { poke<double>(b, at - 152, std::nan("")); },
                 "cannot open viewer cache: index holds a non-finite number"},
        Mutation{"HugeDepth", [](auto& b, auto at, auto) { poke<std::uint32_t>(b, at - 28, 99); },
                 "cannot open viewer cache: index depth is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LodReader, MissingIndex) {
    std::filesystem::remove(cache / "index.bin");
    EXPECT_EQ(open_error(), "no viewer cache for this file");
}

TEST_F(LodReader, TouchedSourceIsRefused) {
    // Contents and size stay the same here, so the write time alone must be enough to refuse the
    // cache.
    std::filesystem::last_write_time(source.file,
                                     std::filesystem::last_write_time(source.file) + std::chrono::seconds(5));
    EXPECT_EQ(open_error(), "the source file changed since its viewer cache was built");
}

TEST_F(LodReader, MissingPages) {
    std::filesystem::remove(cache / "pages.bin");
    EXPECT_EQ(open_error(), "viewer cache pages are missing");
}

TEST_F(LodReader, TruncatedPagesFailOnlyTheNodesBeyondTheEnd) {
    // Leaves room for 100 records of 14 bytes, far fewer than the 120,000 points. Opening still
    // succeeds, because the missing data concerns single nodes.
    std::filesystem::resize_file(cache / "pages.bin", 14 * 100);
    CloudLodTree tree;
    std::string error;
    ASSERT_TRUE(open_lod_cache(cache, source.file, tree, error)) << error;
    std::uint32_t failed = 0;
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        // A fresh chunk for each node means points from an earlier successful read cannot hide in
        // a failed one.
        PointChunk chunk;
        if (!tree.read_node(i, chunk, error)) {
            ++failed;
            EXPECT_EQ(error, "viewer cache pages are truncated");
            EXPECT_TRUE(chunk.positions.empty());
        }
    }
    EXPECT_GT(failed, 0u);
}

TEST_F(LodReader, NodeIndexOutOfRange) {
    CloudLodTree tree;
    std::string error;
    ASSERT_TRUE(open_lod_cache(cache, source.file, tree, error));
    PointChunk chunk;
    // Valid indices end at node_count - 1, so node_count is the first one to be refused.
    EXPECT_FALSE(tree.read_node(tree.node_count, chunk, error));
    EXPECT_EQ(error, "viewer cache node is out of range");
    EXPECT_EQ(tree.node_bytes(tree.node_count), 0u);
    // A node's size is counted at 42 bytes per point, not the 14 bytes of a stored record.
    EXPECT_EQ(tree.node_bytes(0), std::uint64_t{tree.nodes[0].point_count} * 42);
    CloudLodTree never_opened;
    EXPECT_FALSE(never_opened.read_node(0, chunk, error));
    EXPECT_EQ(error, "viewer cache node is out of range");
    // A tree that was never opened has inverted bounds, min above max, which marks them as empty.
    EXPECT_GT(never_opened.bounds.min[0], never_opened.bounds.max[0]);
}

TEST_F(LodReader, EmptyNodeReadsWithoutPages) {
    CloudLodTree tree;
    std::string error;
    ASSERT_TRUE(open_lod_cache(cache, source.file, tree, error));
    tree.nodes[0].point_count = 0;
    std::filesystem::remove(cache / "pages.bin");
    PointChunk chunk;
    // The leftover point shows that reading an empty node still clears the chunk, even though no
    // page is needed.
    chunk.positions.push_back({1, 2, 3});
    EXPECT_TRUE(tree.read_node(0, chunk, error));
    EXPECT_TRUE(chunk.positions.empty());
}

TEST_F(LodReader, MovingATreeLeavesTheSourceEmpty) {
    CloudLodTree tree;
    std::string error;
    ASSERT_TRUE(open_lod_cache(cache, source.file, tree, error));
    CloudLodTree moved = std::move(tree);
    EXPECT_TRUE(moved.is_open);
    // A defaulted move would only copy the bool and leave the source claiming to be open with no
    // nodes.
    EXPECT_FALSE(tree.is_open);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(tree.nodes.empty());
}

}  // namespace
}  // namespace zavrin::desktop
