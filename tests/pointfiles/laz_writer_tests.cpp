#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "writer_test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <ostream>
#include <random>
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

// What the points' attributes do from point to point. Each series drives the coder's contexts
// and its rarer branches differently; the sample map changes every attribute a little at a time.
enum class Series {
    Sample,
    Constant,          // every attribute but the position the same over the first chunk, then the sample's
    JumpingTimes,      // times in several far-apart sequences, repeated, decreasing, jittered
    RandomAttributes,  // returns 1-3 in any order, every class, intensity, source id, colour and byte
    FarApartPoints,    // positions anywhere in the widest range a record holds
};

std::uint32_t next_random(std::mt19937& random, std::uint32_t below) {
    return random() % below;
}

// Times of several kinds in stretches of 97 points, so that each chunk sees all of them.
double jumping_time(std::size_t i, std::mt19937& random) {
    const auto t = static_cast<double>(i);
    switch ((i / 97) % 7) {
    case 0:
        return 1000.0 + 1e-5 * t;  // regular pulses
    case 1:
        return 1000.0 + 1e-5 * t + (i % 2 == 0 ? 0.0 : 5e4);  // two sequences
    case 2:
        return 1e6 * static_cast<double>(i % 5);  // more than four
    case 3:
        return 2000.0 + 1e-6 * static_cast<double>(next_random(random, 1000));  // jitter
    case 4:
        return 3000.0 + 1e-3 * static_cast<double>(i / 3);  // repeated times
    case 5:
        return -500.0 - 1e-3 * t;  // decreasing
    default:
        return 4000.0 + 1e-4 * t * static_cast<double>(1 + (i % 11) * 97);  // big steps
    }
}

void reshape(ChunkedMap& m, Series series) {
    std::mt19937 random(20261218);
    SampleMap& map = m.map;
    const std::size_t count = map.points.size();
    for (std::size_t i = 0; i < count; ++i) {
        switch (series) {
        case Series::Sample:
            return;
        case Series::Constant:
            if (i >= chunk_points) return;
            map.intensities[i] = 200;
            map.colours[i] = {17.0f, 17.0f, 17.0f};
            map.flags[i] = 0x10;
            map.classes[i] = 2;
            map.gps_times[i] = 5.0;
            m.source_ids[i] = 3;
            for (ExtraAttribute& extra : m.extras) extra.values[i] = 1.5f;
            break;
        case Series::JumpingTimes:
            map.gps_times[i] = jumping_time(i, random);
            break;
        case Series::RandomAttributes: {
            map.intensities[i] = static_cast<std::uint8_t>(next_random(random, 256));
            const bool grey = next_random(random, 4) == 0;
            const auto red = static_cast<float>(next_random(random, 256));
            map.colours[i] = grey ? Vec3f{red, red, red}
                                  : Vec3f{red, static_cast<float>(next_random(random, 256)),
                                          static_cast<float>(next_random(random, 256))};
            map.flags[i] = static_cast<std::uint8_t>(next_random(random, 4) << 4);
            map.classes[i] = static_cast<std::uint8_t>(next_random(random, 256));
            m.source_ids[i] = static_cast<std::uint16_t>(next_random(random, 65536));
            // Points of one pulse share their time.
            map.gps_times[i] = 1e5 + 1e-4 * static_cast<double>(i / (1 + next_random(random, 3)));
            for (ExtraAttribute& extra : m.extras) {
                extra.values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
            }
            break;
        }
        case Series::FarApartPoints:
            map.points[i] = {1e-3 * static_cast<double>(next_random(random, 2'100'000'000)),
                             1e-3 * static_cast<double>(next_random(random, 2'100'000'000)),
                             i % 2 == 0 ? 0.0 : 2.1e6};
            break;
        }
    }
}

ChunkedMap chunked_map(std::size_t count, std::size_t extra_attributes, Series series = Series::Sample) {
    ChunkedMap m{test::make_sample_map(count), {}, std::vector<std::uint16_t>(count)};
    for (std::size_t i = 0; i < count; ++i) m.source_ids[i] = static_cast<std::uint16_t>(i / 1000);
    m.extras.resize(extra_attributes);
    for (std::size_t a = 0; a < extra_attributes; ++a) {
        m.extras[a].name = "extra" + std::to_string(a);
        for (std::size_t i = 0; i < count; ++i) {
            m.extras[a].values.push_back(a % 2 == 0 ? 0.001f * static_cast<float>(i % 997)
                                                    : static_cast<float>(i) * 0.5f);
        }
    }
    reshape(m, series);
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
    std::size_t extra_attributes;
    Series series = Series::Sample;
};

void PrintTo(const ChunkCase& c, std::ostream* out) {
    *out << c.name;
}

class LazChunkedWriter : public ::testing::TestWithParam<ChunkCase> {};

// The chunks compressed apart and placed side by side, with the table we code, must be the file
// LASzip's own writer makes of the same points, whatever the number of threads.
TEST_P(LazChunkedWriter, MatchesLaszipsOwnWriterByteForByteOnAnyNumberOfThreads) {
    const ChunkCase& c = GetParam();
    test::ScratchFolder folder;
    // A file of no points still needs a plan; it is made for one point and the points are dropped.
    const ChunkedMap m = chunked_map(std::max<std::size_t>(c.points, 1), c.extra_attributes, c.series);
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
    ::testing::Values(ChunkCase{"NoPoints", 0, false, 0}, ChunkCase{"OnePoint", 1, true, 2},
                      ChunkCase{"OneFullChunk", chunk_points, false, 0},
                      ChunkCase{"OneChunkAndOnePoint", chunk_points + 1, true, 0},
                      ChunkCase{"SeveralChunksWithExtraBytes", 3 * chunk_points + 7'003, true, 2}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// Points whose attributes stand still, jump or change at random, with and without colour and
// with extra bytes of several widths.
INSTANTIATE_TEST_SUITE_P(
    Attributes, LazChunkedWriter,
    ::testing::Values(ChunkCase{"ConstantWithColour", chunk_points + 501, true, 1, Series::Constant},
                      ChunkCase{"ConstantPlain", 2'000, false, 0, Series::Constant},
                      ChunkCase{"JumpingTimes", 2 * chunk_points + 77, false, 0, Series::JumpingTimes},
                      ChunkCase{"JumpingTimesWithColour", chunk_points + 9, true, 3, Series::JumpingTimes},
                      ChunkCase{"RandomAttributes", 2 * chunk_points + 5, true, 3, Series::RandomAttributes},
                      ChunkCase{"RandomAttributesPlain", 20'000, false, 1, Series::RandomAttributes},
                      ChunkCase{"FarApartPoints", chunk_points + 3, false, 2, Series::FarApartPoints}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    Series series;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class LazChunkedFile : public ::testing::TestWithParam<ReadCase> {};

// The readers that share no code with LASzip's writer find every point of every chunk.
TEST_P(LazChunkedFile, IndependentReadersReadEveryChunk) {
    test::ScratchFolder folder;
    constexpr std::size_t count = 2 * chunk_points + 1;
    const ChunkedMap m = chunked_map(count, 2, GetParam().series);
    const LasExportInput input = input_of(m, true);
    const auto path = folder / "chunks.laz";
    const auto plan = plan_las_export(path, input, std::string(), true);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(write_laz_file_in_chunks(path, input, *plan, 3));
    const auto returns_byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(las_return_number(m.map.flags, i) | (plan->number_of_returns << 4));
    };

    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    PointChunk chunk;
    ASSERT_TRUE(opened.stream->read_chunk(chunk, count + 10)) << opened.stream->error();
    ASSERT_EQ(chunk.positions.size(), count);
    ASSERT_EQ(chunk.classes.size(), count);
    ASSERT_EQ(chunk.returns.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) ASSERT_NEAR(chunk.positions[i][a], m.map.points[i][a], 5e-4 + 1e-9) << i;
        ASSERT_EQ(chunk.gps_times[i], m.map.gps_times[i]) << i;
        ASSERT_EQ(chunk.classes[i], m.map.classes[i]) << i;
        ASSERT_EQ(chunk.returns[i], returns_byte(i)) << i;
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
    ASSERT_EQ(j["returnBytes"].size(), count);
    for (std::size_t i = 0; i < count; i += 97) {
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(j["positions"][3 * i + a].get<double>(), m.map.points[i][a], 1e-3) << i;
        EXPECT_DOUBLE_EQ(j["gpsTimes"][i].get<double>(), m.map.gps_times[i]) << i;
        EXPECT_EQ(j["returnBytes"][i].get<int>(), returns_byte(i)) << i;
    }
    // The last point is alone in its chunk.
    EXPECT_DOUBLE_EQ(j["gpsTimes"][count - 1].get<double>(), m.map.gps_times[count - 1]);
}

INSTANTIATE_TEST_SUITE_P(Series, LazChunkedFile,
                         ::testing::Values(ReadCase{"Sample", Series::Sample},
                                           ReadCase{"RandomAttributes", Series::RandomAttributes}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zavrin::desktop
