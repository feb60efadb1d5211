/*
 * Checks the PLY and PCD map writers in two ways. Small clouds are compared byte by byte: header
 * text, row size, colour rounding and the refusal of non-finite positions. Then a sample map goes
 * through write_map_cloud once per file name, and the result is read back by the project's own
 * reader, by Open3D and by PCL's converters. The byte tests pin down the layout, while the round
 * trips show that independent readers understand it the same way. The last two need those tools
 * installed and fail without them.
 */
#include "pointfiles/map_writers.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "writer_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace zavrin::desktop {
namespace {

using test::SampleMap;

// Returns the text up to and including the first last_line, so its size is also the offset of the
// first data byte. If the marker is missing the result is empty, which makes the callers' header
// comparisons fail. The binary data may be held in a string too, since std::string accepts zero
// bytes.
std::string header_of(const std::vector<std::uint8_t>& bytes, const std::string& last_line) {
    const std::string text(bytes.begin(), bytes.end());
    const auto end = text.find(last_line);
    return end == std::string::npos ? std::string() : text.substr(0, end + last_line.size());
}

TEST(PlyWriter, WritesTheHeaderAndTwelveBytesPerPointWithoutAttributes) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(7);
    // The empty arguments stand for absent intensities and colours, and the header must then
    // declare no properties for them.
    ASSERT_TRUE(write_ply_cloud(folder / "a.ply", map.points, {}, {}));
    const auto bytes = test::read_bytes(folder / "a.ply");
    const std::string header = header_of(bytes, "end_header\n");
    EXPECT_EQ(header,
              "ply\nformat binary_little_endian 1.0\ncomment Obrelle Capture accumulated map\n"
              "element vertex 7\nproperty float x\nproperty float y\nproperty float z\nend_header\n");
    // Seven points of three 4-byte floats make 84 bytes, and equality also rules out padding or
    // anything after the last row.
    EXPECT_EQ(bytes.size(), header.size() + 7 * 12);
    float x = 0;
    // Skipping 12 bytes lands on the x of the second point, which shows that rows are packed back
    // to back. The header length is arbitrary, so the float may be unaligned and is copied out
    // rather than read through a cast pointer.
    std::memcpy(&x, bytes.data() + header.size() + 12, 4);
    EXPECT_FLOAT_EQ(x, static_cast<float>(map.points[1][0]));
}

TEST(PcdWriter, WritesTheHeaderAndTwelveBytesPerPointWithoutAttributes) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(7);
    ASSERT_TRUE(write_pcd_cloud(folder / "a.pcd", map.points, {}, {}));
    const auto bytes = test::read_bytes(folder / "a.pcd");
    const std::string header = header_of(bytes, "DATA binary\n");
    // The point count appears twice, as WIDTH with a HEIGHT of 1 and as POINTS, and both must
    // follow the cloud's size.
    EXPECT_EQ(header,
              "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n"
              "TYPE F F F\nCOUNT 1 1 1\nWIDTH 7\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 7\nDATA binary\n");
    EXPECT_EQ(bytes.size(), header.size() + 7 * 12);
}

TEST(PlyWriter, RoundsColoursToTheNearestByteAndClamps) {
    test::ScratchFolder folder;
    const std::vector<Vec3d> points = {{1, 2, 3}};
    // Colours are floats on a 0..255 scale. 255.6 rounds to 256 and is clamped to 255, 254.9
    // rounds up to 255 where truncation would give 254, and -3 is clamped to 0.
    const std::vector<Vec3f> colours = {{255.6f, 254.9f, -3.0f}};
    const std::vector<std::uint8_t> intensities = {200};
    ASSERT_TRUE(write_ply_cloud(folder / "c.ply", points, intensities, colours));
    const auto bytes = test::read_bytes(folder / "c.ply");
    // The row is 12 bytes of position and 4 of attributes. This check keeps end() - 4 below within
    // the buffer if the file came out too short.
    ASSERT_GE(bytes.size(), 16u);
    // The tail of the file is the single row's intensity followed by red, green and blue.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<std::uint8_t>{200, 255, 255, 0}));
}

TEST(PcdWriter, PacksRoundedColourIntoRgbAfterTheIntensity) {
    test::ScratchFolder folder;
    const std::vector<Vec3d> points = {{1, 2, 3}};
    const std::vector<Vec3f> colours = {{255.6f, 254.9f, 0.5f}};
    const std::vector<std::uint8_t> intensities = {200};
    ASSERT_TRUE(write_pcd_cloud(folder / "c.pcd", points, intensities, colours));
    const auto bytes = test::read_bytes(folder / "c.pcd");
    const std::string header = header_of(bytes, "DATA binary\n");
    // The rgb field has type F although it holds packed colour bytes, so its four bytes are a bit
    // pattern and not a numeric float.
    EXPECT_NE(header.find("FIELDS x y z intensity rgb\nSIZE 4 4 4 1 4\nTYPE F F F U F\nCOUNT 1 1 1 1 1\n"),
              std::string::npos);
    // One row is 12 bytes of position, 1 of intensity and 4 of rgb, with no padding between them.
    ASSERT_EQ(bytes.size(), header.size() + 17);
    std::uint32_t rgb = 0;
    // The intensity byte at offset 12 pushes rgb to offset 13. Copying into an integer reads its
    // bits without any float conversion.
    std::memcpy(&rgb, bytes.data() + header.size() + 13, 4);
    EXPECT_EQ(bytes[header.size() + 12], 200);
    // Red 255 and green 255 fill the upper two colour bytes and blue is 1. Rounding half to even
    // would have turned 0.5 into 0.
    EXPECT_EQ(rgb, 0x00FFFF01u);  // 0.5 rounds half away from zero
}

TEST(PlyPcdWriters, RefuseNonFinitePositionsWithoutCreatingAFile) {
    test::ScratchFolder folder;
    // The bad point comes second, so a writer that checked positions while writing would already
    // have created the file.
    const std::vector<Vec3d> points = {{1, 2, 3}, {std::numeric_limits<double>::infinity(), 0, 0}};
    EXPECT_FALSE(write_ply_cloud(folder / "a.ply", points, {}, {}));
    EXPECT_FALSE(write_pcd_cloud(folder / "a.pcd", points, {}, {}));
    EXPECT_TRUE(folder.entries().empty());
}

// The parameter is a file name. Its extension alone selects the format, because the calls that
// write and read take just the path.
class PlyPcdRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PlyPcdRoundTrip, OurReaderGetsBackPositionsIntensityAndColour) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(500);
    const auto path = folder / GetParam();
    ASSERT_TRUE(write_map_cloud(path, map.points, map.intensities, map.colours, {}, {}, {}, {}, false));
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), 500u);
    PointChunk chunk;
    // Asking for 1000 points, more than the file holds, lets a single call return the whole cloud.
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 1000)) << opened.stream->error();
    ASSERT_EQ(chunk.positions.size(), 500u);
    ASSERT_EQ(chunk.colours.size(), 500u);
    ASSERT_EQ(chunk.intensities.size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) {
        // Positions are stored as float. An x near 112, as at the end of this map, can be off by
        // about 4e-6, which stays under the tolerance.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(chunk.positions[i][a], map.points[i][a], 1e-5);
        EXPECT_EQ(chunk.intensities[i], map.intensities[i]);
        // The reader scales colours to 0..1, so multiplying by 255 and rounding recovers the
        // stored byte. Point 257 must give 1, 255, 255.
        EXPECT_EQ(std::lround(chunk.colours[i][0] * 255.0f), i % 256);
        EXPECT_EQ(std::lround(chunk.colours[i][1] * 255.0f), 255);
        EXPECT_EQ(std::lround(chunk.colours[i][2] * 255.0f), i % 3 == 0 ? 0 : 255);
    }
}

TEST_P(PlyPcdRoundTrip, Open3dReadsCountBoundsAndColours) {
    ASSERT_TRUE(test::run_command("/usr/bin/python3 -c 'import open3d' 2>/dev/null"))
        << "python3-open3d is not installed";
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(300);
    const auto path = folder / GetParam();
    ASSERT_TRUE(write_map_cloud(path, map.points, map.intensities, map.colours, {}, {}, {}, {}, false));
    const auto result =
        test::run_json("/usr/bin/python3 " + test::shell_quote(test::script_path("read_open3d.py")) + " " +
                       test::shell_quote(path.string()) + " 2>/dev/null");
    ASSERT_TRUE(result) << "Open3D could not read " << GetParam();
    EXPECT_EQ((*result)["count"], 300);
    EXPECT_NEAR((*result)["min"][0].get<double>(), -12.3, 1e-5);
    // x grows by 0.25 per point from -12.3, so point 299 lies at 62.45.
    EXPECT_NEAR((*result)["max"][0].get<double>(), -12.3 + 0.25 * 299, 1e-4);
    const auto& colours = (*result)["colours"];
    ASSERT_EQ(colours.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(colours[i], nlohmann::json::array({i % 256, 255, i % 3 == 0 ? 0 : 255})) << i;
    }
}

TEST_P(PlyPcdRoundTrip, PclConvertsTheFile) {
    // Each file is converted to the other format, since PCL has a separate tool for each
    // direction.
    const bool is_pcd = std::string(GetParam()).ends_with(".pcd");
    const char* tool = is_pcd ? "pcl_pcd2ply" : "pcl_ply2pcd";
    ASSERT_TRUE(test::run_command(std::string("command -v ") + tool + " >/dev/null"))
        << tool << " (pcl-tools) is not installed";
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(250);
    const auto path = folder / GetParam();
    ASSERT_TRUE(write_map_cloud(path, map.points, map.intensities, map.colours, {}, {}, {}, {}, false));
    const auto converted = folder / (is_pcd ? "pcl.ply" : "pcl.pcd");
    // Standard error is merged into the captured text so that the log checks below see the
    // messages whichever stream the tool uses.
    const auto log = test::run_command(std::string(tool) + " -format 0 " + test::shell_quote(path.string()) +
                                       " " + test::shell_quote(converted.string()) + " 2>&1");
    ASSERT_TRUE(log) << tool << " refused the file";
    // PCL logs the loaded size and the fields it found.
    EXPECT_NE(log->find(": 250 points]"), std::string::npos) << *log;
    EXPECT_NE(log->find("Available dimensions: x y z intensity rgb"), std::string::npos) << *log;
    // Its ASCII output starts with our first point and intensity.
    const auto text = test::read_bytes(converted);
    const std::string converted_text(text.begin(), text.end());
    // The marker ends the output's header, so the first row starts right after it. Format 0 makes
    // that row readable text.
    const std::string data_mark = is_pcd ? "end_header\n" : "DATA ascii\n";
    const auto data = converted_text.find(data_mark);
    ASSERT_NE(data, std::string::npos) << converted_text.substr(0, 400);
    std::istringstream first_row(converted_text.substr(data + data_mark.size()));
    double x = 0, y = 0, z = 0, intensity = 0;
    ASSERT_TRUE(first_row >> x >> y >> z >> intensity);
    EXPECT_NEAR(x, map.points[0][0], 1e-4);
    EXPECT_NEAR(y, map.points[0][1], 1e-4);
    EXPECT_NEAR(z, map.points[0][2], 1e-4);
    EXPECT_EQ(intensity, map.intensities[0]);
}

// Two names and three parameterised tests give six test runs.
INSTANTIATE_TEST_SUITE_P(Formats, PlyPcdRoundTrip, ::testing::Values("map.ply", "map.pcd"));

}  // namespace
}  // namespace zavrin::desktop
