/*
 * Feeds small PCD files, built as strings, to open_pcd_stream and checks the points or the exact
 * error text that comes back. Faults in the header, and binary data that is too short, are
 * reported on opening; faults in the rows appear only on reading, through the stream's own error.
 * A table covers the many small variations, and the separate tests below it cover decoding, colour
 * choice and limits.
 */
#include "pointfiles/pcd_reader.hpp"

#include "cloud_test_files.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

using test::TempFolder;

// Builds a header without a COUNT line, so each field has one value. The points argument holds
// whole lines, which lets a case choose any mix of WIDTH, HEIGHT and POINTS. The text ends right
// after the DATA line, so rows can be appended directly.
std::string header(const std::string& fields, const std::string& size, const std::string& type,
                   const std::string& points, const std::string& data) {
    return "# .PCD v0.7\nVERSION 0.7\nFIELDS " + fields + "\nSIZE " + size + "\nTYPE " + type + "\n" +
           points + "\nVIEWPOINT 0 0 0 1 0 0 0\nDATA " + data + "\n";
}

using PcdCase = test::ReaderCase;

// Each row gives a name, the file's bytes, the error expected on opening, the error expected on
// reading, and the point count. Empty error texts mean success. A case that fails on opening has
// count 0, while one that fails on reading keeps the count its header declares, as in
// unterminated_row_before_the_last with 3.
std::vector<PcdCase> pcd_cases() {
    // Declares two points, which the row cases either meet or miss. The last row may lack its line
    // feed if its values are complete, so "4 5 6" passes, but "4 5" and "4 5 6e" count as
    // truncated. Blank lines are accepted after the last row and refused between rows.
    const std::string xyz = header("x y z", "4 4 4", "F F F", "WIDTH 2\nHEIGHT 1\nPOINTS 2", "ascii");
    // Two rows of three 4-byte floats, 24 bytes in all, exactly what the binary header below
    // declares.
    std::string binary_rows;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) test::append_value(binary_rows, v);
    // After the 24 bytes of rows, a single "x" is trailing data and an error, but a run of zero
    // bytes is accepted as padding.
    const std::string xyz_binary = header("x y z", "4 4 4", "F F F", "WIDTH 2\nHEIGHT 1\nPOINTS 2", "binary");
    return {
        {"lower_keywords_upper_values", "fields X Y Z\nsize 4 4 4\ntype f f f\npoints 1\ndata ASCII\n1 2 3\n",
         "", "", 1},
        {"width_height_only", header("x y z", "4 4 4", "F F F", "WIDTH 640\nHEIGHT 480", "binary"),
         "PCD binary data is shorter than its own header declares", "", 0},
        {"points_agree",
         "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 2\nHEIGHT 1\nPOINTS 2\nDATA ascii\n1 2 3\n4 5 6\n", "",
         "", 2},
        {"points_disagree", header("x y z", "4 4 4", "F F F", "WIDTH 640\nHEIGHT 480\nPOINTS 100", "ascii"),
         "PCD POINTS disagrees with WIDTH x HEIGHT", "", 0},
        {"points_with_height_zero",
         "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 640\nHEIGHT 0\nPOINTS 1\nDATA ascii\n1 2 3\n", "", "",
         1},
        {"no_count_line", header("x y z", "4 4 4", "F F F", "POINTS 1", "ascii") + "1 2 3\n", "", "", 1},
        {"size_3", header("x y z", "4 4 3", "F F I", "POINTS 1", "ascii"),
         "PCD field width is not valid for its type", "", 0},
        {"size_9", header("x y z", "4 4 9", "F F F", "POINTS 1", "ascii"),
         "PCD SIZE entry is not a supported field width", "", 0},
        {"float_of_size_2", header("x y z", "4 4 2", "F F F", "POINTS 1", "ascii"),
         "PCD field width is not valid for its type", "", 0},
        {"bad_type", header("x y z", "4 4 4", "F F Q", "POINTS 1", "ascii"),
         "PCD TYPE entry must be I, U or F", "", 0},
        {"compressed", header("x y z", "4 4 4", "F F F", "POINTS 1", "binary_compressed"),
         "PCD binary_compressed is not supported yet; re-save as binary or ascii", "", 0},
        {"unknown_data", header("x y z", "4 4 4", "F F F", "POINTS 1", "text"),
         "PCD DATA must be ascii or binary", "", 0},
        {"unknown_keyword", "FIELDS x y z\nCOLOUR red\n", "PCD header contains an unsupported declaration",
         "", 0},
        {"no_data_line", "FIELDS x y z\nSIZE 4 4 4\n", "PCD header ended before DATA", "", 0},
        {"no_fields", "POINTS 1\nDATA ascii\n", "PCD header declares no FIELDS", "", 0},
        {"mismatched_lists", header("x y z", "4 4", "F F F", "POINTS 1", "ascii"),
         "PCD FIELDS, SIZE, TYPE and COUNT must describe the same number of fields", "", 0},
        {"no_point_count", header("x y z", "4 4 4", "F F F", "WIDTH 3", "ascii"),
         "PCD declares neither POINTS nor a usable WIDTH and HEIGHT", "", 0},
        {"zero_points", header("x y z", "4 4 4", "F F F", "POINTS 0", "ascii"), "PCD contains no points", "",
         0},
        {"missing_z", header("x y", "4 4", "F F", "POINTS 1", "ascii"), "PCD requires x, y and z fields", "",
         0},
        {"multi_count_x", "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 2 1 1\nPOINTS 1\nDATA ascii\n",
         "PCD x, y and z must each be a single value", "", 0},
        {"colour_of_size_8", header("x y z rgb", "4 4 4 8", "F F F F", "POINTS 1", "ascii"),
         "PCD colour field must be a single 4-byte value", "", 0},
        {"too_many_fields",
         "FIELDS" +
             [] {
                 // Calling the lambda on the spot gives 65 names, f0 to f64, on one FIELDS line.
                 std::string names;
                 for (int i = 0; i < 65; ++i) names += " f" + std::to_string(i);
                 return names;
             }() +
             "\n",
         "PCD declares too many fields", "", 0},
        {"too_many_fields_over_lines",
         [] {
             // Three FIELDS lines of 30 names make 90. No single line comes near the 65 of the
             // case above, so the refusal depends on counting the names over all the lines
             // together.
             std::string text;
             for (int line = 0; line < 3; ++line) {
                 text += "FIELDS";
                 // The line number times 30 keeps the names distinct, from f0 to f89, so a
                 // repeated name cannot be the cause of the error.
                 for (int i = 0; i < 30; ++i) text += " f" + std::to_string(line * 30 + i);
                 text += "\n";
             }
             return text;
         }(),
         "PCD declares too many fields", "", 0},
        {"last_row_without_line_feed", xyz + "1 2 3\n4 5 6", "", "", 2},
        {"last_row_without_line_feed_after_crlf", xyz + "1 2 3\r\n4 5 6\r", "", "", 2},
        {"last_row_without_line_feed_unset_normal",
         header("x y z normal_x", "4 4 4 4", "F F F F", "POINTS 2", "ascii") + "1 2 3 nan\n4 5 6 nan", "", "",
         2},
        {"last_row_short_of_fields", xyz + "1 2 3\n4 5", "", "PCD point rows are truncated", 2},
        {"last_row_only_blanks", xyz + "1 2 3\n  ", "", "PCD point rows are truncated", 2},
        {"last_row_cut_in_exponent", xyz + "1 2 3\n4 5 6e", "", "PCD point rows are truncated", 2},
        {"last_row_cut_after_sign", header("x y z", "4 4 4", "F F I", "POINTS 1", "ascii") + "1 2 -", "",
         "PCD point rows are truncated", 1},
        {"last_row_with_extra_value", xyz + "1 2 3\n4 5 6 7", "",
         "PCD point row does not match the declared fields", 2},
        {"unterminated_row_before_the_last",
         header("x y z", "4 4 4", "F F F", "POINTS 3", "ascii") + "1 2 3\n4 5 6", "",
         "PCD point rows are truncated", 3},
        {"blank_line_between_rows", xyz + "1 2 3\n\n4 5 6\n", "",
         "PCD point row does not match the declared fields", 2},
        {"ascii_trailing_blanks", xyz + "1 2 3\n4 5 6\n\n  \n", "", "", 2},
        {"ascii_trailing_text", xyz + "1 2 3\n4 5 6\n7\n", "",
         "PCD has trailing data after its declared points", 2},
        {"binary_trailing_byte", xyz_binary + binary_rows + "x", "",
         "PCD has trailing data after its declared points", 2},
        {"binary_exact", xyz_binary + binary_rows, "", "", 2},
        {"binary_zero_padding_as_pcl_writes", xyz_binary + binary_rows + std::string(100, '\0'), "", "", 2},
        {"exponent_value", header("x y z", "4 4 4", "F F F", "POINTS 1", "ascii") + "1e3 0 0\n", "", "", 1},
        {"plus_on_integer", header("x y z", "4 4 4", "F F I", "POINTS 1", "ascii") + "1 2 +5\n", "",
         "PCD point row has an invalid or non-finite value", 1},
        {"nan_float", header("x y z", "4 4 4", "F F F", "POINTS 1", "ascii") + "nan 2 3\n", "",
         "PCD point row has an invalid or non-finite value", 1},
        {"comma_separated", header("x y z", "4 4 4", "F F F", "POINTS 1", "ascii") + "1,2,3\n", "",
         "PCD point row does not match the declared fields", 1},
    };
}

class PcdEdgeCases : public ::testing::TestWithParam<PcdCase> {};

TEST_P(PcdEdgeCases, OpenAndReadAsTheTableSays) {
    const PcdCase& c = GetParam();
    TempFolder folder;
    // The stream is declared after the folder and so is destroyed first, before the folder's
    // destructor runs.
    auto opened = open_pcd_stream(folder.write("c.pcd", c.bytes), {});
    test::expect_as_the_table_says(opened, c);
}

// GoogleTest builds the test names from the first column, so these must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PcdEdgeCases, ::testing::ValuesIn(pcd_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcdReader, WidthTimesHeightGivesTheCount) {
    TempFolder folder;
    // There is no POINTS line, so the count must come from 640 x 480. One-byte fields keep a row
    // at 3 bytes and the file under a megabyte.
    std::string text = "FIELDS x y z\nSIZE 1 1 1\nTYPE U U U\nWIDTH 640\nHEIGHT 480\nDATA binary\n";
    // The rows have to be present in full, because opening compares the data's length with the
    // header and would refuse a shorter file.
    text += std::string(640 * 480 * 3, '\1');
    auto opened = open_pcd_stream(folder.write("o.pcd", text), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), 307'200u);
    EXPECT_EQ(opened.stream->format_name(), "PCD binary");
}

TEST(PcdReader, BinaryFieldsDecodeByTypeAndOffset) {
    TempFolder folder;
    // x, y, normal_x (shifts z), z, intensity (count 3: ignored), rgb as float bits, a signed byte.
    std::string text =
        "FIELDS x y normal_x z intensity rgb s\nSIZE 4 8 4 4 4 4 1\nTYPE F F F F F F I\n"
        "COUNT 1 1 2 1 3 1 1\nPOINTS 1\nDATA binary\n";
    // The values follow the FIELDS order without padding. With the sizes and counts above, x
    // starts at byte 0, y at 4, normal_x at 12, z at 20, intensity at 24, rgb at 36 and s at 40,
    // which makes a row of 41 bytes.
    test::append_value(text, 1.5f);
    // A double, because y is declared with SIZE 8; a float here would shift every later field by
    // four bytes.
    test::append_value(text, -2.25);
    // Two values for the COUNT 2 of normal_x. They differ from z, so a reader that skipped only
    // one of them would return 9 instead of 7.
    test::append_value(text, 9.0f);
    test::append_value(text, 9.0f);
    test::append_value(text, 7.0f);
    for (int i = 0; i < 3; ++i) test::append_value(text, 3.0f);
    // The field is declared as a float, but its bits are a packed colour, so they are written as
    // an integer and must not be converted as a number.
    test::append_value(text, std::uint32_t{0x00FF8000});  // red 255, green 128, blue 0
    text += '\xFF';
    auto opened = open_pcd_stream(folder.write("b.pcd", text), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    // Three values per point are not one intensity, so the field is passed over without an error,
    // though its bytes still count towards the offset of rgb.
    EXPECT_FALSE(opened.stream->has_intensity());
    EXPECT_TRUE(opened.stream->has_rgb());
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all));
    EXPECT_EQ(all.positions[0], (Vec3d{1.5, -2.25, 7.0}));
    // Colour bytes are scaled to the range 0 to 1 by dividing by 255.
    EXPECT_FLOAT_EQ(all.colours[0][0], 1.0f);
    EXPECT_FLOAT_EQ(all.colours[0][1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(all.colours[0][2], 0.0f);
    // The fields normal_x and s have no place in the chunk and must not turn up as another
    // attribute.
    EXPECT_TRUE(all.classes.empty() && all.returns.empty() && all.gps_times.empty());
    EXPECT_TRUE(opened.stream->crs_wkt().empty());
    EXPECT_FALSE(opened.stream->coordinate_offset().has_value());
}

TEST(PcdReader, RgbaWinsOverRgbAndTheFirstRgbWins) {
    TempFolder folder;
    // The two colours are chosen to tell the fields apart: rgb is 255, pure blue, and rgba is
    // 65280, or 0xFF00, pure green. Had rgb been used, green would be 0 and blue 1.
    const std::string text =
        "FIELDS x y z rgb rgba\nSIZE 4 4 4 4 4\nTYPE F F F U U\nPOINTS 1\nDATA ascii\n"
        "0 0 0 255 65280\n";
    auto opened = open_pcd_stream(folder.write("c.pcd", text), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all));
    EXPECT_FLOAT_EQ(all.colours[0][1], 1.0f);  // 65280 = green 255
    EXPECT_FLOAT_EQ(all.colours[0][2], 0.0f);
}

TEST(PcdReader, SignedAndUnsignedBytes) {
    TempFolder folder;
    const std::string base = "FIELDS x y z\nSIZE 4 4 1\nTYPE F F ";
    // The same byte 0xFF is read under both types: as a signed value it is -1, as an unsigned one
    // 255. Only the TYPE letter of z differs between the two files.
    for (const auto& [type, expected] : {std::pair{"I", -1.0}, std::pair{"U", 255.0}}) {
        std::string text = base + type + "\nPOINTS 1\nDATA binary\n";
        test::append_value(text, 0.0f);
        test::append_value(text, 0.0f);
        text += '\xFF';
        // Both rounds write the same file name; the first stream is destroyed at the end of its
        // round, before the file is written again.
        auto opened = open_pcd_stream(folder.write("s.pcd", text), {});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        PointChunk all;
        ASSERT_TRUE(test::read_all(*opened.stream, all));
        EXPECT_EQ(all.positions[0][2], expected) << type;
    }
}

TEST(PcdReader, HeaderByteLimitAndOverflowingRowCount) {
    TempFolder folder;
    PointStreamLimits limits;
    // The first line takes 13 bytes, so the limit falls inside the second line, before any DATA
    // line could be found.
    limits.max_header_bytes = 16;
    EXPECT_EQ(open_pcd_stream(folder.write("h.pcd", "FIELDS x y z\nSIZE 4 4 4\n"), limits).error,
              "PCD header exceeds configured byte limit");
    // The count is the largest 64-bit value and a row takes 24 bytes, so the total size does not
    // fit in 64 bits. The file must still be refused as too short.
    const std::string huge =
        "FIELDS x y z\nSIZE 8 8 8\nTYPE F F F\nCOUNT 1 1 1\nPOINTS 18446744073709551615\nDATA binary\n";
    PointStreamLimits unlimited;
    // Equal to the declared count, so the point limit lets the file through to the check of its
    // data length.
    unlimited.max_points = ~0ULL;
    EXPECT_EQ(open_pcd_stream(folder.write("o.pcd", huge), unlimited).error,
              "PCD binary data is shorter than its own header declares");
    // With the default limits the same bytes give the point limit error instead, so that check
    // comes before the one on length.
    EXPECT_EQ(open_pcd_stream(folder.write("p.pcd", huge), {}).error,
              "PCD point count exceeds configured point limit");
}

TEST(PcdReader, AsciiRowsBeyondTheFileDoNotDriveTheReservation) {
    TempFolder folder;
    // Lifting the limit leaves the declared 4,000,000,000,000 points unchecked on opening. Text
    // rows have no fixed width, so this file opens although it holds one row.
    PointStreamLimits unlimited;
    unlimited.max_points = ~0ULL;
    auto opened = open_pcd_stream(folder.write("a.pcd",
                                               "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 4000000000000\n"
                                               "DATA ascii\n1 2 3\n"),
                                  unlimited);
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    PointChunk chunk;
    // The request is unlimited as well, so neither it nor the header bounds the memory asked for.
    // Reserving three doubles for each declared point would take about 96 terabytes; the read must
    // instead reach the end of the file and report the missing rows.
    EXPECT_FALSE(opened.stream->read_chunk(chunk, ~0ULL));
    EXPECT_EQ(opened.stream->error(), "PCD point rows are truncated");
}

}  // namespace
}  // namespace zavrin::desktop
