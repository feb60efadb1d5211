/*
 * Loads point clouds whole into memory from sources that generate their points, and from one LAS
 * file written for the test, then checks the resulting document, the error text and how often the
 * source was read. The generated sources derive each position from the point's index, so a test
 * can recompute what any place in the document must hold. Loading goes from the memory check
 * through the chunked reads, or through ranges where the source splits, to the finished document.
 * The later tests feed memory sizes and environment text into the budget calculation; the
 * environment is shared by the whole process, so what is set there is unset again.
 */
#include "cloud_edit/resident_cloud_loading.hpp"
#include "platform/parallel_work.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "synthetic_las.hpp"
#include "viewer_cache/viewer_budgets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zavrin::desktop {
namespace {

// A source that declares a count and attributes and hands out generated points.
class FakeSource final : public PointStreamSource {
public:
    // The default fail_at is the largest 64-bit value, an index no test's count reaches, so a
    // source built without it never fails.
    FakeSource(std::uint64_t count, bool intensity, bool rgb, bool classes, std::uint64_t fail_at = ~0ULL)
        : count_(count), intensity_(intensity), rgb_(rgb), classes_(classes), fail_at_(fail_at) {}
    std::uint64_t point_count() const override { return count_; }
    bool has_intensity() const override { return intensity_; }
    bool has_rgb() const override { return rgb_; }
    bool has_classification() const override { return classes_; }
    // Returns come and go with the classes: with both present, each point costs two further bytes
    // in the budget.
    bool has_returns() const override { return classes_; }
    const std::string& format_name() const override { return name_; }
    const std::filesystem::path& path() const override { return path_; }
    const std::string& error() const override { return error_; }
    bool rewind() override { return true; }
    bool read_chunk(PointChunk& chunk, std::uint64_t max_points) override {
        chunk.clear();
        ++reads;
        // Once everything is delivered n is 0, and the call returns true with an empty chunk.
        // That, not false, marks the end of the stream; false is kept for failures.
        const std::uint64_t n = std::min(max_points, count_ - delivered_);
        for (std::uint64_t i = 0; i < n; ++i, ++delivered_) {
            // The check comes before the point is added, so the chunk may already hold earlier
            // points when the call returns false. The failing index is not stepped over, so
            // another read would stop at the same point.
            if (delivered_ == fail_at_) {
                error_ = "LAS point data is truncated";
                return false;
            }
            chunk.positions.push_back({double(delivered_), 0, 0});
            if (intensity_) chunk.intensities.push_back(1.0f);
            if (rgb_) chunk.colours.push_back({0.5f, 0.5f, 0.5f});
            if (classes_) {
                chunk.classes.push_back(2);
                chunk.returns.push_back(0x11);
            }
        }
        return true;
    }
    // Counts calls, including those that fail or deliver nothing, so 0 proves that the source was
    // never read.
    int reads = 0;

private:
    std::uint64_t count_, delivered_ = 0;
    bool intensity_, rgb_, classes_;
    std::uint64_t fail_at_;
    std::string name_ = "fake", error_;
    std::filesystem::path path_ = "fake.las";
};

TEST(ResidentLoading, BudgetCheckUsesTheBytesPerPointBeforeReading) {
    FakeSource forty(1'000'000, true, true, false);
    // 24 bytes for three doubles, 4 for a float intensity and 12 for three float colour channels
    // make 40.
    EXPECT_EQ(resident_bytes_per_point(forty), 40u);
    EXPECT_TRUE(fits_resident_budget(forty, 40'000'000));
    // A million points at 40 bytes need exactly 40,000,000, so this budget is one byte short. The
    // limit itself still fits, as the load further down shows.
    const CloudLoadResult refused = load_resident_cloud(forty, 39'999'999);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "cloud exceeds the resident memory budget");
    EXPECT_EQ(forty.reads, 0);
    // The refused load took no points, so the same source can still deliver all of them here.
    const CloudLoadResult loaded = load_resident_cloud(forty, 40'000'000);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.document.positions.size(), 1'000'000u);
    EXPECT_EQ(loaded.document.bounds_max[0], 999'999.0);
    EXPECT_EQ(resident_bytes_per_point(FakeSource(1, false, false, false)), 24u);
    // The 40 bytes from above plus one for the class and one for the return byte.
    EXPECT_EQ(resident_bytes_per_point(FakeSource(1, true, true, true)), 42u);
}

// A LAS cloud read whole is held as the file's integers (12 bytes a point, not 24 for doubles,
// and 2 for an intensity, not 4) and reads back as its reader gave it.
TEST(ResidentLoading, ALasCloudIsHeldAsTheIntegersOfItsGrid) {
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "resident_grid.las";
    ASSERT_TRUE(testing::write_synthetic_las(file, 20'000, 5, false));
    PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    // The largest possible budget keeps the memory check out of the way, so only the storage form
    // is under test.
    const CloudLoadResult loaded = load_resident_cloud(*opened.stream, ~0ULL);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    const PositionColumn& held = loaded.document.positions;
    EXPECT_EQ(held.bytes_per_point(), 12u);
    EXPECT_EQ(loaded.document.intensities.bytes_per_point(), 2u);
    // Loading has used up the stream; without the rewind the comparison would have no points to
    // read.
    ASSERT_TRUE(opened.stream->rewind());
    PointChunk chunk;
    std::size_t at = 0, differing = 0;
    for (;;) {
        chunk.clear();
        ASSERT_TRUE(opened.stream->read_chunk(chunk, 4096));
        if (chunk.positions.empty()) break;
        // The size test runs first, so held is never indexed past its end. A point the file has
        // beyond that counts as differing and leaves `at` where it is.
        for (const Vec3d& p : chunk.positions) differing += at < held.size() && held[at++] == p ? 0 : 1;
    }
    // Catches the opposite case, a document with more points than the file, which the loop alone
    // would not count as a difference.
    EXPECT_EQ(at, held.size());
    EXPECT_EQ(differing, 0u);
    std::filesystem::remove(file);
}

TEST(ResidentLoading, EmptyAndFailingSources) {
    FakeSource empty(0, false, false, false);
    // No points need no bytes, so even a budget of 1 does not refuse this cloud for its size; the
    // error has to name the emptiness.
    EXPECT_EQ(load_resident_cloud(empty, 1).error, "cloud contains no points");
    // Points 0 to 69,999 are delivered before the failure, so the loader has partial data that it
    // must not hand back.
    FakeSource failing(100'000, true, false, true, 70'000);
    const CloudLoadResult result = load_resident_cloud(failing, ~0ULL);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "LAS point data is truncated");
    EXPECT_TRUE(result.document.positions.empty());
}

// Points [first, first + count) of a cloud whose point i lies at (i, 2i, 0.25) with intensity
// i % 7, plus `fraction`; it splits into ranges as a fixed-length binary file does.
class RangedSource final : public PointStreamSource {
public:
    RangedSource(std::uint64_t first, std::uint64_t count, float fraction, std::uint64_t fail_at)
        : first_(first), count_(count), fraction_(fraction), fail_at_(fail_at) {}
    std::uint64_t point_count() const override { return count_; }
    bool has_intensity() const override { return true; }
    bool has_rgb() const override { return false; }
    const std::string& format_name() const override { return name_; }
    const std::filesystem::path& path() const override { return path_; }
    const std::string& error() const override { return error_; }
    // Starts again at first_, not at point 0 of the whole cloud, so a range rewinds to its own
    // beginning.
    bool rewind() override {
        delivered_ = 0;
        return true;
    }
    bool read_chunk(PointChunk& chunk, std::uint64_t max_points) override {
        chunk.clear();
        ++reads;
        const std::uint64_t n = std::min(max_points, count_ - delivered_);
        for (std::uint64_t i = 0; i < n; ++i, ++delivered_) {
            // The index counts from the start of the whole cloud, so values and the failing point
            // do not depend on how the cloud was split. Of two halves of 2,500,000 points, only
            // the second meets index 1,900,000, after 650,000 points of its own.
            const std::uint64_t index = first_ + delivered_;
            if (index == fail_at_) {
                error_ = "PLY binary data is truncated";
                return false;
            }
            chunk.positions.push_back({double(index), 2.0 * double(index), 0.25});
            // With a fraction of 0 the intensities are the whole numbers 0 to 6; with 0.5 none of
            // them is whole.
            chunk.intensities.push_back(static_cast<float>(index % 7) + fraction_);
        }
        return true;
    }
    std::vector<std::unique_ptr<PointStreamSource>> split(std::size_t parts) const override {
        std::vector<std::unique_ptr<PointStreamSource>> ranges;
        for (std::size_t k = 0; k < parts; ++k) {
            // Each range ends where the next begins, so rounding leaves no gap or overlap: 10
            // points in 3 parts give [0, 3), [3, 6) and [6, 10). The bounds are relative to this
            // source, hence first_ is added below.
            const std::uint64_t begin = count_ * k / parts, end = count_ * (k + 1) / parts;
            ranges.push_back(
                std::make_unique<RangedSource>(first_ + begin, end - begin, fraction_, fail_at_));
            ++splits;
        }
        return ranges;
    }
    // Counts the ranges handed out, not the calls to split. It is mutable because split is const.
    mutable int splits = 0;
    int reads = 0;  // of this source itself, not of the ranges split from it

private:
    std::uint64_t first_, count_, delivered_ = 0;
    float fraction_;
    std::uint64_t fail_at_;
    std::string name_ = "ranged", error_;
    std::filesystem::path path_ = "ranged.ply";
};

// A cloud of millions of points that splits is read in ranges side by side into one document,
// the very one a read front to back gives; values the compact columns cannot hold, and a failed
// read, are read front to back and worded as such a read words them.
TEST(ResidentLoading, ASplittingSourceIsReadInRangesSideBySide) {
    constexpr std::uint64_t count = 2'500'000;
    struct Case {
        const char* name;
        float fraction;
        std::uint64_t fail_at;
        bool side_by_side;  // read in ranges, where pieces of a loop may run at once
    };
    // With a width of 1, every case is expected to be read front to back.
    const bool parallel = platform::parallel_width() >= 2;
    for (const Case& c : {Case{"whole_intensities", 0.0f, ~0ULL, parallel},
                          Case{"fractional_intensities", 0.5f, ~0ULL, false},
                          Case{"failing_range", 0.0f, 1'900'000, false}}) {
        SCOPED_TRACE(c.name);
        RangedSource source(0, count, c.fraction, c.fail_at);
        const CloudLoadResult loaded = load_resident_cloud(source, ~0ULL);
        // This holds for the fractional and failing cases too: the ranges are tried first and
        // given up only afterwards.
        if (parallel) {
            EXPECT_GT(source.splits, 0);
        }
        // Read in ranges, the document never needs the source read front to back; a read that
        // gives the ranges up reads it so, and says it read no range.
        EXPECT_EQ(loaded.ranges_read_side_by_side, c.side_by_side ? std::size_t(source.splits) : 0u);
        EXPECT_EQ(source.reads == 0, c.side_by_side) << source.reads << " reads front to back";
        if (c.fail_at != ~0ULL) {
            EXPECT_FALSE(loaded.ok);
            EXPECT_EQ(loaded.error, "PLY binary data is truncated");
            // A failed load has no points to compare.
            continue;
        }
        ASSERT_TRUE(loaded.ok) << loaded.error;
        const CloudDocument& doc = loaded.document;
        ASSERT_EQ(doc.positions.size(), count);
        ASSERT_EQ(doc.intensities.size(), count);
        EXPECT_EQ(doc.intensities.whole_numbers(), c.fraction == 0.0f);
        // Differences are summed and checked once, so a broken load reports one number instead of
        // up to 2.5 million failures.
        std::uint64_t differing = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const bool same = doc.positions[i] == Vec3d{double(i), 2.0 * double(i), 0.25} &&
                              doc.intensities[i] == static_cast<float>(i % 7) + c.fraction;
            differing += same ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(doc.bounds_max[1], 2.0 * double(count - 1));
        // The remainder of a division by 7 is at most 6, so the largest intensity is 6 or 6.5.
        EXPECT_EQ(doc.facts.largest_intensity, 6.0f + c.fraction);
        EXPECT_TRUE(doc.facts.intensities_vary);
    }
}

constexpr std::uint64_t mib = 1'048'576;

TEST(ViewerBudgets, SplitTypicalSmallLargeAndUnknownMemory) {
    ViewerBudgetOverrides cache_only;
    cache_only.cache_bytes = 2048 * mib;
    // The first number is the total memory and the second what is free, as the summary text below
    // shows.
    const ViewerBudgets a = viewer_budget_summary({32'768 * mib, 16'384 * mib}, cache_only);
    // This equals 35% of the 17,179,869,184 free bytes, rounded down.
    EXPECT_EQ(a.resident_bytes, 6'012'954'214u);
    EXPECT_EQ(a.cache_bytes, 2'147'483'648u);
    EXPECT_EQ(a.index_build_bytes, 2'147'483'648u);
    EXPECT_EQ(a.gpu_points, 8'000'000u);
    EXPECT_EQ(a.summary,
              "RAM 16384 MiB free of 32768 MiB; GPU size unreported, assumed budget; override: cache");

    const ViewerBudgets small = viewer_budget_summary({80 * mib, 80 * mib}, {});
    // Together with the 32 MiB for the cache this takes up the 80 MiB that are free.
    EXPECT_EQ(small.resident_bytes, 48 * mib);
    EXPECT_EQ(small.cache_bytes, 32 * mib);

    const ViewerBudgets large = viewer_budget_summary({64 * 1024 * mib, 64 * 1024 * mib}, {});
    // 35% of the free memory would be about 22,937 MiB here; the expected budget stops at 8192.
    EXPECT_EQ(large.resident_bytes, 8192 * mib);
    EXPECT_EQ(large.cache_bytes, 4096 * mib);
    EXPECT_EQ(large.index_build_bytes, 2048 * mib);

    // A memory reading of zero still has to give budgets above zero, so that a viewer can work
    // with them.
    const ViewerBudgets failed = viewer_budget_summary({0, 0}, {});
    EXPECT_EQ(failed.resident_bytes, 64 * mib);
    EXPECT_EQ(failed.cache_bytes, 32 * mib);
    EXPECT_EQ(failed.index_build_bytes, 128 * mib);
    EXPECT_EQ(failed.summary, "RAM 0 MiB free of 0 MiB; GPU size unreported, assumed budget");
}

TEST(ViewerBudgets, EnvironmentValues) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Blanks and line ends around the number are accepted, but not inside it. Signs, units, zero
    // and empty text give no value, and neither does a number above 18,446,744,073,709,551,615,
    // the 64-bit maximum.
    const Case cases[] = {{" 512 ", 512},          {"\t512\r\n", 512},
                          {"512MB", std::nullopt}, {"+512", std::nullopt},
                          {"0", std::nullopt},     {"", std::nullopt},
                          {"-1", std::nullopt},    {"99999999999999999999", std::nullopt},
                          {"5 12", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parse_budget_variable(c.text), c.value) << '"' << c.text << '"';

    // The value is in MiB: 512 times 1,048,576 gives the 536,870,912 bytes expected below. The
    // last argument replaces a value that is already set.
    setenv("ZAVRIN_VIEWER_RAM_BUDGET_MB", " 512 ", 1);
    setenv("ZAVRIN_VIEWER_GPU_POINTS", "1000", 1);
    setenv("ZAVRIN_VIEWER_INDEX_BUDGET_MB", "18446744073709551615", 1);  // overflows as bytes: ignored
    // A value inherited from the shell running the tests would otherwise show up as a cache
    // override.
    unsetenv("ZAVRIN_VIEWER_CACHE_BUDGET_MB");
    const ViewerBudgetOverrides overrides = viewer_budget_overrides();
    EXPECT_EQ(overrides.ram_bytes, 536'870'912u);
    EXPECT_EQ(overrides.gpu_points, 1000u);
    EXPECT_FALSE(overrides.index_bytes.has_value());
    EXPECT_FALSE(overrides.cache_bytes.has_value());
    // With no memory reported the resident budget would be 64 MiB, so the 512 MiB can only come
    // from the override.
    const ViewerBudgets budgets = viewer_budget_summary({0, 0}, overrides);
    EXPECT_EQ(budgets.resident_bytes, 536'870'912u);
    // The ignored index value must not be listed, only the overrides that took effect.
    EXPECT_TRUE(budgets.summary.ends_with("; override: resident gpu-points"));
    unsetenv("ZAVRIN_VIEWER_RAM_BUDGET_MB");
    unsetenv("ZAVRIN_VIEWER_GPU_POINTS");
    unsetenv("ZAVRIN_VIEWER_INDEX_BUDGET_MB");
}

// The figures differ from machine to machine, so only their relation can be checked.
TEST(ViewerBudgets, SystemMemoryIsReported) {
    const SystemMemoryStatus memory = system_memory_status();
    EXPECT_GT(memory.total_physical_bytes, 0u);
    EXPECT_LE(memory.available_physical_bytes, memory.total_physical_bytes);
}

}  // namespace
}  // namespace zavrin::desktop
