// The batch inserter on several workers decides a batch while it replays the one before, so
// when memory runs short in that replay the next batch has been decided on a tree that never
// comes. These cases stop there many times; the tree and the pages must still be those of
// LodTreeBuilder::insert_point over every point in order.

#include "viewer_cache/lod_batch_insert.hpp"
#include "viewer_cache/lod_tree_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace zavrin::desktop {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<std::uint8_t> file_bytes(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::vector<std::uint8_t> bytes;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

struct Cloud {
    std::vector<Vec3d> positions;
    std::vector<LodPointRecord> attributes;
};

// Points in a 100 m cube, shuffled or ordered along x as a scanner's sweep leaves them.
Cloud make_cloud(std::size_t n, bool sweep, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 100.0);
    Cloud cloud;
    for (std::size_t i = 0; i < n; ++i) {
        cloud.positions.push_back({unit(generator), unit(generator), unit(generator) * 0.1});
        LodPointRecord record{};
        record.intensity = static_cast<std::uint16_t>(generator());
        record.classification = static_cast<std::uint8_t>(i % 20);
        cloud.attributes.push_back(record);
    }
    if (sweep) {
        std::sort(cloud.positions.begin(), cloud.positions.end(),
                  [](const Vec3d& l, const Vec3d& r) { return l[0] < r[0]; });
    }
    return cloud;
}

struct Build {
    File pages{std::tmpfile()};
    PageWriter writer{pages.get(), 0};
    LodTreeBuilder builder;
    Build(std::uint64_t budget, std::uint32_t max_nodes)
        : builder(budget, 14, max_nodes, Vec3d{-1.0, -1.0, -1.0}, 102.0, writer) {}
};

struct PipelineCase {
    const char* name;
    bool sweep;
    std::size_t points;
    std::uint64_t budget;
    std::uint32_t max_nodes;
    std::size_t batch_points;
    std::uint64_t least_taken_back;  // rounds decided ahead that the case must take back
};

void PrintTo(const PipelineCase& c, std::ostream* out) {
    *out << c.name;
}

class LodBatchPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(LodBatchPipeline, StopsWithTheNextBatchDecidedGiveThePointByPointTree) {
    const PipelineCase& c = GetParam();
    const Cloud cloud = make_cloud(c.points, c.sweep, 7);

    Build reference(c.budget, c.max_nodes);
    for (std::size_t i = 0; i < c.points; ++i) {
        ++reference.builder.points_since_reclaim;
        ASSERT_TRUE(reference.builder.insert_point(cloud.positions[i], cloud.attributes[i]));
    }
    ASSERT_TRUE(reference.builder.flush_all());

    Build batched(c.budget, c.max_nodes);
    std::uint64_t taken_back = 0;
    {
        LodBatchInserter inserter(batched.builder, 4);
        // Every batch stays as it is until the inserter has finished with it.
        std::vector<Cloud> batches;
        batches.reserve(c.points / c.batch_points + 1);
        for (std::size_t first = 0; first < c.points; first += c.batch_points) {
            const std::size_t end = std::min(c.points, first + c.batch_points);
            Cloud& batch = batches.emplace_back();
            batch.positions.assign(cloud.positions.begin() + static_cast<std::ptrdiff_t>(first),
                                   cloud.positions.begin() + static_cast<std::ptrdiff_t>(end));
            batch.attributes.assign(cloud.attributes.begin() + static_cast<std::ptrdiff_t>(first),
                                    cloud.attributes.begin() + static_cast<std::ptrdiff_t>(end));
            ASSERT_TRUE(inserter.insert(batch.positions, batch.attributes));
        }
        ASSERT_TRUE(inserter.finish());
        taken_back = inserter.rounds_decided_ahead_taken_back();
    }
    ASSERT_TRUE(batched.builder.flush_all());
    // The case must reach the state it is there for, or its result proves nothing about it.
    EXPECT_GE(taken_back, c.least_taken_back);

    const LodTreeBuilder& expected = reference.builder;
    const LodTreeBuilder& actual = batched.builder;
    EXPECT_EQ(actual.stored, expected.stored);
    EXPECT_EQ(actual.dropped, expected.dropped);
    ASSERT_EQ(actual.nodes.size(), expected.nodes.size());
    for (std::size_t a = 0; a < expected.nodes.size(); ++a) {
        const BuildNode& want = expected.nodes[a];
        const BuildNode& got = actual.nodes[a];
        ASSERT_EQ(got.point_count, want.point_count) << "node " << a;
        ASSERT_EQ(got.children, want.children) << "node " << a;
        ASSERT_EQ(got.pages.size(), want.pages.size()) << "node " << a;
        for (std::size_t k = 0; k < want.pages.size(); ++k) {
            ASSERT_EQ(got.pages[k].offset, want.pages[k].offset) << "node " << a << " page " << k;
            ASSERT_EQ(got.pages[k].point_count, want.pages[k].point_count) << "node " << a;
        }
    }
    EXPECT_TRUE(file_bytes(batched.pages.get()) == file_bytes(reference.pages.get())) << "pages differ";
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, LodBatchPipeline,
    ::testing::Values(
        // The table outgrows its share mid-batch, again and again: reclaims close nodes.
        PipelineCase{"ShuffledReclaims", false, 800'000, 2 * 1'048'576, 0, 8'192, 10},
        PipelineCase{"SweepReclaims", true, 800'000, 2 * 1'048'576, 0, 8'192, 10},
        PipelineCase{"ShuffledReclaimsSmallBatches", false, 400'000, 2 * 1'048'576, 0, 1'024, 5},
        // A new node is refused mid-batch, and from then on every batch goes point by point.
        PipelineCase{"ShuffledNodeLimit", false, 400'000, 256ULL << 20, 40, 2'048, 1},
        PipelineCase{"SweepNodeLimit", true, 400'000, 256ULL << 20, 40, 2'048, 1}),
    [](const ::testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
