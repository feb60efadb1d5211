/*
 * Tests the PLY reader on small files built in memory and written to a temporary folder. A table
 * of header and data variants states for each whether opening fails, whether a later full read
 * fails, and how many points are declared. Separate tests cover what a table row cannot express:
 * colour scaling, the line length limit, rewinding under a byte budget, splitting into ranges and
 * the configured limits. The distinction between the two stages matters throughout, because schema
 * and size faults must surface at opening while faulty values appear when the rows are read.
 */
#include "pointfiles/ply_reader.hpp"

#include "pointfiles/ply_format.hpp"

#include "cloud_test_files.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zavrin::desktop {
namespace {

using test::TempFolder;

// Concatenates the raw bytes of the floats with no separators, which is how the rows of a binary
// PLY file are laid out.
std::string binary_floats(std::initializer_list<float> values) {
    std::string bytes;
    for (float v : values) test::append_value(bytes, v);
    return bytes;
}

// Ends in "end_header\n", which is 11 characters long. Table cases cut off those 11 characters to
// insert a further element, so changing the ending breaks them.
const std::string xyz_ascii_header =
    "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n";
// Declares two vertices of 12 bytes, so exactly 24 bytes of data must follow.
const std::string xyz_binary_header =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
    "property float y\nproperty float z\nend_header\n";

// open_error: expected refusal at opening; read_error: expected failure of a full pass.
using PlyCase = test::ReaderCase;

// Each entry holds a name, the file's bytes, the opening error, the read error and a point count.
// An empty error means that the stage succeeds. The count is 0 when opening is refused; otherwise
// it is the vertex count declared in the header, even if the read then fails. For example,
// plus_sign declares two vertices and keeps 2, although its first row is already rejected.
std::vector<PlyCase> ply_cases() {
    const std::string ascii_rows = "1 2 3\n4 5 6\n";
    // Some pairs mark a boundary. Spaces, tabs or a carriage return may follow the magic word, but
    // a vertical tab may not. Blank lines may end an ASCII file, while one extra newline after
    // binary data is an error. A coordinate of 1e12 passes and 1.0000001e12 does not. A binary
    // file that is one float short, 20 bytes of 24, is refused at opening, since its size can be
    // worked out from the header. A NaN is rejected even in a property the reader has no use for,
    // such as nx.
    return {
        {"crlf_header",
         "ply\r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float x\r\nproperty float y\r\n"
         "property float z\r\nend_header\r\n1 2 3\r\n4 5 6\r\n",
         "", "", 2},
        {"blank_after_magic", "ply\n\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n",
         "PLY format must be ASCII or binary_little_endian 1.0", "", 0},
        {"magic_with_trailing_blanks",
         "ply \t\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
         "property float z\nend_header\n" +
             ascii_rows,
         "", "", 2},
        {"magic_with_blank_and_crlf",
         "ply \r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float x\r\n"
         "property float y\r\nproperty float z\r\nend_header\r\n" +
             ascii_rows,
         "", "", 2},
        {"magic_with_word", "ply x\nformat ascii 1.0\n", "PLY first line must be exactly 'ply'", "", 0},
        {"magic_glued_to_text", "plyx\nformat ascii 1.0\n", "PLY first line must be exactly 'ply'", "", 0},
        {"magic_after_blank", " ply\nformat ascii 1.0\n", "PLY first line must be exactly 'ply'", "", 0},
        {"magic_with_vertical_tab", "ply\v\nformat ascii 1.0\n", "PLY first line must be exactly 'ply'", "",
         0},
        {"comments_anywhere",
         "ply\nformat ascii 1.0\ncomment " + std::string(300 * 2, 'a') +
             "\nelement vertex 2\nobj_info a b c\nproperty float x\ncomment x\nproperty float y\n"
             "property float z\nend_header\n" +
             ascii_rows,
         "", "", 2},
        {"many_word_comment",
         "ply\nformat ascii 1.0\ncomment" +
             [] {
                 // Builds 300 one-letter words, 600 bytes in all. The comments_anywhere case has a
                 // comment of the same length in a single word, so together they cover both long
                 // words and many words.
                 std::string words;
                 for (int i = 0; i < 300; ++i) words += " w";
                 return words;
             }() +
             "\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nend_header\n" +
             ascii_rows,
         "", "", 2},
        {"comment_before_format", "ply\ncomment hi\nformat ascii 1.0\n",
         "PLY format must be ASCII or binary_little_endian 1.0", "", 0},
        {"big_endian", "ply\nformat binary_big_endian 1.0\n", "PLY binary_big_endian is unsupported", "", 0},
        {"version_1_1", "ply\nformat ascii 1.1\n", "PLY format must be ASCII or binary_little_endian 1.0", "",
         0},
        {"upper_case_names",
         "ply\nformat ascii 1.0\nelement Vertex 1\nproperty FLOAT X\nproperty float y\n"
         "property float z\nend_header\n1 2 3\n",
         "", "", 1},
        {"vertex_after_face", "ply\nformat ascii 1.0\nelement face 0\nelement vertex 1\n",
         "PLY vertex element must precede non-vertex elements", "", 0},
        {"second_vertex", "ply\nformat ascii 1.0\nelement vertex 1\nelement vertex 1\n",
         "PLY must contain exactly one vertex element before other elements", "", 0},
        {"list_on_vertex",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar int vertex_indices\n",
         "PLY vertex properties cannot be list-valued", "", 0},
        {"list_on_face_skipped",
         xyz_ascii_header.substr(0, xyz_ascii_header.size() - 11) +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + ascii_rows +
             "3 0 1 1\n",
         "", "", 2},
        {"float_list_count",
         "ply\nformat ascii 1.0\nelement vertex 1\nelement face 1\n"
         "property list float int vertex_indices\n",
         "PLY list property has unsupported scalar type", "", 0},
        {"bool_type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty bool x\n",
         "PLY property has unsupported scalar type", "", 0},
        {"no_z",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n",
         "PLY vertex schema requires x, y, and z properties", "", 0},
        {"red_green_no_blue",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
         "property float z\nproperty uchar red\nproperty uchar green\nend_header\n1 2 3 4 5\n",
         "PLY RGB requires red, green, and blue together", "", 0},
        {"zero_vertices",
         "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
         "property float z\nend_header\n",
         "PLY vertex element must contain at least one point", "", 0},
        {"no_end_header", "ply\nformat ascii 1.0\nelement vertex 1\n", "PLY header ended before end_header",
         "", 0},
        {"empty_file", "", "PLY header is empty", "", 0},
        {"int_token_with_fraction",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty int x\nproperty int y\n"
         "property int z\nend_header\n1.0 2 3\n",
         "", "PLY vertex row has an invalid, non-finite, or out-of-range scalar value", 1},
        {"plus_sign", xyz_ascii_header + "+1 2 3\n4 5 6\n", "",
         "PLY vertex row has an invalid, non-finite, or out-of-range scalar value", 2},
        {"uchar_300",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar k\nend_header\n1 2 3 300\n",
         "", "PLY vertex row has an invalid, non-finite, or out-of-range scalar value", 1},
        {"nan_float", xyz_ascii_header + "nan 2 3\n4 5 6\n", "",
         "PLY vertex row has an invalid, non-finite, or out-of-range scalar value", 2},
        {"float_colour_above_one",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
         "property float z\nproperty float red\nproperty float green\nproperty float blue\n"
         "end_header\n1 2 3 1.5 0 0\n",
         "", "PLY floating RGB values must be in range [0, 1]", 1},
        {"extra_tokens", xyz_ascii_header + "1 2 3 4\n4 5 6\n", "", "PLY vertex row has extra tokens", 2},
        {"blank_row", xyz_ascii_header + "1 2 3\n\n4 5 6\n", "", "PLY vertex row is truncated", 2},
        {"ascii_trailing_blank_lines", xyz_ascii_header + ascii_rows + "\n\n  \n", "", "", 2},
        {"ascii_trailing_text", xyz_ascii_header + ascii_rows + "x\n", "",
         "PLY has trailing non-whitespace data", 2},
        {"binary_trailing_byte", xyz_binary_header + binary_floats({1, 2, 3, 4, 5, 6}) + "\n", "",
         "PLY has trailing non-whitespace data", 2},
        {"binary_short", xyz_binary_header + binary_floats({1, 2, 3, 4, 5}),
         "PLY binary vertex data exceeds available or configured byte budget", "", 0},
        {"binary_nan_unused_property",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
         "property float y\nproperty float z\nproperty float nx\nend_header\n" +
             binary_floats({1, 2, 3, std::nanf("")}),
         "", "PLY binary scalar is non-finite or out of range", 1},
        {"coordinate_at_limit",
         xyz_ascii_header.substr(0, 0) +
             "ply\nformat ascii 1.0\nelement vertex 1\n"
             "property double x\nproperty double y\nproperty double z\nend_header\n1e12 0 0\n",
         "", "", 1},
        {"coordinate_above_limit",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nproperty double y\n"
         "property double z\nend_header\n1.0000001e12 0 0\n",
         "", "PLY coordinates exceed the render-safe coordinate limit", 1},
        {"bad_face_row",
         xyz_ascii_header.substr(0, xyz_ascii_header.size() - 11) +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + ascii_rows + "3 0 1\n",
         "", "PLY non-vertex row is malformed or truncated", 2},
    };
}

// Adds no state of its own; it exists to carry one table entry to the test body.
class PlyEdgeCases : public ::testing::TestWithParam<PlyCase> {};

// Every entry gets its own folder, so the fixed file name cannot clash between cases. The opened
// stream is declared after the folder and is therefore destroyed before it.
TEST_P(PlyEdgeCases, OpenAndReadAsTheTableSays) {
    const PlyCase& c = GetParam();
    TempFolder folder;
    PointStreamOpenResult opened = open_ply_stream(folder.write("case.ply", c.bytes), {});
    test::expect_as_the_table_says(opened, c);
}

// Uses the entry's name as the test's suffix, so a failure names its case. GoogleTest accepts only
// letters, digits and underscores here and needs the names to be unique, which new entries must
// respect.
INSTANTIATE_TEST_SUITE_P(Table, PlyEdgeCases, ::testing::ValuesIn(ply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlyReader, ScalesIntegerColoursByTheirTypeMaximum) {
    TempFolder folder;
    // The three channels have different integer types on purpose. Each is divided by its own
    // type's maximum: 255 for uchar, 65535 for ushort and 127 for the signed char, so the first
    // point is pure white.
    const std::string text =
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nproperty float intensity\nproperty uchar red\nproperty ushort green\n"
        "property char blue\nend_header\n1 2 3 7.5 255 65535 127\n4 5 6 0 0 0 64\n";
    auto opened = open_ply_stream(folder.write("c.ply", text), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_TRUE(opened.stream->has_intensity());
    EXPECT_TRUE(opened.stream->has_rgb());
    EXPECT_EQ(opened.stream->format_name(), "PLY ASCII 1.0");
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all));
    ASSERT_EQ(all.colours.size(), 2u);
    EXPECT_FLOAT_EQ(all.colours[0][0], 1.0f);
    EXPECT_FLOAT_EQ(all.colours[0][1], 1.0f);
    EXPECT_FLOAT_EQ(all.colours[0][2], 1.0f);
    // A half-way value exposes a wrong divisor: 64 / 127 is about 0.504, whereas dividing by 255
    // would give about 0.251.
    EXPECT_FLOAT_EQ(all.colours[1][2], 64.0f / 127.0f);
    // Intensity is passed through as stored, with no scaling to 0..1.
    EXPECT_FLOAT_EQ(all.intensities[0], 7.5f);
    // Attributes that the file does not declare stay empty instead of being filled with defaults.
    EXPECT_TRUE(all.classes.empty() && all.returns.empty() && all.gps_times.empty());
}

// The long line is a comment in the header. Its 8-byte "comment " prefix counts towards the limit,
// so the filler is the limit minus 8, and the newline that begins the tail does not count. One
// more filler byte must tip the line over.
TEST(PlyReader, LineOfExactlyOneMebibyteIsAcceptedAndOneMoreIsRefused) {
    TempFolder folder;
    const std::string head = "ply\nformat ascii 1.0\ncomment ";
    const std::string tail =
        "\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n";
    const std::string exact =
        head + std::string(ply_max_line_bytes - std::string("comment ").size(), 'a') + tail;
    auto accepted = open_ply_stream(folder.write("exact.ply", exact), {});
    EXPECT_NE(accepted.stream, nullptr) << accepted.error;
    const std::string longer =
        head + std::string(ply_max_line_bytes - std::string("comment ").size() + 1, 'a') + tail;
    auto refused = open_ply_stream(folder.write("longer.ply", longer), {});
    EXPECT_EQ(refused.error, "PLY line exceeds the 1 MiB safety limit");
}

TEST(PlyReader, RewindRestartsTheByteBudgetAndRepeatsThePoints) {
    TempFolder folder;
    std::string bytes = xyz_binary_header + binary_floats({1, 2, 3, 4, 5, 6});
    const auto path = folder.write("r.ply", bytes);
    PointStreamLimits limits;
    // With no bytes to spare, a rewind that kept the earlier count would make the second pass run
    // out of budget.
    limits.max_bytes = bytes.size();  // one pass uses the whole budget
    auto opened = open_ply_stream(path, limits);
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->format_name(), "PLY binary_little_endian 1.0");
    PointChunk first, second;
    // Reading one point at a time spreads the pass over several calls, so the budget has to hold
    // across chunks.
    ASSERT_TRUE(test::read_all(*opened.stream, first, 1));
    ASSERT_TRUE(opened.stream->rewind());
    ASSERT_TRUE(test::read_all(*opened.stream, second, 1));
    EXPECT_EQ(first.positions, second.positions);
    // Guards against two empty results passing the comparison above.
    EXPECT_EQ(first.positions.size(), 2u);
}

// Binary rows with the vertices first are read in ranges, side by side: together, even after a
// rewind, they give the whole file's points in order, and only the last range reads what follows
// the vertices, so a fault there fails it alone. Text files are not split.
TEST(PlyReader, SplitRangesReadTheWholeFileInOrder) {
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 11\nproperty float x\nproperty float y\n"
        "property float z\nproperty ushort intensity\nelement face 1\nproperty list uchar int vertex_index\n"
        "end_header\n";
    std::string rows;
    for (int i = 0; i < 11; ++i) {
        // Each row has distinct values, so a lost, repeated or misplaced vertex shows up in the
        // comparison. Row 2 is 1, 102, -6 with intensity 2000, and takes 14 bytes: three floats
        // and a ushort.
        rows += binary_floats({0.5f * i, 100.0f + i, -3.0f * i});
        test::append_value(rows, static_cast<std::uint16_t>(i * 1000));
    }
    // The face is a count byte of 3 followed by three 4-byte indices, 13 bytes that only the last
    // range has to go through.
    std::string face(1, '\3');
    for (int v : {0, 1, 2}) test::append_value(face, static_cast<std::int32_t>(v));
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> parts;  // how many ranges to ask for
        std::size_t refused_parts;       // a number of ranges the file is not split into
        const char* last_range_error;
    };
    // Eleven vertices can be split into as many as 11 ranges of one vertex, but not into 12 or
    // into 0. The ASCII case has no part counts to try and just checks that a request for 2 is
    // turned down.
    const Case cases[] = {
        {"vertices_then_a_face", header + rows + face, {1, 2, 3, 11}, 12, ""},
        {"trailing_bytes", header + rows + face + "x", {1, 3}, 0, "PLY has trailing non-whitespace data"},
        {"ascii", xyz_ascii_header + "1 2 3\n4 5 6\n", {}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        auto opened = open_ply_stream(folder.write("s.ply", c.bytes), {});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        // An empty result means that the stream was not split. The stream itself must remain
        // usable, because the full read follows.
        EXPECT_TRUE(opened.stream->split(c.refused_parts).empty());
        PointChunk whole;
        // The outcome is kept rather than asserted, since the trailing_bytes case is meant to fail
        // here. It becomes the expected result for the last range.
        const bool whole_read = test::read_all(*opened.stream, whole, 4);
        EXPECT_EQ(opened.stream->error(), c.last_range_error);
        for (const std::size_t parts : c.parts) {
            SCOPED_TRACE(parts);
            // Splitting happens after the stream has been read to its end or to an error, so the
            // ranges must not depend on its current position.
            auto ranges = opened.stream->split(parts);
            ASSERT_EQ(ranges.size(), parts);
            PointChunk joined;
            for (std::size_t k = 0; k < ranges.size(); ++k) {
                PointChunk ignored, range;
                // Reads one point and rewinds before the real pass. The rewind has to return to
                // the start of this range; going back to the file's first vertex would put wrong
                // points into the joined result.
                ASSERT_TRUE(ranges[k]->read_chunk(ignored, 1));
                ASSERT_TRUE(ranges[k]->rewind());
                const bool read = test::read_all(*ranges[k], range, 2);
                const bool last = k + 1 == ranges.size();
                // Earlier ranges must succeed even when the file has a fault after the vertices.
                EXPECT_EQ(read, last ? whole_read : true);
                EXPECT_EQ(ranges[k]->error(), last ? c.last_range_error : "");
                // A range reports its own number of points, not the number in the file.
                EXPECT_EQ(range.positions.size(), ranges[k]->point_count());
                joined.positions.insert(joined.positions.end(), range.positions.begin(),
                                        range.positions.end());
                joined.intensities.insert(joined.intensities.end(), range.intensities.begin(),
                                          range.intensities.end());
            }
            // Ranges were appended in index order, so equality shows that they neither overlap nor
            // leave gaps.
            EXPECT_EQ(joined.positions, whole.positions);
            EXPECT_EQ(joined.intensities, whole.intensities);
        }
    }
}

TEST(PlyReader, LimitsRefuseLargeFilesAtOpening) {
    TempFolder folder;
    const auto path = folder.write("l.ply", xyz_ascii_header + "1 2 3\n4 5 6\n");
    // Each limit is set on a fresh object, so that every refusal has a single cause. The file
    // declares two points against a limit of one.
    PointStreamLimits points;
    points.max_points = 1;
    EXPECT_EQ(open_ply_stream(path, points).error, "PLY vertex count exceeds configured point limit");
    PointStreamLimits header;
    // Ten bytes end inside the format line, long before end_header.
    header.max_header_bytes = 10;
    EXPECT_EQ(open_ply_stream(path, header).error, "PLY header exceeds configured byte limit");
    // The content is an incomplete header too, yet the error concerns the extension, so that is
    // reported ahead of any header fault.
    EXPECT_EQ(open_ply_stream(folder.write("l.txt", "ply\n"), {}).error,
              "PLY reader accepts only .ply files");
}

}  // namespace
}  // namespace zavrin::desktop
