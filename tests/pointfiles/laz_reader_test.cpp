/*
 * Checks the LAZ stream reader end to end on files generated in temporary folders. Most tests
 * build a point layout, write it through LASzip, open the result and read it in chunks; several
 * also read a plain LAS file of the same points and take that as the expected result. Reads run
 * inside TBB arenas of different sizes, since neither the points nor their order may depend on the
 * thread count or the request size. A successful read that returns no points marks the end of a
 * stream, while a false return leaves its reason in error(). The remaining tests cover header
 * details, memory and size limits, damaged files and refusals.
 */
#include "pointfiles/laz_reader.hpp"
#include "pointfiles/las_reader.hpp"
#include "pointfiles/laz_layout.hpp"

#include "laz_test_writer.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <fstream>

namespace zavrin::desktop {
namespace {

using test::LasLayout;
using test::LasPoint;
using test::TempFolder;

// Each field follows from the index alone, so a LAZ file and its LAS twin can be built from one
// layout. The fields repeat with different periods, which makes points that are swapped or shifted
// show up.
LasLayout varied_points(std::uint8_t minor, std::uint8_t format, std::size_t count) {
    LasLayout file;
    file.minor = minor;
    file.format = format;
    file.offset[0] = 500000.0;
    for (std::size_t i = 0; i < count; ++i) {
        LasPoint p;
        // X stays between 0 and 99,999: point 14,286 gives 100,002 and wraps to 2. The test of the
        // render-safe limit relies on this ceiling.
        p.x = static_cast<std::int32_t>(i * 7 % 100000);
        p.y = static_cast<std::int32_t>(i * 13 % 50000) - 25000;
        p.z = static_cast<std::int32_t>(i % 977);
        p.intensity = static_cast<std::uint16_t>(i * 31);
        // Formats from 6 on use four bits each for return number and number of returns, so 0x21 is
        // return 1 of 2 and 0x22 return 2 of 2. Older formats use three bits each, where 0x11 is
        // also return 1 of 2.
        p.byte14 = format >= 6 ? static_cast<std::uint8_t>(0x21 + (i % 2)) : 0x11;
        // The meaning of bytes 15 and 16 depends on the format: before format 6 they are class and
        // scan angle, from 6 on flags and class. Both value ranges are valid either way.
        p.byte15 = static_cast<std::uint8_t>(i % 20);
        p.byte16 = static_cast<std::uint8_t>(i % 64);
        // Times start at 1000 and rise with every point, so they are not all zero and a time
        // identifies its point.
        p.gps_time = 1000.0 + static_cast<double>(i) * 1e-4;
        p.rgb[0] = static_cast<std::uint16_t>(i * 3);
        p.rgb[1] = static_cast<std::uint16_t>(i * 5);
        p.rgb[2] = static_cast<std::uint16_t>(i * 11);
        file.points.push_back(p);
    }
    return file;
}

void expect_same_points(const PointChunk& a, const PointChunk& b) {
    // Stops here on a different count, before whole vectors are compared. The values must match
    // exactly, without a tolerance, and a field absent from one chunk must be absent from the
    // other.
    ASSERT_EQ(a.positions.size(), b.positions.size());
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.intensities, b.intensities);
    EXPECT_EQ(a.colours, b.colours);
    EXPECT_EQ(a.classes, b.classes);
    EXPECT_EQ(a.returns, b.returns);
    EXPECT_EQ(a.gps_times, b.gps_times);
}

// Writes the points as a LAZ file and as its plain LAS twin, and reads the twin: what every
// reading of the LAZ file must give.
void write_twins(const TempFolder& folder, const std::string& stem, const LasLayout& file,
                 const test::LazWriteOptions& options, std::filesystem::path& laz, PointChunk& expected) {
    // The path and the expected points are handed back through references, because a function
    // using ASSERT macros must return void.
    laz = folder.path() / (stem + ".laz");
    ASSERT_TRUE(test::write_laszip_file(laz, file, options));
    auto las = open_las_stream(folder.write(stem + ".las", test::las_bytes(file)), {});
    ASSERT_NE(las.stream, nullptr) << las.error;
    ASSERT_TRUE(test::read_all(*las.stream, expected));
}

PointChunk read_in_arena(const std::filesystem::path& path, int threads, std::uint64_t chunk_points) {
    PointChunk all;
    // The arena caps how many threads can work on the stream, which is opened, read and closed
    // inside it.
    tbb::task_arena arena(threads);
    arena.execute([&] {
        auto opened = open_laz_stream(path, {});
        // A failed ASSERT leaves only the lambda. The function then returns what was read so far,
        // and the caller's comparison fails too.
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        ASSERT_TRUE(test::read_all(*opened.stream, all, chunk_points)) << opened.stream->error();
    });
    return all;
}

TEST(LazReader, ChunkedLaz14MatchesItsLasTwinOnAnyThreadCount) {
    TempFolder folder;
    // 230,000 points in chunks of 50,000 leave a last chunk of 30,000, so a short chunk is decoded
    // as well.
    const LasLayout file = varied_points(4, 7, 230'000);
    std::filesystem::path laz;
    PointChunk expected;
    ASSERT_NO_FATAL_FAILURE(
        write_twins(folder, "twin", file, {true, 50'000, "PROJCS[\"T\"]", false}, laz, expected));
    expect_same_points(read_in_arena(laz, 1, 65'536), expected);
    expect_same_points(read_in_arena(laz, 4, 65'536), expected);
    // 7,777 does not divide 50,000, so some requests start in one compressed chunk and end in the
    // next.
    expect_same_points(read_in_arena(laz, 3, 7'777), expected);

    auto opened = open_laz_stream(laz, {});
    ASSERT_NE(opened.stream, nullptr);
    // The colours in this file go beyond 255, which is why the name says 16-bit.
    EXPECT_EQ(opened.stream->format_name(), "LAZ 1.4 point format 7 (LASzip), 16-bit colour");
    EXPECT_EQ(opened.stream->crs_wkt(), "PROJCS[\"T\"]");
    EXPECT_TRUE(opened.stream->has_gps_time());
    EXPECT_EQ(opened.stream->coordinate_offset(), (Vec3d{500000.0, 0.0, 0.0}));
}

// The parallel decoder splits work at the chunk size the layout check reads from the file.
TEST(LazReader, LayoutReportsTheFixedChunkSize) {
    // chunk_points is the expected answer: the size asked for, the writer's default of 50,000, or
    // 0 for a file that is not compressed.
    struct Case {
        const char* name;
        test::LazWriteOptions options;
        std::uint32_t chunk_points;
    };
    const Case cases[] = {
        {"chunked.laz", {true, 7'000, "", false}, 7'000},
        {"default.laz", {}, 50'000},
        {"plain.las", {false, 0, "", false}, 0},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const auto path = folder.path() / c.name;
        // With 20,000 points the default file is smaller than one chunk, yet 50,000 is expected:
        // the layout gives the declared chunk size, not the number of points in a chunk.
        ASSERT_TRUE(test::write_laszip_file(path, varied_points(4, 7, 20'000), c.options)) << c.name;
        std::ifstream stream(path, std::ios::binary);
        const LazLayout layout = check_laz_layout(stream, std::filesystem::file_size(path));
        EXPECT_EQ(layout.problem, "") << c.name;
        EXPECT_EQ(layout.chunk_points, c.chunk_points) << c.name;
    }
}

TEST(LazReader, LegacyFormatMatchesItsLasTwin) {
    TempFolder folder;
    // Format 1 has times but no colour, so the comparison also covers a field that is absent.
    const LasLayout file = varied_points(2, 1, 5'000);
    std::filesystem::path laz;
    PointChunk expected;
    ASSERT_NO_FATAL_FAILURE(write_twins(folder, "legacy", file, {}, laz, expected));
    expect_same_points(read_in_arena(laz, 2, 1'000), expected);
}

TEST(LazReader, UncompressedFileThroughLaszipIsNamedLas) {
    TempFolder folder;
    const auto path = folder.path() / "plain.las";
    ASSERT_TRUE(test::write_laszip_file(path, varied_points(2, 0, 10), {false, 0, "", false}));
    auto opened = open_laz_stream(path, {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    // The name follows the file's compression, not the reader used: uncompressed data opened
    // through the LAZ reader is still called LAS.
    EXPECT_EQ(opened.stream->format_name(), "LAS 1.2 point format 0 (LASzip)");
    EXPECT_EQ(opened.stream->point_count(), 10u);
}

TEST(LazReader, ExtendedCountWithLegacyZero) {
    TempFolder folder;
    LasLayout file = varied_points(4, 6, 10);
    // LAS 1.4 has a 64-bit point count beside the old 32-bit one. With the old one at zero, the
    // ten points can only come from the 64-bit field.
    file.legacy_count = 0;
    const auto path = folder.path() / "ten.laz";
    ASSERT_TRUE(test::write_laszip_file(path, file, {}));
    auto opened = open_laz_stream(path, {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), 10u);
}

TEST(LazReader, ZeroGpsTimesAndColourDepth) {
    TempFolder folder;
    LasLayout file = varied_points(4, 7, 100);
    // Times that are all zero count as no times at all, so the stream must deny having them and
    // leave gps_times empty.
    for (LasPoint& p : file.points) {
        p.gps_time = 0.0;
        // No colour exceeds 255, so the values are taken as 8-bit and divided by 255, giving about
        // 0.98. Dividing by 65,535 would give about 0.004, almost black.
        p.rgb[0] = p.rgb[1] = p.rgb[2] = 250;
    }
    const auto path = folder.path() / "z.laz";
    ASSERT_TRUE(test::write_laszip_file(path, file, {}));
    auto opened = open_laz_stream(path, {});
    ASSERT_NE(opened.stream, nullptr);
    EXPECT_FALSE(opened.stream->has_gps_time());
    EXPECT_EQ(opened.stream->format_name(), "LAZ 1.4 point format 7 (LASzip), 8-bit colour");
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all));
    EXPECT_TRUE(all.gps_times.empty());
    EXPECT_FLOAT_EQ(all.colours[5][0], 250.0f / 255.0f);
}

TEST(LazReader, ProjectionRecordWithoutDataIsPassedOver) {
    TempFolder folder;
    const auto path = folder.path() / "w.laz";
    ASSERT_TRUE(test::write_laszip_file(path, varied_points(2, 0, 3), {true, 0, "GEOGCS[\"W\"]", true}));
    auto opened = open_laz_stream(path, {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->crs_wkt(), "GEOGCS[\"W\"]");
}

TEST(LazReader, CoordinateSystemInExtendedRecordMatchesItsLasTwin) {
    TempFolder folder;
    const LasLayout file = varied_points(4, 6, 2'000);
    const auto written = folder.path() / "written.laz";
    ASSERT_TRUE(test::write_laszip_file(written, file, {true, 500, "", false}));
    std::ifstream in(written, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string laz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unrelated record comes first, so the reader has to step over it to find the projection.
    // The text is stored with a closing zero byte, which must not appear in crs_wkt().
    const std::string records = test::las_evlr("pylastest", 42, "Test") +
                                test::las_evlr("LASF_Projection", 2112, std::string("GEOGCS[\"E\"]") + '\0');
    // Copied before the records are appended, for the case at the end of this test.
    std::string beyond = laz;
    test::append_las_evlrs(laz, records, 2);
    std::string las = test::las_bytes(file);
    test::append_las_evlrs(las, records, 2);
    auto from_laz = open_laz_stream(folder.write("e.laz", laz), {});
    auto from_las = open_las_stream(folder.write("e.las", las), {});
    ASSERT_NE(from_laz.stream, nullptr) << from_laz.error;
    ASSERT_NE(from_las.stream, nullptr) << from_las.error;
    EXPECT_EQ(from_laz.stream->crs_wkt(), "GEOGCS[\"E\"]");
    EXPECT_EQ(from_las.stream->crs_wkt(), from_laz.stream->crs_wkt());
    PointChunk expected;
    ASSERT_TRUE(test::read_all(*from_las.stream, expected));
    // Data after the compressed points must not disturb their decoding.
    expect_same_points(read_in_arena(folder.path() / "e.laz", 2, 700), expected);

    // Records said to start beyond the end of the file are not read.
    test::append_las_evlrs(beyond, "", 2, beyond.size() + 100);
    auto past_end = open_laz_stream(folder.write("b.laz", beyond), {});
    // The file still has to open; only the coordinate system is lost, and it is reported as an
    // empty string.
    ASSERT_NE(past_end.stream, nullptr) << past_end.error;
    EXPECT_EQ(past_end.stream->crs_wkt(), "");
}

TEST(LazReader, TruncatedFileFailsAChunkAndRewindRecovers) {
    TempFolder folder;
    const auto path = folder.path() / "full.laz";
    // Twelve chunks of 10,000 points, so that even the shortest cut should leave the first chunk
    // whole for the read after the rewind.
    ASSERT_TRUE(test::write_laszip_file(path, varied_points(4, 6, 120'000), {true, 10'000, "", false}));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (double fraction : {0.2, 0.5, 0.9}) {
        const auto cut =
            folder.write("cut.laz", bytes.substr(0, static_cast<std::size_t>(bytes.size() * fraction)));
        auto opened = open_laz_stream(cut, {});
        // A cut may already be refused on opening, which is accepted as long as a reason is given.
        // A file that does open must fail later, while it is read.
        if (opened.stream == nullptr) {
            EXPECT_FALSE(opened.error.empty());
            continue;
        }
        PointChunk all;
        bool ok = true;
        tbb::task_arena(2).execute([&] { ok = test::read_all(*opened.stream, all); });
        EXPECT_FALSE(ok) << fraction;
        EXPECT_FALSE(opened.stream->error().empty());
        // Rewinding has to clear the failure: the stream must deliver points again from the start,
        // though the rest of the file is still missing.
        ASSERT_TRUE(opened.stream->rewind());
        PointChunk first;
        ASSERT_TRUE(opened.stream->read_chunk(first, 5));
        EXPECT_EQ(first.positions.size(), 5u);
    }
}

// Decoders keep working on later blocks between reads: the stream must carry on in order when the
// reads move to another arena (or none) after the first one is gone, restart cleanly on rewind and
// close while blocks are still being decoded.
TEST(LazReader, DecodersAheadOfTheReaderKeepOrderAcrossArenasRewindAndClose) {
    TempFolder folder;
    const LasLayout file = varied_points(4, 6, 95'000);
    std::filesystem::path laz;
    PointChunk expected;
    ASSERT_NO_FATAL_FAILURE(write_twins(folder, "ahead", file, {true, 5'000, "", false}, laz, expected));
    // Each case sets the size of the first arena, how many reads happen in it, and the size of the
    // arena used after the rewind.
    struct Case {
        int first_threads;
        int chunks_in_first_arena;
        int threads_after_rewind;
    };
    for (const Case& c : {Case{2, 1, 4}, Case{4, 3, 2}, Case{3, 9, 1}, Case{1, 2, 3}}) {
        SCOPED_TRACE(c.first_threads);
        auto opened = open_laz_stream(laz, {});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        std::vector<Vec3d> positions;
        PointChunk chunk;
        // The arena is a temporary and is gone after this statement, while the stream lives on.
        // Reads of 3,333 points stop inside a block of 5,000: nine of them end at 29,997, three
        // points before the sixth block is used up.
        tbb::task_arena(c.first_threads).execute([&] {
            for (int i = 0; i < c.chunks_in_first_arena; ++i) {
                ASSERT_TRUE(opened.stream->read_chunk(chunk, 3'333));
                positions.insert(positions.end(), chunk.positions.begin(), chunk.positions.end());
            }
        });
        PointChunk rest;
        // Read outside an explicit arena, continuing where the first arena stopped. A block lost
        // or repeated at the handover would shift every later position.
        ASSERT_TRUE(test::read_all(*opened.stream, rest, 7'777)) << opened.stream->error();
        positions.insert(positions.end(), rest.positions.begin(), rest.positions.end());
        EXPECT_EQ(positions, expected.positions);

        ASSERT_TRUE(opened.stream->rewind());
        tbb::task_arena(c.threads_after_rewind).execute([&] {
            // 12,000 points take two blocks and part of a third. The stream is then closed at the
            // end of the loop pass, with most of the 19 blocks unread.
            ASSERT_TRUE(opened.stream->read_chunk(chunk, 12'000));
        });
        EXPECT_TRUE(std::equal(chunk.positions.begin(), chunk.positions.end(), expected.positions.begin()));
        // Times rise from point to point, so an equal first time shows that the rewind went back
        // to point 0.
        EXPECT_EQ(chunk.gps_times.front(), expected.gps_times.front());
    }
}

// Blocks decoded ahead of the reader are held in memory nobody else counts: whatever the thread
// count, they stay within the caller's limit, and a limit too small for two blocks leaves one
// decoder that holds none. The points do not depend on the limit.
TEST(LazReader, DecodedBlocksHeldStayWithinTheLimit) {
    TempFolder folder;
    const LasLayout file = varied_points(4, 7, 60'000);
    std::filesystem::path laz;
    PointChunk expected;
    ASSERT_NO_FATAL_FAILURE(write_twins(folder, "held", file, {true, 5'000, "", false}, laz, expected));
    // Format 7 with times: 50 bytes a decoded point, 250,000 a block.
    constexpr std::uint64_t block = 5'000 * 50;
    struct Case {
        std::uint64_t limit;
        int threads;
        bool holds_blocks;
    };
    // Two blocks, 500,000 bytes, is the smallest limit that allows holding any; one byte less must
    // hold none, and so must a limit of zero. The last case has ample room but a single thread, so
    // nothing is decoded ahead.
    const Case cases[] = {
        {PointStreamLimits{}.max_decoded_bytes, 4, true},
        {3 * block, 8, true},
        {2 * block, 2, true},
        {2 * block - 1, 4, false},
        {0, 3, false},
        {PointStreamLimits{}.max_decoded_bytes, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << " bytes, " << c.threads << " threads");
        PointStreamLimits limits;
        limits.max_decoded_bytes = c.limit;
        auto opened = open_laz_stream(laz, limits);
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        std::uint64_t most_held = 0;
        std::vector<Vec3d> positions;
        std::vector<double> times;
        tbb::task_arena(c.threads).execute([&] {
            PointChunk chunk;
            for (;;) {
                ASSERT_TRUE(opened.stream->read_chunk(chunk, 7'777)) << opened.stream->error();
                // Sampled after each successful read, including the one that finds the end, so the
                // maximum is that of the samples between reads.
                most_held = std::max(most_held, laz_decoded_bytes_held(*opened.stream));
                if (chunk.positions.empty()) break;
                positions.insert(positions.end(), chunk.positions.begin(), chunk.positions.end());
                times.insert(times.end(), chunk.gps_times.begin(), chunk.gps_times.end());
            }
        });
        EXPECT_LE(most_held, c.limit);
        // Checks both directions: decoding ahead must really happen where the limit and the
        // threads allow it, and must not happen elsewhere.
        EXPECT_EQ(most_held > 0, c.holds_blocks);
        EXPECT_EQ(positions, expected.positions);
        EXPECT_EQ(times, expected.gps_times);
    }
}

// With a scale this coarse a record can reach past the render-safe limit, so each point is checked:
// the limit itself is allowed, one unit beyond fails the chunk holding it, on one decoder or several.
TEST(LazReader, CoordinatesBeyondTheRenderSafeLimitFailTheirChunk) {
    struct Case {
        bool one_beyond;
        int threads;
    };
    for (const Case& c : {Case{false, 1}, Case{false, 3}, Case{true, 1}, Case{true, 3}}) {
        SCOPED_TRACE(testing::Message() << c.one_beyond << " " << c.threads);
        TempFolder folder;
        LasLayout file = varied_points(4, 6, 20'000);
        file.scale[0] = 1.0;
        // With a scale of 1 and this offset, a record value of 100,000 lands exactly on 1e12. The
        // generated values end at 99,999, so all other points stay below the limit.
        file.offset[0] = 1e12 - 100'000.0;
        file.points[12'345].x = 100'000;
        // This gives 1e12 + 1. Point 13,000 lies in the same block of 5,000 as point 12,345, which
        // is on the limit and allowed.
        if (c.one_beyond) file.points[13'000].x = 100'001;
        const auto path = folder.path() / "far.laz";
        ASSERT_TRUE(test::write_laszip_file(path, file, {true, 5'000, "", false}));
        auto opened = open_laz_stream(path, {});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        PointChunk all;
        bool ok = false;
        tbb::task_arena(c.threads).execute([&] { ok = test::read_all(*opened.stream, all, 7'777); });
        if (c.one_beyond) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(opened.stream->error(), "LAZ coordinates exceed the render-safe coordinate limit");
            // The first read covers points 0 to 7,776 and succeeds. The second would run to 15,553
            // and contains point 13,000, so it fails as a whole and adds nothing, on any number of
            // threads.
            EXPECT_EQ(all.positions.size(), 7'777u);
        } else {
            EXPECT_TRUE(ok) << opened.stream->error();
            ASSERT_EQ(all.positions.size(), 20'000u);
            // Whole numbers of this size are exact in a double, so no tolerance is needed.
            EXPECT_EQ(all.positions[12'345][0], 1e12);
        }
    }
}

TEST(LazReader, ZeroPointRequestIsRefused) {
    TempFolder folder;
    const auto path = folder.path() / "q.laz";
    ASSERT_TRUE(test::write_laszip_file(path, varied_points(2, 0, 3), {}));
    auto opened = open_laz_stream(path, {});
    ASSERT_NE(opened.stream, nullptr);
    PointChunk chunk;
    // An empty chunk with a true result means the end of the stream, so a request for zero points
    // has to be an error to be told apart from it.
    EXPECT_FALSE(opened.stream->read_chunk(chunk, 0));
    EXPECT_EQ(opened.stream->error(), "LAZ chunk request must allow at least one point");
}

TEST(LazReader, OpeningRefusals) {
    TempFolder folder;
    EXPECT_EQ(open_laz_stream(folder.path() / "missing.laz", {}).error, "cannot determine LAZ file size");
    const auto garbage = folder.write("g.laz", std::string(500, 'g'));
    auto opened = open_laz_stream(garbage, {});
    EXPECT_EQ(opened.stream, nullptr);
    // Only the presence of a message is checked here, not its wording.
    EXPECT_FALSE(opened.error.empty());
    const auto path = folder.path() / "p.laz";
    ASSERT_TRUE(test::write_laszip_file(path, varied_points(2, 0, 3), {}));
    PointStreamLimits limits;
    // One less than the three points in the file.
    limits.max_points = 2;
    EXPECT_EQ(open_laz_stream(path, limits).error, "LAZ file exceeds the configured point limit");
    // Resets the point limit, so that the next refusal can only come from the byte limit.
    limits = {};
    limits.max_bytes = 10;
    EXPECT_EQ(open_laz_stream(path, limits).error, "LAZ file exceeds configured byte limit");
}

}  // namespace
}  // namespace zavrin::desktop
