#include "viewer_cache/lod_cache_build.hpp"
#include "cloud_test_files.hpp"
#include "memory_point_source.hpp"
#include "pointfiles/las_reader.hpp"
#include "viewer_cache/lod_cache_files.hpp"
#include "viewer_cache/lod_cache_reader.hpp"

#include "support/process_status.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace zavrin::desktop {
namespace {

using testing::MemoryPointSource;

class LodBuild : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = testing::make_scratch_dir("build");
        source.file = scratch / "cloud.bin";
        testing::write_text_file(source.file, "stand-in for the source file");
        cache = scratch / "cache" / "cloud-0";
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    LodBuildResult build(LodBuildOptions options = {}, LodBuildCallback progress = {}) {
        return build_lod_cache(source, cache, options, progress);
    }
    CloudLodTree open() {
        CloudLodTree tree;
        std::string error;
        EXPECT_TRUE(open_lod_cache(cache, source.file, tree, error)) << error;
        return tree;
    }

    std::filesystem::path scratch, cache;
    MemoryPointSource source;
};

// Checks every invariant of a built cache against its source and returns the decoded points.
std::vector<Vec3d> check_invariants(const CloudLodTree& tree, std::uint64_t source_points) {
    std::vector<Vec3d> all;
    EXPECT_EQ(tree.stored_points + tree.dropped_points, source_points);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        const LodNode& node = tree.nodes[i];
        PointChunk chunk;
        std::string error;
        EXPECT_TRUE(tree.read_node(i, chunk, error)) << error;
        EXPECT_EQ(chunk.positions.size(), node.point_count);
        EXPECT_LE(node.point_count, 32768u);
        stored += node.point_count;
        const double step = node.edge / 65535;
        std::map<std::tuple<int, int, int>, int> cells;
        for (const Vec3d& p : chunk.positions) {
            std::array<int, 3> cell{};
            bool near_boundary = false;
            for (std::size_t a = 0; a < 3; ++a) {
                EXPECT_GE(p[a], node.origin[a] - 1e-9 * node.edge);
                EXPECT_LE(p[a], node.origin[a] + node.edge * (1 + 1e-9));
                const double v = (p[a] - node.origin[a]) / node.edge * 128;
                cell[a] = std::clamp(static_cast<int>(std::floor(v)), 0, 127);
                const double to_boundary = std::abs(v - std::round(v)) * node.edge / 128;
                if (to_boundary <= step) near_boundary = true;
            }
            // Rounding to the 16-bit grid can move a point across a cell face by half a step, so
            // only points clear of every face must be alone in their cell.
            if (!near_boundary && ++cells[{cell[0], cell[1], cell[2]}] > 1) {
                ADD_FAILURE() << "two points in one cell of node " << i;
            }
            all.push_back(p);
        }
        for (int c = 0; c < 8; ++c) {
            if (node.children[c] < 0) continue;
            const LodNode& child = tree.nodes[static_cast<std::size_t>(node.children[c])];
            EXPECT_EQ(child.depth, node.depth + 1);
            EXPECT_DOUBLE_EQ(child.edge, node.edge / 2);
        }
    }
    EXPECT_EQ(stored, tree.stored_points);
    return all;
}

TEST_F(LodBuild, RandomCloudKeepsEveryInvariant) {
    source.positions = testing::random_points(300'000, 7);
    source.intensity_flag = true;
    for (std::size_t i = 0; i < source.positions.size(); ++i)
        source.intensities.push_back(static_cast<float>(i % 1000));
    const LodBuildResult result = build();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.source_points, 300'000u);
    const CloudLodTree tree = open();
    EXPECT_EQ(tree.node_count, result.node_count);
    EXPECT_EQ(tree.max_depth, result.max_depth);
    EXPECT_TRUE(tree.has_intensity);
    EXPECT_EQ(tree.intensity_min, 0.0);
    EXPECT_EQ(tree.intensity_max, 999.0);
    EXPECT_EQ(tree.format_text, "memory test cloud");
    check_invariants(tree, 300'000);
    EXPECT_GT(tree.stored_points, 250'000u);  // a uniform cloud loses few points at depth 14
}

TEST_F(LodBuild, SmallBudgetStillKeepsTheInvariants) {
    source.positions = testing::random_points(400'000, 11, 1000.0);
    LodBuildOptions options;
    options.memory_budget = 1'048'576;
    const LodBuildResult result = build(options);
    ASSERT_TRUE(result.ok) << result.error;
    const CloudLodTree tree = open();
    check_invariants(tree, 400'000);
    EXPECT_LE(tree.node_count, 1'048'576u / 352);
}

// Points in random order keep every node open and growing at once: the build's read batches,
// stream buffer, cell sets, node records, page tables and page buffers must still fit the budget
// with its eighth for the heap to spare.
class LodBuildMemory : public LodBuild, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(LodBuildMemory, RandomOrderStaysWithinTheBudget) {
    const std::uint64_t budget = GetParam();
    source.positions = testing::random_points(600'000, 13, 500.0);
    LodBuildOptions options;
    options.memory_budget = budget;
    const LodBuildResult result = build(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_GT(result.peak_memory_bytes, 0u);
    EXPECT_LE(result.peak_memory_bytes, budget - budget / 8)
        << "accounted " << result.peak_memory_bytes / 1024 << " KiB of " << budget / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Budgets, LodBuildMemory,
                         ::testing::Values(1'048'576, 3 * 1'048'576, 8 * 1'048'576, 24 * 1'048'576));

// The process's own memory, not the build's accounting of it: points in random order spread
// over thousands of nodes at once, whose cell sets and page buffers are freed and taken in every
// size as they grow, flush and close; memory left part-used by that churn is resident all the
// same, and the resident memory the build adds must stay within its budget.
TEST_F(LodBuild, RandomOrderKeepsTheProcessWithinTheBudget) {
    // A first build brings in the build's code and the reader thread's heap, which are the
    // process's and not the build's, on several deciding threads: a thread that took memory from
    // the heap would leave a heap of its own behind, which the next build's threads may take
    // over and grow beyond that build's budget.
    source.positions = testing::random_points(200'000, 3, 500.0);
    LodBuildOptions warm_up;
    warm_up.threads = 8;
    ASSERT_TRUE(build(warm_up).ok);
    constexpr std::uint64_t budget = 16ULL << 20;
    source.positions = testing::random_points(4'000'000, 17, 500.0);
    LodBuildOptions options;
    options.memory_budget = budget;
    ::malloc_trim(0);  // heap freed by earlier tests must not hide the build's own use
    const std::uint64_t before = zavrin::testing::process_status_bytes("VmRSS:");
    if (!zavrin::testing::reset_peak_resident_memory()) {
        GTEST_SKIP() << "this system does not let a process reset its peak resident memory";
    }
    const LodBuildResult result = build(options);
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_GT(before, 0u);
    const std::uint64_t added = peak > before ? peak - before : 0;
    EXPECT_LE(added, budget) << "resident memory grew by " << added / 1024 << " KiB under a budget of "
                             << budget / 1024 << " KiB (the build accounted for "
                             << result.peak_memory_bytes / 1024 << " KiB)";
}

// The index of a cloud in random order holds a page entry for every page each full flush wrote,
// megabytes of them: it must be assembled in memory the insert pass has handed back, not on top of
// the cell sets and pages the build held, nor grown on the heap, whose freed copies a heap that
// once freed a large block (an earlier build, the application's own work) keeps resident.
TEST_F(LodBuild, IndexIsAssembledInTheMemoryTheInsertPassHeld) {
    {
        std::vector<char> large(24ULL << 20, 1);  // freed as a mapping of its own: the heap's thresholds rise
        ASSERT_EQ(large.back(), 1);
    }
    source.positions = testing::random_points(6'000'000, 19, 500.0);
    LodBuildOptions options;
    options.memory_budget = 16ULL << 20;
    // The second pass reports its last batch before the last flush and the index.
    int passes_done = 0;
    std::uint64_t at_insert_end = 0;
    bool peak_reset = false;
    const LodBuildCallback note_insert_end = [&](const LodBuildProgress& p) {
        if (p.points_done >= p.points_total && ++passes_done == 2) {
            at_insert_end = zavrin::testing::process_status_bytes("VmRSS:");
            peak_reset = zavrin::testing::reset_peak_resident_memory();
        }
        return true;
    };
    const LodBuildResult result = build(options, note_insert_end);
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
    ASSERT_TRUE(result.ok) << result.error;
    if (!peak_reset) GTEST_SKIP() << "this system does not let a process reset its peak resident memory";
    ASSERT_GT(at_insert_end, 0u);
    const std::uint64_t added = peak > at_insert_end ? peak - at_insert_end : 0;
    // A few pages of slack for what the system's own calls take on the way.
    EXPECT_LE(added, 1ULL << 20) << "the last flush and the index added " << added / 1024 << " KiB to the "
                                 << at_insert_end / 1024 << " KiB resident at the insert pass's end";
}

TEST_F(LodBuild, PointsAtOneSpotKeepOnePerLevel) {
    source.positions.assign(1000, Vec3d{5, 5, 5});
    LodBuildOptions options;
    options.max_depth = 6;
    const LodBuildResult result = build(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.stored_points, 7u);
    EXPECT_EQ(result.dropped_points, 993u);
    const CloudLodTree tree = open();
    EXPECT_DOUBLE_EQ(tree.nodes[0].edge, 1.0);
}

TEST_F(LodBuild, DepthLimitOneMakesAtMostNineNodes) {
    source.positions = testing::random_points(200'000, 3);
    LodBuildOptions options;
    options.max_depth = 1;
    const LodBuildResult result = build(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_LE(result.node_count, 9u);
    check_invariants(open(), 200'000);
}

TEST_F(LodBuild, AttributesAreStoredAsDeclared) {
    source.positions = testing::random_points(1000, 5);
    source.intensity_flag = true;
    source.intensities.assign(1000, 42.0f);
    source.class_flag = true;
    source.classes.assign(600, 6);  // shorter than the points
    source.return_flag = true;
    source.returns.assign(1000, 0x21);
    ASSERT_TRUE(build().ok);
    const CloudLodTree tree = open();
    EXPECT_TRUE(tree.has_intensity);
    EXPECT_EQ(tree.intensity_min, 42.0);
    EXPECT_EQ(tree.intensity_max, 42.0);
    EXPECT_FALSE(tree.has_rgb);
    std::uint64_t zero_classes = 0, six_classes = 0;
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        PointChunk chunk;
        std::string error;
        ASSERT_TRUE(tree.read_node(i, chunk, error));
        EXPECT_TRUE(chunk.colours.empty());  // absent colour stays absent, not white
        EXPECT_TRUE(chunk.gps_times.empty());
        for (float v : chunk.intensities) EXPECT_EQ(v, 42.0f);
        for (auto r : chunk.returns) EXPECT_EQ(r, 0x21);
        for (auto c : chunk.classes) (c == 0 ? zero_classes : six_classes) += 1;
    }
    EXPECT_EQ(six_classes, 600u);
    EXPECT_EQ(zero_classes, 400u);
}

TEST_F(LodBuild, SourceWithoutIntensityStoresNone) {
    source.positions = testing::random_points(100, 5);
    source.rgb_flag = true;
    source.colours.assign(100, Vec3f{0.5f, 1.0f, 0.0f});
    ASSERT_TRUE(build().ok);
    const CloudLodTree tree = open();
    EXPECT_FALSE(tree.has_intensity);
    EXPECT_EQ(tree.intensity_max, 0.0);
    PointChunk chunk;
    std::string error;
    ASSERT_TRUE(tree.read_node(0, chunk, error));
    EXPECT_TRUE(chunk.intensities.empty());
    ASSERT_FALSE(chunk.colours.empty());
    EXPECT_FLOAT_EQ(chunk.colours[0][0], 128 / 255.0f);
    EXPECT_FLOAT_EQ(chunk.colours[0][1], 1.0f);
}

TEST_F(LodBuild, DecodedPositionsLieWithinHalfAStepOfTheSource) {
    source.positions = testing::random_points(20'000, 9);
    ASSERT_TRUE(build().ok);
    const CloudLodTree tree = open();
    std::set<std::array<long long, 3>> source_cells;
    // Every decoded point of the root must be near some source point: test a sample directly.
    PointChunk chunk;
    std::string error;
    ASSERT_TRUE(tree.read_node(0, chunk, error));
    const double tolerance = tree.root_precision * 1.0001;
    for (std::size_t i = 0; i < std::min<std::size_t>(50, chunk.positions.size()); ++i) {
        double best = 1e300;
        for (const Vec3d& s : source.positions) {
            best = std::min(best, std::max({std::abs(s[0] - chunk.positions[i][0]),
                                            std::abs(s[1] - chunk.positions[i][1]),
                                            std::abs(s[2] - chunk.positions[i][2])}));
        }
        EXPECT_LE(best, tolerance);
    }
}

TEST_F(LodBuild, NonFinitePointsAreDroppedAndCounted) {
    source.positions = testing::random_points(1000, 5);
    source.positions[10] = {std::nan(""), 0, 0};
    source.positions[20] = {0, INFINITY, 0};
    const LodBuildResult result = build();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.source_points, 1000u);
    EXPECT_EQ(result.stored_points + result.dropped_points, 1000u);
    EXPECT_GE(result.dropped_points, 2u);
    check_invariants(open(), 1000);
}

struct OptionCase {
    std::uint64_t budget;
    std::uint32_t depth;
    const char* error;  // empty when accepted
};

class LodBuildOptionsCheck : public LodBuild, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(LodBuildOptionsCheck, RefusesOutOfRangeOptions) {
    source.positions = testing::random_points(10, 5);
    LodBuildOptions options;
    options.memory_budget = GetParam().budget;
    options.max_depth = GetParam().depth;
    const LodBuildResult result = build(options);
    EXPECT_EQ(result.error, GetParam().error);
    EXPECT_EQ(result.ok, std::string(GetParam().error).empty());
    if (!result.ok) {
        EXPECT_FALSE(std::filesystem::exists(cache));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LodBuildOptionsCheck,
    ::testing::Values(OptionCase{1'048'576, 14, ""},
                      OptionCase{1'048'575, 14,
                                 "LOD build memory budget is too small to build an index at all"},
                      OptionCase{1'048'576, 20, ""},
                      OptionCase{1'048'576, 21, "LOD depth limit must be between 1 and 20"},
                      OptionCase{1'048'576, 0, "LOD depth limit must be between 1 and 20"}));

TEST_F(LodBuild, EmptySourceFails) {
    const LodBuildResult result = build();
    EXPECT_EQ(result.error, "point source contains no points");
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(LodBuild, CancelInTheBoundsPassLeavesNothing) {
    source.positions = testing::random_points(200'000, 5);
    const LodBuildResult result = build({}, [](const LodBuildProgress&) { return false; });
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_FALSE(std::filesystem::exists(cache));
}

// A LAS file's first pass reads ranges of it on the build's threads at once. The cache is the one
// a single thread builds; a bad point fails the build with the sentence of the earliest one, as
// one read in order would meet it first; a cancel leaves nothing.
TEST(LodBuildFromLas, RangesReadAtOnceGiveTheFilesAndTheFailuresOfOneReadInOrder) {
    test::TempFolder folder;
    constexpr std::size_t count = 60'000;
    const auto cloud = [&](std::size_t too_far, std::size_t not_finite) {
        test::LasLayout file;
        file.minor = 4;
        file.format = 6;
        // x reaches infinity only where x is huge; y passes the render-safe limit only where it is.
        file.scale[0] = 1e300;
        file.offset[1] = 1e12 - 1e3;
        std::uint64_t state = 88172645463325252ULL;
        for (std::size_t i = 0; i < count; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            test::LasPoint p;
            p.x = 0;
            p.y = static_cast<std::int32_t>(state % 100'000) - 50'000;
            p.z = static_cast<std::int32_t>((state >> 20) % 3'000);
            p.intensity = static_cast<std::uint16_t>(state >> 40);
            if (i == too_far) p.y = 2'000'000;
            if (i == not_finite) p.x = 2'000'000'000;
            file.points.push_back(p);
        }
        return test::las_bytes(file);
    };
    // The index names its source's size and time, so the builds compared read one file.
    const auto build = [&](const std::filesystem::path& file, const std::string& name, std::uint32_t threads,
                           LodBuildCallback progress = {}) {
        PointStreamOpenResult opened = open_las_stream(file, {});
        EXPECT_NE(opened.stream, nullptr) << opened.error;
        LodBuildOptions options;
        options.threads = threads;
        return build_lod_cache(*opened.stream, folder.path() / name, options, progress);
    };
    const std::filesystem::path good = folder.write("good.las", cloud(count, count));
    ASSERT_TRUE(build(good, "one", 1).ok);
    const LodBuildResult four = build(good, "four", 4);
    ASSERT_TRUE(four.ok) << four.error;
    EXPECT_EQ(four.source_points, count);
    for (const char* name : {lod_index_name, lod_pages_name}) {
        EXPECT_TRUE(testing::read_file_bytes(folder.path() / "one" / name) ==
                    testing::read_file_bytes(folder.path() / "four" / name))
            << name;
    }
    const std::string limit = "LAS coordinates exceed the render-safe coordinate limit";
    const std::string finite = "LAS coordinates must be finite";
    // Points 5,000 and 50,000 lie in the first and the last of four ranges.
    const std::filesystem::path early_limit = folder.write("a.las", cloud(5'000, 50'000));
    const std::filesystem::path early_infinity = folder.write("b.las", cloud(50'000, 5'000));
    EXPECT_EQ(build(early_limit, "a", 4).error, limit);
    EXPECT_EQ(build(early_infinity, "b", 4).error, finite);
    EXPECT_EQ(build(early_infinity, "c", 1).error, finite);
    const LodBuildResult cancelled = build(good, "d", 4, [](const LodBuildProgress&) { return false; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "d"));
}

// The first pass hands out every k-th point it reads for a view to show while the cache is built,
// read in order or over ranges at once; the cache files are those of a build without it.
TEST(LodBuildPreview, ThinsTheFirstPassAndLeavesTheCacheFilesAsTheyWere) {
    test::TempFolder folder;
    constexpr std::size_t count = 60'000;
    constexpr std::size_t stride = 60;  // 60,000 points for a preview of 1,000
    test::LasLayout file;
    file.minor = 4;
    file.format = 6;
    std::uint64_t state = 88172645463325252ULL;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        test::LasPoint p;
        p.x = static_cast<std::int32_t>(i);  // names the point's place in the file
        p.y = static_cast<std::int32_t>(state % 100'000) - 50'000;
        p.z = static_cast<std::int32_t>((state >> 20) % 3'000);
        p.intensity = static_cast<std::uint16_t>(state >> 40);
        p.byte16 = static_cast<std::uint8_t>(state >> 32);  // the class
        file.points.push_back(p);
    }
    const std::filesystem::path las = folder.write("cloud.las", test::las_bytes(file));
    PointChunk source;
    {
        PointStreamOpenResult opened = open_las_stream(las, {});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        ASSERT_TRUE(test::read_all(*opened.stream, source));
    }
    for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto build = [&](const std::string& name, const LodPreview& preview) {
            PointStreamOpenResult opened = open_las_stream(las, {});
            LodBuildOptions options;
            options.threads = threads;
            const LodBuildResult built =
                build_lod_cache(*opened.stream, folder.path() / name, options, {}, preview);
            EXPECT_TRUE(built.ok) << built.error;
        };
        std::mutex lock;
        std::vector<PointChunk> pieces;
        const std::string plain = "plain-" + std::to_string(threads);
        const std::string previewed = "previewed-" + std::to_string(threads);
        build(plain, {});
        build(previewed, {1'000,
                          [&](PointChunk piece) {
                              const std::lock_guard held(lock);
                              pieces.push_back(std::move(piece));
                          },
                          {}});
        for (const char* name : {lod_index_name, lod_pages_name}) {
            EXPECT_TRUE(testing::read_file_bytes(folder.path() / plain / name) ==
                        testing::read_file_bytes(folder.path() / previewed / name))
                << name;
        }
        std::vector<std::size_t> taken;
        for (const PointChunk& piece : pieces) {
            ASSERT_EQ(piece.intensities.size(), piece.positions.size());
            ASSERT_EQ(piece.classes.size(), piece.positions.size());
            EXPECT_TRUE(piece.gps_times.empty());
            for (std::size_t j = 0; j < piece.positions.size(); ++j) {
                const auto i = static_cast<std::size_t>(std::lround(piece.positions[j][0] / 0.01));
                ASSERT_LT(i, count);
                EXPECT_EQ(piece.positions[j], source.positions[i]);
                EXPECT_EQ(piece.intensities[j], source.intensities[i]);
                EXPECT_EQ(piece.classes[j], source.classes[i]);
                taken.push_back(i);
            }
        }
        std::sort(taken.begin(), taken.end());
        // In order: points 0, 60, 120, ... Over ranges each range steps from its own first point,
        // so a range's start may shorten one step and add one point.
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ(taken.front(), 0u);
        EXPECT_GE(taken.size(), count / stride);
        EXPECT_LE(taken.size(), count / stride + threads - 1);
        std::size_t short_steps = 0;
        for (std::size_t k = 1; k < taken.size(); ++k) {
            const std::size_t step = taken[k] - taken[k - 1];
            EXPECT_LE(step, stride) << "after point " << taken[k - 1];
            if (step != stride) ++short_steps;
        }
        EXPECT_LE(short_steps, threads - 1);
    }
}

TEST_F(LodBuild, CancelInTheInsertPassRemovesOnlyItsOwnFiles) {
    source.positions = testing::random_points(200'000, 5);
    std::filesystem::create_directories(cache);
    testing::write_text_file(cache / "annotation.txt", "unit=m\n");
    int calls = 0;
    const std::uint64_t total = source.positions.size();
    std::vector<LodBuildProgress> seen;
    const LodBuildResult result = build({}, [&](const LodBuildProgress& p) {
        seen.push_back(p);
        return ++calls < 5;  // four bounds batches, then cancel in the insert pass
    });
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.stored_points, 0u);
    EXPECT_TRUE(std::filesystem::exists(cache / "annotation.txt"));
    EXPECT_FALSE(std::filesystem::exists(cache / "pages.bin"));
    EXPECT_FALSE(std::filesystem::exists(cache / "index.bin"));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].points_done, total);
    EXPECT_EQ(seen[4].points_done, 65'536u);
    EXPECT_EQ(seen[4].points_total, total);
    CloudLodTree tree;
    std::string error;
    EXPECT_FALSE(open_lod_cache(cache, source.file, tree, error));
    EXPECT_EQ(error, "no viewer cache for this file");
}

TEST_F(LodBuild, ReadFailureInTheInsertPassRemovesTheFolderItMade) {
    source.positions = testing::random_points(200'000, 5);
    source.fail_at_chunk = 1;
    const LodBuildResult result = build();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "synthetic read failure");
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(std::filesystem::exists(scratch));
}

// Files this process writes may grow to `bytes` only, while it lives; a write beyond fails
// (EFBIG) instead of raising a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

// A page write the disk refuses fails the build, whether it comes in the middle of the build
// or with the last pages at the end.
TEST_F(LodBuild, PageWriteFailureFailsTheBuildAndLeavesNoCache) {
    source.positions = testing::random_points(200'000, 5);
    ASSERT_TRUE(build().ok);
    const std::uintmax_t whole = std::filesystem::file_size(cache / lod_pages_name);
    std::filesystem::remove_all(cache);
    for (const std::uintmax_t room : {std::uintmax_t{1} << 20, whole - 1}) {
        LodBuildResult result;
        {
            const FileSizeLimit limit(static_cast<rlim_t>(room));
            result = build();
        }
        EXPECT_FALSE(result.ok) << "pages limited to " << room << " of " << whole << " bytes";
        EXPECT_EQ(result.error, "cannot write viewer cache pages");
        EXPECT_FALSE(std::filesystem::exists(cache / lod_pages_name));
        EXPECT_FALSE(std::filesystem::exists(cache / lod_index_name));
    }
}

TEST_F(LodBuild, RebuildOverAnOldCacheReplacesIt) {
    source.positions = testing::random_points(5000, 5);
    ASSERT_TRUE(build().ok);
    source.positions = testing::random_points(7000, 6);
    ASSERT_TRUE(build().ok);
    EXPECT_EQ(open().source_points, 7000u);
}

}  // namespace
}  // namespace zavrin::desktop
