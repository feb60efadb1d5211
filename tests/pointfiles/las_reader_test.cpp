/*
 * Builds small LAS and LAZ files in memory, writes them to a temporary folder and checks what the
 * reader makes of them. Each test follows one path: a layout is filled in, turned into bytes,
 * sometimes patched at fixed header offsets, opened as a stream, and then read in chunks. A file
 * that is refused must give no stream and an error text, while a damaged or absent coordinate
 * system must leave the points readable. Chunk tests rely on the stream's state: a failure lasts
 * until a rewind, and reading past the end succeeds with an empty chunk.
 */
#include "pointfiles/las_reader.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/point_file_opening.hpp"

#include "cloud_test_files.hpp"
#include "laz_test_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace zavrin::desktop {
namespace {

using test::LasLayout;
using test::LasPoint;
using test::TempFolder;

// Gives point i the raw integers (i, 2i, -i), so point 3 is (3, 6, -3) and a lost or swapped
// record shows in its coordinates. All other fields keep the layout's defaults, which lets a
// caller change just the one it tests.
LasLayout file_with_points(std::uint8_t minor, std::uint8_t format, std::size_t count) {
    LasLayout file;
    file.minor = minor;
    file.format = format;
    for (std::size_t i = 0; i < count; ++i) {
        LasPoint p;
        p.x = static_cast<std::int32_t>(i);
        p.y = static_cast<std::int32_t>(2 * i);
        p.z = -static_cast<std::int32_t>(i);
        file.points.push_back(p);
    }
    return file;
}

// One file to open with its expected outcome. The point count is compared only when the error is
// empty, so refusal rows leave it at 0.
struct LasOpenCase {
    const char* name;
    std::string bytes;
    std::string error;  // empty: opens
    std::uint64_t points = 0;
};

// Most rows start from a valid file and break one field, so that the expected sentence can come
// only from that check. The sentences are compared whole, and a reworded message in the reader
// must be changed here too.
std::vector<LasOpenCase> las_open_cases() {
    std::vector<LasOpenCase> cases;
    // Format 6 files carry a 64-bit point count beside the older 32-bit one. Ten points must be
    // found both when the old count is 0 and when it disagrees, as 5 does in the next row.
    auto legacy_zero = file_with_points(4, 6, 10);
    legacy_zero.legacy_count = 0;
    cases.push_back({"legacy_zero_extended_ten", test::las_bytes(legacy_zero), "", 10});
    auto both = file_with_points(4, 6, 10);
    both.legacy_count = 5;
    cases.push_back({"extended_count_wins", test::las_bytes(both), "", 10});
    cases.push_back({"version_1_1", test::las_bytes(file_with_points(1, 0, 1)),
                     "LAS 1.0 and 1.1 are not supported; this reader covers 1.2 to 1.4"});
    cases.push_back(
        {"version_1_5", test::las_bytes(file_with_points(5, 0, 1)), "unsupported LAS version 1.5"});
    // Bytes 24 and 25 hold the major and minor version. The layout is given only a minor number
    // here, so the major one is patched in the finished bytes.
    std::string two_zero = test::las_bytes(file_with_points(2, 0, 1));
    two_zero[24] = 2;
    two_zero[25] = 0;
    cases.push_back({"version_2_0", two_zero, "unsupported LAS version 2.0"});
    // The high bit of the format byte marks LASzip compression. Format 6 with 0x80 added must be
    // reported as compressed, not as an unknown format 134.
    auto compressed = file_with_points(4, 6, 1);
    compressed.format_byte_extra = 0x80;
    cases.push_back({"compressed_bit", test::las_bytes(compressed),
                     "this is a LAZ-compressed file; open the uncompressed LAS instead"});
    std::string format11 = test::las_bytes(file_with_points(2, 0, 1));
    format11[104] = 11;
    cases.push_back({"format_11", format11, "unsupported LAS point data record format 11"});
    // 1024 is the largest header size accepted. The next row patches only the size field at offset
    // 94 to 1025, so the two files differ in nothing but that number.
    auto header1024 = file_with_points(2, 0, 1);
    header1024.header_size = 1024;
    cases.push_back({"header_size_1024", test::las_bytes(header1024), "", 1});
    std::string header1025 = test::las_bytes(header1024);
    test::put(header1025, 94, std::uint16_t{1025});
    cases.push_back({"header_size_1025", header1025, "LAS header size is not plausible"});
    // 227 bytes is a full header for LAS 1.2 but too short for 1.4, whose header takes 375 bytes
    // and holds the 64-bit counts in its later part.
    auto short14 = file_with_points(4, 0, 1);
    short14.header_size = 227;
    cases.push_back({"short_1_4_header", test::las_bytes(short14), "LAS 1.4 header is truncated"});
    auto zero_scale = file_with_points(2, 0, 1);
    zero_scale.scale[1] = 0.0;
    cases.push_back({"zero_scale", test::las_bytes(zero_scale), "LAS scale or offset is not usable"});
    auto nan_offset = file_with_points(2, 0, 1);
    nan_offset.offset[2] = std::nan("");
    cases.push_back({"nan_offset", test::las_bytes(nan_offset), "LAS scale or offset is not usable"});
    cases.push_back({"no_points", test::las_bytes(file_with_points(2, 0, 0)), "LAS file declares no points"});
    // Format 1 needs 28 bytes: 20 for the basic record and 8 for the GPS time. A length of 27 is
    // the nearest one that must fail.
    auto short_record = file_with_points(2, 1, 1);
    short_record.record_length = 27;
    cases.push_back({"short_record", test::las_bytes(short_record),
                     "LAS point record length is smaller than its own declared format needs"});
    // Cutting a single byte leaves the third record incomplete, which must already be noticed at
    // opening and not when that point is read.
    std::string missing_point = test::las_bytes(file_with_points(2, 0, 3));
    missing_point.resize(missing_point.size() - 1);
    cases.push_back({"data_shorter_than_declared", missing_point,
                     "LAS point data is shorter than its own header declares"});
    // 300 bytes are enough for a header, so the signature is what fails. The next row has the
    // right signature and only four bytes, so its length fails instead.
    cases.push_back({"not_las", std::string(300, 'x'), "file does not begin with the LASF signature"});
    cases.push_back({"tiny", "LASF", "LAS header is shorter than any valid version"});
    return cases;
}

class LasOpenTable : public ::testing::TestWithParam<LasOpenCase> {};

// A refusal must leave the stream null as well as give its sentence. For a file that opens,
// reading it to the end proves that the declared count matches the points delivered.
TEST_P(LasOpenTable, OpensOrRefusesWithItsSentence) {
    TempFolder folder;
    const LasOpenCase& c = GetParam();
    auto opened = open_las_stream(folder.write("c.las", c.bytes), {});
    if (!c.error.empty()) {
        EXPECT_EQ(opened.stream, nullptr);
        EXPECT_EQ(opened.error, c.error);
        return;
    }
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), c.points);
    PointChunk all;
    EXPECT_TRUE(test::read_all(*opened.stream, all));
    EXPECT_EQ(all.positions.size(), c.points);
}

// GoogleTest builds each test's name from the row's name, so those must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LasOpenTable, ::testing::ValuesIn(las_open_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The limits are set to exactly three points and the file's own size, then each is lowered by one.
// The point limit goes back to 3 before the byte limit drops, so that only one of them is exceeded
// at a time.
TEST(LasReader, LimitsAreInclusive) {
    TempFolder folder;
    const std::string bytes = test::las_bytes(file_with_points(2, 0, 3));
    const auto path = folder.write("l.las", bytes);
    PointStreamLimits exact;
    exact.max_points = 3;
    exact.max_bytes = bytes.size();
    EXPECT_NE(open_las_stream(path, exact).stream, nullptr);
    exact.max_points = 2;
    EXPECT_EQ(open_las_stream(path, exact).error, "LAS point count exceeds configured point limit");
    exact.max_points = 3;
    exact.max_bytes = bytes.size() - 1;
    EXPECT_EQ(open_las_stream(path, exact).error, "LAS file exceeds configured byte limit");
}

// The header's bounds frame a view before any point is read; bounds a writer left unset or
// filled with nonsense frame nothing. LAS and LAZ keep them in the same header fields.
TEST(LasReader, DeclaredBoundsAreTheHeadersWhenTheyDescribeABox) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<double, 6> stored;  // max x, min x, max y, min y, max z, min z
        bool usable;
    };
    // The flat box has equal z bounds of 1.0 and still counts as a box, because a level surface is
    // a valid extent. Only a minimum above its maximum, a NaN or six zeros make the bounds
    // unusable.
    const Case cases[] = {
        {"box", {510.5, 500.25, 20.0, -20.0, 3.0, 1.0}, true},
        {"flat_box", {510.5, 500.25, 20.0, -20.0, 1.0, 1.0}, true},
        {"unset", {0, 0, 0, 0, 0, 0}, false},
        {"minimum_above_maximum", {500.0, 510.0, 20.0, -20.0, 3.0, 1.0}, false},
        {"not_a_number", {510.5, 500.25, nan, -20.0, 3.0, 1.0}, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LasLayout file = file_with_points(4, 6, 3);
        std::copy(c.stored.begin(), c.stored.end(), file.declared_bounds);
        const auto las = folder.write(std::string(c.name) + ".las", test::las_bytes(file));
        const auto laz = folder.path() / (std::string(c.name) + ".laz");
        ASSERT_TRUE(test::write_laszip_file(laz, file, {}));
        // The same layout is written plain and compressed, and both go through the general opener,
        // so the two must agree on every row.
        for (const auto& path : {las, laz}) {
            auto opened = open_point_stream(path, {});
            ASSERT_NE(opened.stream, nullptr) << opened.error;
            const std::optional<DeclaredBounds> bounds = opened.stream->declared_bounds();
            ASSERT_EQ(bounds.has_value(), c.usable) << path;
            if (!bounds) continue;
            // The header stores each maximum before its minimum, so the minimum corner sits at the
            // odd indices and the maximum at the even ones. For the first row this gives a minimum
            // of (500.25, -20, 1).
            EXPECT_EQ(bounds->min, (Vec3d{c.stored[1], c.stored[3], c.stored[5]})) << path;
            EXPECT_EQ(bounds->max, (Vec3d{c.stored[0], c.stored[2], c.stored[4]})) << path;
        }
    }
}

TEST(LasReader, DecodesReturnsClassesIntensityAndScaledPositions) {
    TempFolder folder;
    LasLayout legacy = file_with_points(2, 1, 1);
    legacy.scale[0] = 0.5;
    legacy.offset[0] = 100.0;
    // With scale 0.5 and offset 100, raw x 4 becomes 4 * 0.5 + 100 = 102. In the older formats
    // 0x11 packs return 1 in the low three bits and 2 returns in the next three, which the reader
    // gives as 0x21. Of 0xE2 only the low five bits are the class, 2; the upper three are flags.
    legacy.points[0] = LasPoint{4, 0, 0, 65535, 0x11, 0xE2, 0, 12.5, {0, 0, 0}};
    auto opened = open_las_stream(folder.write("a.las", test::las_bytes(legacy)), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->format_name(), "LAS 1.2 point format 1");
    EXPECT_TRUE(opened.stream->has_gps_time());
    EXPECT_EQ(opened.stream->coordinate_offset(), (Vec3d{100.0, 0.0, 0.0}));
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all));
    EXPECT_DOUBLE_EQ(all.positions[0][0], 102.0);
    EXPECT_EQ(all.returns[0], 0x21);
    EXPECT_EQ(all.classes[0], 2);
    EXPECT_EQ(all.intensities[0], 65535.0f);
    EXPECT_EQ(all.gps_times[0], 12.5);

    // Format 6 already keeps the return number and the return count in separate half bytes, so
    // 0x32 passes through unchanged as return 2 of 3. Its class has a whole byte, and 40 would not
    // fit in the older five bits.
    LasLayout extended = file_with_points(4, 6, 1);
    // Bit 0 of the global encoding says that the times are adjusted standard GPS time and not
    // seconds of the week.
    extended.global_encoding = 1;
    extended.points[0].byte14 = 0x32;
    extended.points[0].byte16 = 40;
    extended.points[0].gps_time = 1.0;
    auto opened6 = open_las_stream(folder.write("b.las", test::las_bytes(extended)), {});
    ASSERT_NE(opened6.stream, nullptr) << opened6.error;
    EXPECT_TRUE(opened6.stream->gps_time_is_adjusted());
    ASSERT_TRUE(test::read_all(*opened6.stream, all));
    EXPECT_EQ(all.returns[0], 0x32);
    EXPECT_EQ(all.classes[0], 40);
}

// Format 1 has a time field, but here it is zero in all five points. The stream then reports no
// time and leaves that column empty, while the other columns are still filled, so a caller must
// not assume that all columns have equal length.
TEST(LasReader, ZeroGpsTimesReportNoGpsTime) {
    TempFolder folder;
    auto opened = open_las_stream(folder.write("t.las", test::las_bytes(file_with_points(2, 1, 5))), {});
    ASSERT_NE(opened.stream, nullptr);
    EXPECT_FALSE(opened.stream->has_gps_time());
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all));
    EXPECT_TRUE(all.gps_times.empty());
    EXPECT_EQ(all.classes.size(), 5u);
}

// 400,000 colour points: the probe samples runs spread over the whole file.
LasLayout colour_file(std::size_t wide_index, std::uint16_t wide_value) {
    LasLayout file = file_with_points(2, 2, 400'000);
    // Red 200 fits in 8 bits everywhere, so the single green value set below is the only one that
    // can reveal 16-bit colour.
    for (LasPoint& p : file.points) p.rgb[0] = 200;
    file.points[wide_index].rgb[1] = wide_value;
    return file;
}

TEST(LasReader, ColourDepthProbeSamplesTheWholeFile) {
    TempFolder folder;
    const auto windows = probe_sample_windows(400'000, 1);
    ASSERT_GT(windows.size(), 1u);
    // This is the first point after the first sampled run. The assertion below makes sure it does
    // not fall in the second run, for otherwise the probe would see the wide value and the test
    // would check nothing.
    const std::size_t unsampled = windows[0].first + windows[0].count;  // between the first two runs
    ASSERT_LT(unsampled, windows[1].first);
    // The 300 lies where the probe does not look, so the file is judged to be 8-bit and colours
    // are divided by 255. Red 200 gives about 0.784, and 300 / 255 would be 1.18 but is held at 1.
    auto narrow = open_las_stream(folder.write("n.las", test::las_bytes(colour_file(unsampled, 300))), {});
    ASSERT_NE(narrow.stream, nullptr);
    EXPECT_EQ(narrow.stream->format_name(), "LAS 1.2 point format 2, 8-bit colour");
    PointChunk all;
    ASSERT_TRUE(test::read_all(*narrow.stream, all));
    EXPECT_FLOAT_EQ(all.colours[0][0], 200.0f / 255.0f);
    EXPECT_FLOAT_EQ(all.colours[unsampled][1], 1.0f);

    // A wide value only far beyond the first 200,000 points still selects 16-bit colour.
    const std::size_t late = windows.back().first + 10;
    ASSERT_GT(late, 200'000u);
    // Here the value of 1000 lies ten points into the last sampled run, so the probe must see it
    // and choose 16-bit colour.
    auto wide = open_las_stream(folder.write("w.las", test::las_bytes(colour_file(late, 1000))), {});
    ASSERT_NE(wide.stream, nullptr);
    EXPECT_EQ(wide.stream->format_name(), "LAS 1.2 point format 2, 16-bit colour");
}

// Puts the given records, already in byte form, into a one-point LAS 1.2 file. The caller can thus
// pass several records, or ones of an unrelated kind.
std::string wkt_file(const std::string& vlrs) {
    LasLayout file = file_with_points(2, 0, 1);
    file.vlrs = vlrs;
    return test::las_bytes(file);
}

TEST(LasReader, CoordinateSystemRecords) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string vlrs;
        std::string wkt;
        PointStreamLimits limits;
    };
    // The NUL is added as a character of its own, since a plain string literal would be cut at it
    // when converted to std::string.
    const std::string nul_inside = std::string("GEOGCS[\"A\"]") + '\0' + "rest";
    PointStreamLimits small;
    // The record in the row that uses this limit takes 54 header bytes and 5 of text, 59 in all.
    // That exceeds 50, so the text is given up but the file still opens.
    small.max_header_bytes = 50;
    // A WKT record counts only with both the user ID LASF_Projection and the record ID 2112, and
    // the first such record wins. Each row without usable WKT must give an empty text, never a
    // refusal.
    const std::vector<Case> cases = {
        {"first_of_two",
         test::las_vlr("LASF_Projection", 2112, "ONE") + test::las_vlr("LASF_Projection", 2112, "TWO"),
         "ONE",
         {}},
        {"nul_cuts", test::las_vlr("LASF_Projection", 2112, nul_inside), "GEOGCS[\"A\"]", {}},
        {"geotiff_only", test::las_vlr("LASF_Projection", 34735, std::string(16, '\1')), "", {}},
        {"other_user",
         test::las_vlr("liblas", 2112, "NOPE") + test::las_vlr("LASF_Projection", 2112, "YES"),
         "YES",
         {}},
        {"gap_too_large", test::las_vlr("LASF_Projection", 2112, "LARGE"), "", small},
        // A text of blanks declares no coordinate system.
        {"blank_text", test::las_vlr("LASF_Projection", 2112, std::string(" \t\r\n\0", 5)), "", {}},
    };
    for (const Case& c : cases) {
        auto opened = open_las_stream(folder.write(std::string(c.name) + ".las", wkt_file(c.vlrs)), c.limits);
        ASSERT_NE(opened.stream, nullptr) << c.name << ": " << opened.error;
        EXPECT_EQ(opened.stream->crs_wkt(), c.wkt) << c.name;
    }
}

// LAS 1.4 files whose coordinate system may sit in extended records after the points.
TEST(LasReader, CoordinateSystemInExtendedRecords) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string vlrs;
        std::string evlrs;
        std::uint32_t count;
        std::int64_t start_shift;  // added to the end of the point data
        std::string wkt;
        // The default lets rows leave out the limits; only the row on the header budget sets them.
        PointStreamLimits limits = {};
    };
    const std::string wkt_record =
        test::las_evlr("LASF_Projection", 2112, std::string("GEOGCS[\"E\"]") + '\0');
    const std::string other_record = test::las_evlr("pylastest", 42, "Test 1 2");
    PointStreamLimits small;
    // The WKT text has 11 characters and its closing NUL, 12 bytes in all, so a budget of 8 is too
    // small for it.
    small.max_header_bytes = 8;
    // The declared count bounds the search: with a count of 1 the second record is not looked at,
    // and a count of 1000 does no harm when the text is found first. The huge length is 2^64 - 2;
    // adding the 60-byte record header in 64 bits would wrap round to 58 and seem to fit. A
    // regular record before the points takes precedence over an extended one.
    const std::vector<Case> cases = {
        {"only_record", "", wkt_record, 1, 0, "GEOGCS[\"E\"]"},
        {"after_another_record", "", other_record + wkt_record, 2, 0, "GEOGCS[\"E\"]"},
        {"not_counted", "", other_record + wkt_record, 1, 0, ""},
        {"count_beyond_records", "", wkt_record, 1000, 0, "GEOGCS[\"E\"]"},
        {"regular_record_wins", test::las_vlr("LASF_Projection", 2112, "VLR"), wkt_record, 1, 0, "VLR"},
        {"geotiff_only", "", test::las_evlr("LASF_Projection", 34735, std::string(16, '\1')), 1, 0, ""},
        {"start_beyond_file_end", "", wkt_record, 1, 1'000'000, ""},
        {"start_inside_points", "", wkt_record, 1, -30, ""},
        {"header_cut_by_file_end", "", wkt_record.substr(0, 40), 1, 0, ""},
        {"data_past_file_end", "", test::las_evlr("LASF_Projection", 2112, "GEOGCS", 7), 1, 0, ""},
        {"huge_length", "", test::las_evlr("LASF_Projection", 2112, "GEOGCS", ~std::uint64_t{0} - 1), 1, 0,
         ""},
        {"larger_than_header_budget", "", wkt_record, 1, 0, "", small},
        {"blank_text", "", test::las_evlr("LASF_Projection", 2112, std::string("  \n\0", 4)), 1, 0, ""},
    };
    for (const Case& c : cases) {
        LasLayout file = file_with_points(4, 6, 3);
        file.vlrs = c.vlrs;
        std::string bytes = test::las_bytes(file);
        // The size is taken before the call appends anything, so a shift of 0 means the exact end
        // of the points. The sum is done in signed numbers because one row shifts the start back
        // by 30.
        test::append_las_evlrs(
            bytes, c.evlrs, c.count,
            static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes.size()) + c.start_shift));
        auto opened = open_las_stream(folder.write(std::string(c.name) + ".las", bytes), c.limits);
        ASSERT_NE(opened.stream, nullptr) << c.name << ": " << opened.error;
        EXPECT_EQ(opened.stream->crs_wkt(), c.wkt) << c.name;
        // Whatever the extended records look like, the three points in front of them must still be
        // read.
        PointChunk all;
        EXPECT_TRUE(test::read_all(*opened.stream, all)) << c.name;
        EXPECT_EQ(all.positions.size(), 3u) << c.name;
    }
}

// A GeoTIFF key directory: version 1.1.0 and its keys, each (id, location, count, value).
std::string geokey_directory(const std::vector<std::array<std::uint16_t, 4>>& keys) {
    std::string data;
    // The directory opens with four 16-bit numbers, the last being the key count. Two keys thus
    // give 4 + 2 * 4 = 12 numbers, or 24 bytes. The casts give the braced list one element type.
    for (std::uint16_t field :
         {std::uint16_t{1}, std::uint16_t{1}, std::uint16_t{0}, static_cast<std::uint16_t>(keys.size())})
        test::append_value(data, field);
    for (const auto& key : keys) {
        for (std::uint16_t field : key) test::append_value(data, field);
    }
    return data;
}

TEST(LasReader, GeoTiffKeysAreNamedByTheirMeaning) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::array<std::uint16_t, 4>> keys;
        std::string text;
    };
    // A location of 0 means that the fourth number is the value itself, so it is printed after the
    // name. A location of 34736 refers to another record, and such a key is listed by name alone.
    // An ID without a known name is shown as its number.
    const Case cases[] = {
        {"projected",
         {{1024, 0, 1, 1}, {3072, 0, 1, 32633}},
         "GTModelTypeGeoKey 1, ProjectedCSTypeGeoKey 32633"},
        // The datum shift's seven doubles lie in the double-parameters record.
        {"datum_shift",
         {{2048, 0, 1, 4326}, {2062, 34736, 7, 0}},
         "GeographicTypeGeoKey 4326, GeogTOWGS84GeoKey"},
        {"unknown", {{50000, 0, 1, 3}}, "key 50000 3"},
    };
    for (const Case& c : cases) {
        const std::string file = wkt_file(test::las_vlr("LASF_Projection", 34735, geokey_directory(c.keys)));
        auto opened = open_las_stream(folder.write(std::string(c.name) + ".las", file), {});
        ASSERT_NE(opened.stream, nullptr) << c.name << ": " << opened.error;
        EXPECT_EQ(opened.stream->geotiff_keys(), c.text) << c.name;
    }
}

// With scale 1 and offset 1e12 the points lie at exactly 1e12 and 1e12 + 1, both of which a double
// holds exactly. The first is on the limit and passes; the second is beyond it.
TEST(LasReader, RenderSafeLimitIsInclusive) {
    TempFolder folder;
    LasLayout file = file_with_points(2, 0, 2);
    file.scale[0] = 1.0;
    file.offset[0] = 1e12;
    file.points[0].x = 0;
    file.points[1].x = 1;
    auto opened = open_las_stream(folder.write("c.las", test::las_bytes(file)), {});
    ASSERT_NE(opened.stream, nullptr);
    PointChunk chunk;
    // Reading one point at a time keeps the bad point out of the first chunk, so the good one can
    // be checked before the failure.
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 1));
    EXPECT_EQ(chunk.positions[0][0], 1e12);
    EXPECT_FALSE(opened.stream->read_chunk(chunk, 1));
    EXPECT_EQ(opened.stream->error(), "LAS coordinates exceed the render-safe coordinate limit");
    EXPECT_FALSE(opened.stream->read_chunk(chunk, 1));  // stays failed
    // A rewind clears the failure and returns to the first point, which is then readable again.
    ASSERT_TRUE(opened.stream->rewind());
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 1));
    EXPECT_EQ(chunk.positions[0][0], 1e12);
}

TEST(LasReader, ChunkContract) {
    TempFolder folder;
    auto opened = open_las_stream(folder.write("c.las", test::las_bytes(file_with_points(2, 3, 5))), {});
    ASSERT_NE(opened.stream, nullptr);
    PointChunk chunk;
    // The chunk starts with nine stale entries in two columns. A read must replace them, and must
    // also empty the time column, as the times in this file are all zero.
    chunk.positions.assign(9, Vec3d{7, 7, 7});
    chunk.gps_times.assign(9, 1.0);
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 3));
    EXPECT_EQ(chunk.positions.size(), 3u);
    EXPECT_TRUE(chunk.gps_times.empty());
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 100));
    EXPECT_EQ(chunk.positions.size(), 2u);
    EXPECT_EQ(chunk.colours.size(), 2u);
    // The end of the file is not an error: each further read returns true with empty columns. A
    // caller therefore stops at an empty chunk and takes false to mean failure.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(opened.stream->read_chunk(chunk, 100));
        EXPECT_TRUE(chunk.positions.empty() && chunk.intensities.empty() && chunk.classes.empty());
    }
    // A request for zero points fails even at the end, since its empty result could not be told
    // from the end of the file.
    EXPECT_FALSE(opened.stream->read_chunk(chunk, 0));
    EXPECT_EQ(opened.stream->error(), "LAS chunk request must allow at least one point");
}

// Ranges read on their own, even after a rewind, together give the whole file's points in order,
// for any number of them up to the point count; more ranges than points give none.
TEST(LasReader, SplitRangesReadTheWholeFileInOrder) {
    TempFolder folder;
    LasLayout file = file_with_points(4, 7, 1'003);
    for (std::size_t i = 0; i < file.points.size(); ++i) {
        // The multipliers keep every value within 16 bits: 1002 * 37 is 37,074 and 1002 * 61 is
        // 61,122. Intensity, time and red differ from point to point, so a repeated or misplaced
        // point shows up.
        file.points[i].intensity = static_cast<std::uint16_t>(i * 37);
        file.points[i].byte16 = static_cast<std::uint8_t>(i % 23);
        file.points[i].gps_time = 1.0 + static_cast<double>(i);
        file.points[i].rgb[0] = static_cast<std::uint16_t>(i * 61);
    }
    auto opened = open_las_stream(folder.write("r.las", test::las_bytes(file)), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    PointChunk whole;
    ASSERT_TRUE(test::read_all(*opened.stream, whole));
    // 1,003 is not divisible by 2, 3 or 7, so those ranges cannot all be equal; the last count
    // leaves one point in each. The split comes after the stream has been read to its end, so it
    // must not depend on the current position.
    for (const std::size_t parts : {1u, 2u, 3u, 7u, 1'003u}) {
        auto ranges = opened.stream->split(parts);
        ASSERT_EQ(ranges.size(), parts);
        PointChunk joined, range;
        std::uint64_t counted = 0;
        for (auto& reader : ranges) {
            PointChunk ignored;
            // Reading a little and rewinding first shows that a range goes back to its own first
            // point and not to the file's.
            ASSERT_TRUE(reader->read_chunk(ignored, 2));
            ASSERT_TRUE(reader->rewind());
            ASSERT_TRUE(test::read_all(*reader, range, 64)) << reader->error();
            EXPECT_EQ(range.positions.size(), reader->point_count());
            counted += reader->point_count();
            for (std::size_t i = 0; i < range.positions.size(); ++i) {
                joined.positions.push_back(range.positions[i]);
                joined.intensities.push_back(range.intensities[i]);
                joined.colours.push_back(range.colours[i]);
                joined.classes.push_back(range.classes[i]);
                joined.returns.push_back(range.returns[i]);
                joined.gps_times.push_back(range.gps_times[i]);
            }
        }
        EXPECT_EQ(counted, opened.stream->point_count()) << parts;
        EXPECT_EQ(joined.positions, whole.positions) << parts;
        EXPECT_EQ(joined.intensities, whole.intensities) << parts;
        EXPECT_EQ(joined.colours, whole.colours) << parts;
        EXPECT_EQ(joined.classes, whole.classes) << parts;
        EXPECT_EQ(joined.returns, whole.returns) << parts;
        EXPECT_EQ(joined.gps_times, whole.gps_times) << parts;
    }
    // Zero ranges, or one more than there are points, give an empty list rather than empty ranges.
    EXPECT_TRUE(opened.stream->split(1'004).empty());
    EXPECT_TRUE(opened.stream->split(0).empty());
}

TEST(LasReader, TruncatedPointDataFailsTheChunkNeverCrashes) {
    TempFolder folder;
    const std::string full = test::las_bytes(file_with_points(2, 0, 50));
    // Starts with an empty file and grows it in steps of 7 bytes, so the cuts fall in the header
    // as well as within point records. Each file lacks at least one byte and must be refused at
    // opening with a reason.
    for (std::size_t cut = 0; cut < full.size(); cut += 7) {
        auto opened = open_las_stream(folder.write("t.las", full.substr(0, cut)), {});
        EXPECT_EQ(opened.stream, nullptr) << cut;
        EXPECT_FALSE(opened.error.empty());
    }
}

}  // namespace
}  // namespace zavrin::desktop
