/*
 * Writes sample clouds as LAS and LAZ and checks the files at three levels: single fields at their
 * byte offsets, a comparison with LASzip's own output, and reading back through other readers and
 * this program's own. The inputs come mostly from one generated sample map, whose values follow
 * simple rules by index, so expected numbers can be computed from the point's position. Refusals
 * are tested too, and they must leave nothing in the folder. The byte checks assume the LAS 1.4
 * layout with a 375-byte header directly followed by the first record.
 */
#include "laz_decoder_test_support.hpp"
#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/las_writer.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "writer_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>

namespace zavrin::desktop {
namespace {

using test::SampleMap;

template <typename T>
T field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Copying the bytes allows reads at unaligned offsets, such as the 32-bit count at 107. LAS
    // numbers are little-endian, so this gives the right value on a little-endian machine.
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

std::string text_field(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(bytes.data() + at), width);
    // Text shorter than its field is padded with NULs and cut at the first one. A text that fills
    // the whole field has none, and then the full width is returned.
    return text.substr(0, text.find('\0'));
}

struct LasFile {
    std::vector<std::uint8_t> bytes;
    // Offset 96 holds the start of the point data and 105 the length of one record. Both come from
    // the file itself, so records are found whatever the header records and extra attributes add.
    std::size_t record(std::size_t i) const {
        return field<std::uint32_t>(bytes, 96) + i * field<std::uint16_t>(bytes, 105);
    }
};

// Sends all columns of the map to the writer and lets a test vary only the arguments that it cares
// about. An empty WKT makes the writer store its local-frame text.
bool write_sample(const std::filesystem::path& path, const SampleMap& map,
                  std::span<const ExtraAttribute> extras = {}, const std::string& wkt = {},
                  std::span<const std::uint16_t> source_ids = {}, bool adjusted = false) {
    return write_las_cloud(path, map.points, map.intensities, map.colours, map.flags, map.classes, wkt,
                           extras, source_ids, map.gps_times, adjusted);
}

std::vector<ExtraAttribute> sample_extras(std::size_t count) {
    std::vector<ExtraAttribute> extras(2);
    extras[0].name = "ndvi";
    extras[0].description = "normalised difference index";
    // A name of 32 characters fills its field completely, with no room for a closing NUL. It is
    // the longest that is accepted; the refusal cases below use 33.
    extras[1].name = std::string(32, 'n');
    for (std::size_t i = 0; i < count; ++i) {
        extras[0].values.push_back(0.001f * static_cast<float>(i));
        extras[1].values.push_back(-static_cast<float>(i));
    }
    return extras;
}

TEST(LasWriter, BulkLasMatchesLaszipPointByPointByteForByte) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(3000);
    const auto extras = sample_extras(3000);
    std::vector<std::uint16_t> source_ids(3000);
    for (std::size_t i = 0; i < source_ids.size(); ++i) source_ids[i] = static_cast<std::uint16_t>(i * 7);
    // The run without colour passes an empty span, so both record layouts are compared.
    for (bool with_colour : {false, true}) {
        const LasExportInput input{
            map.points,
            map.intensities,
            with_colour ? std::span<const Vec3f>(map.colours) : std::span<const Vec3f>(),
            map.flags,
            map.classes,
            extras,
            source_ids,
            map.gps_times};
        // Both writers get the same input and the same plan, so any difference in the bytes comes
        // from the writing itself.
        const auto plan = plan_las_export(folder / "a.las", input, std::string(), true);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(write_plain_las_file(folder / "bulk.las", input, *plan));
        ASSERT_TRUE(write_laszip_file(folder / "laszip.las", input, *plan, false));
        auto ours = test::read_bytes(folder / "bulk.las");
        auto reference = test::read_bytes(folder / "laszip.las");
        // The extra-bytes record's free-text description is LASzip's version text there.
        const std::size_t extra_vlr = 375 + 54 + std::strlen(las_local_frame_wkt) + 1;
        // The record of extra attributes follows the header and the WKT record, which has 54
        // header bytes, the text and its NUL. Checking its user ID confirms the computed place
        // before bytes there are overwritten.
        ASSERT_GT(ours.size(), extra_vlr + 54);
        EXPECT_EQ(text_field(ours, extra_vlr + 2, 16), "LASF_Spec");
        // Bytes 22 to 53 of a record header are its 32-byte description, the one field in which
        // the files may differ. It is zeroed in both so that the rest can be compared exactly.
        for (std::size_t i = extra_vlr + 22; i < extra_vlr + 54; ++i) ours[i] = reference[i] = 0;
        ASSERT_EQ(ours.size(), reference.size()) << "colour " << with_colour;
        // Searching for the first unequal byte gives a failure message with one offset, which can
        // be looked up in the format, instead of a dump of two whole files.
        std::size_t first_difference = 0;
        while (first_difference < ours.size() && ours[first_difference] == reference[first_difference])
            ++first_difference;
        EXPECT_EQ(first_difference, ours.size())
            << "first differing byte " << first_difference << " (colour " << with_colour << ")";
    }
}

TEST(LasWriter, HeaderCarriesFormatScaleOffsetsReturnsAndLocalFrame) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(100);
    for (const char* name : {"m.las", "m.laz"}) {
        ASSERT_TRUE(write_sample(folder / name, map));
        const auto b = test::read_bytes(folder / name);
        SCOPED_TRACE(name);
        // 16 is bit 4 alone, which says that the coordinate system is stored as WKT. Bit 0, for
        // adjusted times, is not set.
        EXPECT_EQ(field<std::uint16_t>(b, 6), 16);
        EXPECT_EQ(b[24], 1);
        EXPECT_EQ(b[25], 4);
        EXPECT_EQ(text_field(b, 26, 32), "Obrelle Capture");
        // The field holds 32 bytes, so the longer program name is cut there.
        EXPECT_EQ(text_field(b, 58, 32), "Obrelle Capture point_cloud_writ");
        EXPECT_EQ(field<std::uint16_t>(b, 94), 375);
        // The mask drops the upper bits, as the compressed file sets 0x80 in this byte. Both files
        // then show format 7.
        EXPECT_EQ(b[104] & 0x3F, 7);
        // Format 7 cannot be counted in the older 32-bit field, which must be 0; the true count is
        // the 64-bit one at 247.
        EXPECT_EQ(field<std::uint32_t>(b, 107), 0u);
        EXPECT_EQ(field<double>(b, 131), 0.001);
        EXPECT_EQ(field<double>(b, 155), -13.0);  // minimum x -12.3 rounded down
        EXPECT_EQ(field<double>(b, 163), 37.0);
        EXPECT_EQ(field<double>(b, 187), -12.3);  // min x
        EXPECT_EQ(field<std::uint64_t>(b, 247), 100u);
        // flags 0x00, 0x10, 0x20 repeat: returns 1, 1, 2
        EXPECT_EQ(field<std::uint64_t>(b, 255), 67u);
        // Of the 100 points, 34 have flag 0x00 and 33 each have 0x10 and 0x20. First returns are
        // thus 34 + 33 = 67, and second returns 33.
        EXPECT_EQ(field<std::uint64_t>(b, 263), 33u);
        EXPECT_EQ(field<std::uint64_t>(b, 271), 0u);
        const std::size_t vlr = 375;
        EXPECT_EQ(text_field(b, vlr + 2, 16), "LASF_Projection");
        EXPECT_EQ(field<std::uint16_t>(b, vlr + 18), 2112);
        // The stored length includes the closing NUL, hence the added 1.
        EXPECT_EQ(field<std::uint16_t>(b, vlr + 20), std::strlen(las_local_frame_wkt) + 1);
        EXPECT_EQ(text_field(b, vlr + 22, 32), "OGC Coordinate System WKT");
        EXPECT_EQ(text_field(b, vlr + 54, std::strlen(las_local_frame_wkt) + 1), las_local_frame_wkt);
    }
}

TEST(LasWriter, AdjustedStandardTimesSetBitZeroOnlyWithTimes) {
    test::ScratchFolder folder;
    SampleMap map = test::make_sample_map(10);
    ASSERT_TRUE(write_sample(folder / "t.las", map, {}, {}, {}, true));
    // 17 is the WKT bit, 16, plus the bit for adjusted times, 1. Once the times are removed the
    // bit must go as well, even though the caller still asks for it.
    EXPECT_EQ(field<std::uint16_t>(test::read_bytes(folder / "t.las"), 6), 17);
    map.gps_times.clear();
    ASSERT_TRUE(write_sample(folder / "n.las", map, {}, {}, {}, true));
    EXPECT_EQ(field<std::uint16_t>(test::read_bytes(folder / "n.las"), 6), 16);
}

TEST(LasWriter, RecordsCarryScaledIntensityRoundedColourReturnsAndQuantisedCoordinates) {
    test::ScratchFolder folder;
    // The smallest x, -12.3, gives an offset of -13, so it is stored as 0.7 / 0.001 = 700. The
    // second x lies 113.0004 from the offset and is rounded to 113,000 steps.
    const std::vector<Vec3d> points = {{-12.3, 0, 0}, {100.0004, 1, 1}, {5, 2, 2}};
    const std::vector<std::uint8_t> intensities = {200, 0, 255};
    // Colours are rounded and held within 0 to 255 before widening: 255.6 and 254.9 both become
    // 255 and then 65535, while -1 becomes 0.
    const std::vector<Vec3f> colours = {{255.6f, 254.9f, -1.0f}, {0, 0, 0}, {1, 1, 1}};
    const std::vector<std::uint8_t> flags = {0x20, 0x10};  // third point beyond the flags: first return
    const std::vector<std::uint8_t> classes = {2, 40, 31};
    ASSERT_TRUE(write_las_cloud(folder / "r.las", points, intensities, colours, flags, classes, {}, {}, {},
                                {}, false));
    const LasFile las{test::read_bytes(folder / "r.las")};
    EXPECT_EQ(field<std::int32_t>(las.bytes, las.record(0)), 700);
    EXPECT_EQ(field<std::int32_t>(las.bytes, las.record(1)), 113000);
    // Intensity is widened by 257, which takes 255 exactly to 65535; here 200 * 257 = 51,400.
    EXPECT_EQ(field<std::uint16_t>(las.bytes, las.record(0) + 12), 51400);
    EXPECT_EQ(las.bytes[las.record(0) + 14], 0x22);  // return 2 of 2
    // The low half of the byte is the return number and the high half the number of returns, which
    // is 2 throughout. Flag 0x10 and a missing flag both give return 1, hence 0x21.
    EXPECT_EQ(las.bytes[las.record(1) + 14], 0x21);
    EXPECT_EQ(las.bytes[las.record(2) + 14], 0x21);
    EXPECT_EQ(las.bytes[las.record(1) + 16], 40);
    EXPECT_EQ(field<std::uint16_t>(las.bytes, las.record(0) + 30), 65535);
    EXPECT_EQ(field<std::uint16_t>(las.bytes, las.record(0) + 32), 65535);
    EXPECT_EQ(field<std::uint16_t>(las.bytes, las.record(0) + 34), 0);
    // No times were passed, yet format 7 has a time field in every record, and it is filled with
    // 0.
    EXPECT_EQ(field<double>(las.bytes, las.record(0) + 22), 0.0);
}

// Describes one defect to put into an otherwise valid export. A bad_point of 0 means that no
// coordinate is changed, so a defect must be placed at index 1 or later.
struct RefusalCase {
    const char* what;
    std::size_t bad_point = 0;
    Vec3d bad_position{};
    int extra_problem = 0;  // 1 long name, 2 empty name, 3 long description, 4 short values
    std::size_t wkt_length = 0;
};

class LasWriterRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LasWriterRefusal, CreatesNoFile) {
    const RefusalCase& c = GetParam();
    test::ScratchFolder folder;
    SampleMap map = test::make_sample_map(50);
    if (c.bad_point > 0) map.points[c.bad_point] = c.bad_position;
    auto extras = sample_extras(50);
    if (c.extra_problem == 1) extras[0].name = std::string(33, 'x');
    if (c.extra_problem == 2) extras[0].name.clear();
    if (c.extra_problem == 3) extras[0].description = std::string(33, 'd');
    // Leaves 49 values for 50 points, so the attribute no longer covers the map.
    if (c.extra_problem == 4) extras[1].values.pop_back();
    const std::string wkt(c.wkt_length, 'w');
    for (const char* name : {"x.las", "x.laz"}) {
        EXPECT_FALSE(write_sample(folder / name, map, extras, wkt)) << c.what << " " << name;
    }
    // Both formats were tried in this folder, so one check at the end shows that neither left a
    // file behind, not even a partial one.
    EXPECT_TRUE(folder.entries().empty()) << c.what;
}

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// The distance of 2.2e6 metres makes 2.2e9 millimetre steps, above the 32-bit maximum of
// 2,147,483,647. A WKT of 65,535 bytes needs one more for its NUL, and 65,536 does not fit in the
// 16-bit record length.
INSTANTIATE_TEST_SUITE_P(Cases, LasWriterRefusal,
                         ::testing::Values(RefusalCase{"NaN coordinate", 3, {nan_value, 0, 0}},
                                           RefusalCase{"infinite coordinate", 4, {0, inf_value, 0}},
                                           // 2,200 km from the rest does not fit millimetres in 32 bits
                                           RefusalCase{"out of integer range", 5, {0, 0, 2.2e6}},
                                           RefusalCase{"extra name of 33 characters", 0, {}, 1},
                                           RefusalCase{"empty extra name", 0, {}, 2},
                                           RefusalCase{"extra description of 33 characters", 0, {}, 3},
                                           RefusalCase{"extra with a missing value", 0, {}, 4},
                                           RefusalCase{"WKT of 65535 bytes", 0, {}, 0, 65535}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             std::string name = info.param.what;
                             // Test names may hold only letters, digits and underscores, so "NaN
                             // coordinate" becomes NaN_coordinate. The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(LasWriter, AcceptsTheLargestSpanAndWktThatFit) {
    test::ScratchFolder folder;
    SampleMap map = test::make_sample_map(50);
    // Just inside both limits: 2.1e6 metres is about 2.1e9 steps, and 65,534 bytes of WKT with the
    // NUL make 65,535, the largest length a record can state.
    map.points[7] = {0, 0, 2.1e6};
    EXPECT_TRUE(write_sample(folder / "w.las", map, {}, std::string(65534, 'w')));
}

// The parameter is the file name, whose extension selects plain or compressed output.
class LasPeerRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(LasPeerRoundTrip, LoadersGlReadsEverythingWeWrote) {
    // If the package is not installed the test fails instead of being skipped, and the message
    // says how to get it.
    ASSERT_TRUE(test::peer_installed("@loaders.gl/las") && test::peer_installed("@loaders.gl/core"))
        << "@loaders.gl/las is not installed (bash scripts/install-peers.sh)";
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(400);
    const auto path = folder / GetParam();
    const std::string wkt = "PROJCS[\"ETRS89 / UTM zone 33N\",UNIT[\"metre\",1]]";
    ASSERT_TRUE(write_sample(path, map, sample_extras(400), wkt, {}, true));
    const auto peer = test::run_json("node " + test::shell_quote(test::script_path("read_las.mjs").string()) +
                                     " " + test::shell_quote(test::peers_dir().string()) + " " +
                                     test::shell_quote(path.string()));
    ASSERT_TRUE(peer) << "@loaders.gl/las could not read " << GetParam();
    const auto& j = *peer;
    EXPECT_EQ(j["count"], 400);
    EXPECT_EQ(j["totalRead"], 400);
    EXPECT_EQ(j["version"], "1.4");
    EXPECT_EQ(j["format"], 7);
    EXPECT_EQ(j["compressed"], std::string(GetParam()).ends_with(".laz"));
    EXPECT_EQ(j["globalEncoding"], 17);
    EXPECT_EQ(j["scale"], nlohmann::json::array({0.001, 0.001, 0.001}));
    EXPECT_EQ(j["offset"], nlohmann::json::array({-13.0, 37.0, -2.0}));
    EXPECT_DOUBLE_EQ(j["mins"][0].get<double>(), -12.3);
    // The x values advance by 0.25 per point, so the last of 400 lies at -12.3 + 0.25 * 399 =
    // 87.45.
    EXPECT_DOUBLE_EQ(j["maxs"][0].get<double>(), -12.3 + 0.25 * 399);
    // Three coordinates and four colour components for each of the 400 points; the sizes are
    // asserted first because the loop indexes into both arrays.
    ASSERT_EQ(j["positions"].size(), 1200u);
    ASSERT_EQ(j["colors"].size(), 1600u);
    for (std::size_t i = 0; i < 400; ++i) {
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(j["positions"][3 * i + a].get<double>(), map.points[i][a], 1e-3);
        EXPECT_EQ(j["intensity"][i], map.intensities[i] * 257);
        EXPECT_EQ(j["classification"][i], map.classes[i]);
        EXPECT_EQ(j["colors"][4 * i], i % 256);  // 16-bit colour shown as its high byte
        EXPECT_EQ(j["colors"][4 * i + 2], i % 3 == 0 ? 0 : 255);
        // Every third point is return 2 and the others return 1, always of 2 returns, so the byte
        // is 0x22 or 0x21.
        EXPECT_EQ(j["returnBytes"][i], (i % 3 == 2 ? 2 : 1) | (2 << 4));
        EXPECT_DOUBLE_EQ(j["gpsTimes"][i].get<double>(), map.gps_times[i]);
    }
    // The projection record comes first; the sample's extra attributes need a record of their own,
    // so there are at least two.
    ASSERT_GE(j["vlrs"].size(), 2u);
    EXPECT_EQ(j["vlrs"][0]["userId"], "LASF_Projection");
    EXPECT_EQ(j["vlrs"][0]["recordId"], 2112);
    EXPECT_EQ(j["vlrs"][0]["text"], wkt + std::string(1, '\0'));
}

TEST_P(LasPeerRoundTrip, OurReaderReadsEverythingWeWrote) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(400);
    const auto path = folder / GetParam();
    ASSERT_TRUE(write_sample(path, map));
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), 400u);
    // No WKT was passed when writing, so the reader must find the local-frame text that the writer
    // put in its place.
    EXPECT_EQ(opened.stream->crs_wkt(), las_local_frame_wkt);
    PointChunk chunk;
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 1000)) << opened.stream->error();
    ASSERT_EQ(chunk.positions.size(), 400u);
    for (std::size_t i = 0; i < 400; ++i) {
        // Rounding to the millimetre grid moves a coordinate by at most half a step, 0.0005. The
        // extra 1e-9 allows for floating-point error.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(chunk.positions[i][a], map.points[i][a], 5e-4 + 1e-9);
        // The index check keeps a short column from being read past its end; the sizes of the time
        // and colour columns are then checked after the loop.
        if (i < chunk.gps_times.size()) {
            EXPECT_DOUBLE_EQ(chunk.gps_times[i], map.gps_times[i]);
        }
        if (i < chunk.classes.size()) {
            EXPECT_EQ(chunk.classes[i], map.classes[i]);
        }
        if (i < chunk.colours.size()) {
            // The reader gives colours from 0 to 1, so multiplying by 255 and rounding must
            // restore the original 8-bit red.
            EXPECT_EQ(std::lround(chunk.colours[i][0] * 255.0f), i % 256);
        }
    }
    EXPECT_EQ(chunk.gps_times.size(), 400u);
    EXPECT_EQ(chunk.colours.size(), 400u);
}

// The header's bounds and every point's coordinates as LASzip reads them back.
struct ReadBack {
    std::array<double, 3> header_min{};
    std::array<double, 3> header_max{};
    std::vector<std::array<double, 3>> points;
};

ReadBack read_back_with_laszip(const std::filesystem::path& path) {
    ReadBack back;
    bool complete = false;
    back.points = test::laszip_points<std::array<double, 3>>(
        path, complete, [&](const laszip_header_struct& header, const laszip_point_struct& point) {
            // The header comes with each point, so the bounds are copied again every time with the
            // same values. A file without points would leave them at zero.
            back.header_min = {header.min_x, header.min_y, header.min_z};
            back.header_max = {header.max_x, header.max_y, header.max_z};
            // As LASzip's own laszip_get_coordinates scales them.
            return std::array<double, 3>{point.X * header.x_scale_factor + header.x_offset,
                                         point.Y * header.y_scale_factor + header.y_offset,
                                         point.Z * header.z_scale_factor + header.z_offset};
        });
    return back;
}

// Extremes that round outward to the millimetre grid: 0.0004 is stored as 0, 2.0006 as 2.001,
// -1.0006 as -1.001. The header's bounds are those of the points as stored, so a reader that
// checks every point against them, or crops by them, loses none.
TEST_P(LasPeerRoundTrip, HeaderBoundsAreThoseOfTheStoredPoints) {
    test::ScratchFolder folder;
    SampleMap map = test::make_sample_map(3);
    map.points = {{0.0004, -1.0006, 5.0004}, {2.0006, 3.0004, 7.0006}, {1.0, 1.0, 6.0}};
    const auto path = folder / GetParam();
    ASSERT_TRUE(write_sample(path, map));
    const ReadBack back = read_back_with_laszip(path);
    ASSERT_EQ(back.points.size(), 3u);
    for (int a = 0; a < 3; ++a) {
        double least = back.points[0][a];
        double most = back.points[0][a];
        for (const auto& p : back.points) {
            least = std::min(least, p[a]);
            most = std::max(most, p[a]);
        }
        // The comparison is exact on purpose: a bound that is off by the least rounding would shut
        // out the very point that defines it. Both sides must come from stored integers with the
        // same scale and offset.
        EXPECT_EQ(back.header_min[a], least) << "axis " << a;
        EXPECT_EQ(back.header_max[a], most) << "axis " << a;
    }
}

// Every test of this suite runs once for each format.
INSTANTIATE_TEST_SUITE_P(Formats, LasPeerRoundTrip, ::testing::Values("map.las", "map.laz"));

}  // namespace
}  // namespace zavrin::desktop
