#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "writer_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

using test::SampleMap;

// LASzip's writer puts 50,000 points in a chunk.
constexpr std::size_t chunk_points = 50'000;

struct ChunkedMap {
    SampleMap map;
    std::vector<ExtraAttribute> extras;
    std::vector<std::uint16_t> source_ids;
};

ChunkedMap chunked_map(std::size_t count, bool with_extras) {
    ChunkedMap m{test::make_sample_map(count), {}, std::vector<std::uint16_t>(count)};
    for (std::size_t i = 0; i < count; ++i) m.source_ids[i] = static_cast<std::uint16_t>(i / 1000);
    if (with_extras) {
        m.extras.resize(2);
        m.extras[0].name = "ndvi";
        m.extras[1].name = "range";
        for (std::size_t i = 0; i < count; ++i) {
            m.extras[0].values.push_back(0.001f * static_cast<float>(i % 997));
            m.extras[1].values.push_back(static_cast<float>(i) * 0.5f);
        }
    }
    return m;
}

LasExportInput input_of(const ChunkedMap& m, bool with_colour) {
    return {m.map.points,
            m.map.intensities,
            with_colour ? std::span<const Vec3f>(m.map.colours) : std::span<const Vec3f>(),
            m.map.flags,
            m.map.classes,
            m.extras,
            m.source_ids,
            m.map.gps_times};
}

std::size_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

struct ChunkCase {
    const char* name;
    std::size_t points;
    bool colour;
    bool extras;
};

class LazChunkedWriter : public ::testing::TestWithParam<ChunkCase> {};

// The chunks compressed apart and placed side by side, with the table we code, must be the file
// LASzip's own writer makes of the same points, whatever the number of threads.
TEST_P(LazChunkedWriter, MatchesLaszipsOwnWriterByteForByteOnAnyNumberOfThreads) {
    const ChunkCase& c = GetParam();
    test::ScratchFolder folder;
    // A file of no points still needs a plan; it is made for one point and the points are dropped.
    const ChunkedMap m = chunked_map(std::max<std::size_t>(c.points, 1), c.extras);
    LasExportInput input = input_of(m, c.colour);
    const auto plan = plan_las_export(folder / "plan.laz", input, std::string(), true);
    ASSERT_TRUE(plan);
    if (c.points == 0) input = LasExportInput{};

    ASSERT_TRUE(write_laszip_file(folder / "laszip.laz", input, *plan, true));
    const std::vector<std::uint8_t> reference = test::read_bytes(folder / "laszip.laz");
    for (unsigned threads : {1u, 2u, 3u}) {
        const auto path = folder / ("chunked" + std::to_string(threads) + ".laz");
        ASSERT_TRUE(write_laz_file_in_chunks(path, input, *plan, threads)) << threads << " threads";
        const std::vector<std::uint8_t> ours = test::read_bytes(path);
        EXPECT_EQ(ours.size(), reference.size()) << threads << " threads";
        EXPECT_EQ(first_difference(ours, reference), reference.size()) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LazChunkedWriter,
    ::testing::Values(ChunkCase{"NoPoints", 0, false, false}, ChunkCase{"OnePoint", 1, true, true},
                      ChunkCase{"OneFullChunk", chunk_points, false, false},
                      ChunkCase{"OneChunkAndOnePoint", chunk_points + 1, true, false},
                      ChunkCase{"SeveralChunksWithExtraBytes", 3 * chunk_points + 7'003, true, true}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// The readers that share no code with LASzip's writer find every point of every chunk.
TEST(LazChunkedFile, IndependentReadersReadEveryChunk) {
    test::ScratchFolder folder;
    constexpr std::size_t count = 2 * chunk_points + 1;
    const ChunkedMap m = chunked_map(count, false);
    const LasExportInput input = input_of(m, true);
    const auto path = folder / "chunks.laz";
    const auto plan = plan_las_export(path, input, std::string(), true);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(write_laz_file_in_chunks(path, input, *plan, 3));

    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    PointChunk chunk;
    ASSERT_TRUE(opened.stream->read_chunk(chunk, count + 10)) << opened.stream->error();
    ASSERT_EQ(chunk.positions.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) ASSERT_NEAR(chunk.positions[i][a], m.map.points[i][a], 5e-4 + 1e-9) << i;
        ASSERT_EQ(chunk.gps_times[i], m.map.gps_times[i]) << i;
    }

    ASSERT_TRUE(test::peer_installed("@loaders.gl/las") && test::peer_installed("@loaders.gl/core"))
        << "@loaders.gl/las is not installed (bash scripts/install-peers.sh)";
    const auto peer = test::run_json("node " + test::shell_quote(test::script_path("read_las.mjs").string()) +
                                     " " + test::shell_quote(test::peers_dir().string()) + " " +
                                     test::shell_quote(path.string()));
    ASSERT_TRUE(peer) << "@loaders.gl/las could not read the chunked file";
    const auto& j = *peer;
    EXPECT_EQ(j["count"], count);
    EXPECT_EQ(j["totalRead"], count);
    ASSERT_EQ(j["positions"].size(), 3 * count);
    ASSERT_EQ(j["gpsTimes"].size(), count);
    for (std::size_t i = 0; i < count; i += 97) {
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(j["positions"][3 * i + a].get<double>(), m.map.points[i][a], 1e-3) << i;
        EXPECT_DOUBLE_EQ(j["gpsTimes"][i].get<double>(), m.map.gps_times[i]) << i;
    }
    // The last point is alone in its chunk.
    EXPECT_DOUBLE_EQ(j["gpsTimes"][count - 1].get<double>(), m.map.gps_times[count - 1]);
}

}  // namespace
}  // namespace zavrin::desktop
