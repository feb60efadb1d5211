// Files written by independent tools in the test: PCL's command-line converters and Open3D.

#include "pointfiles/point_file_opening.hpp"

#include "cloud_test_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace zavrin::desktop {
namespace {

using test::TempFolder;

// The probe goes through the shell, so a builtin such as command -v works, and an exit status of 0
// is what counts as available. Its output is discarded, so callers put the reason in their own
// assertion message.
bool tool_available(const std::string& probe) {
    return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes make the shell take spaces and dollar signs in a path literally, so one path stays
// one argument of the command line built around it.
std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Failures are recorded with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. A file that does not open gives an empty chunk
// and leaves format untouched, so callers that compare two results should first check the size of
// one.
PointChunk read_file(const std::filesystem::path& path, std::string* format = nullptr) {
    auto opened = open_point_stream(path, {});
    EXPECT_NE(opened.stream, nullptr) << path << ": " << opened.error;
    PointChunk all;
    if (opened.stream == nullptr) return all;
    if (format != nullptr) *format = opened.stream->format_name();
    EXPECT_TRUE(test::read_all(*opened.stream, all)) << opened.stream->error();
    return all;
}

// 1,000 points with exact float coordinates and distinct colours.
std::string ascii_pcd_source() {
    std::ostringstream text;
    text << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z intensity rgb\n"
            "SIZE 4 4 4 4 4\nTYPE F F F F U\nCOUNT 1 1 1 1 1\nWIDTH 1000\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\n"
            "POINTS 1000\nDATA ascii\n";
    // Steps of 0.25 and 0.5 have exact binary fractions and print in few digits, so they survive
    // text and float storage unchanged. Row 3 is "0.75 -1.5 3 3 261127": red 3, green 252 and blue
    // 7 give 3 * 65536 + 252 * 256 + 7. The colours repeat after 256 rows.
    for (int i = 0; i < 1000; ++i) {
        const unsigned rgb =
            (static_cast<unsigned>(i % 256) << 16) | (static_cast<unsigned>(255 - i % 256) << 8) | 7u;
        text << i * 0.25 << ' ' << -i * 0.5 << ' ' << i % 17 << ' ' << i % 100 << ' ' << rgb << '\n';
    }
    return text.str();
}

TEST(PeerFiles, PclBinaryAndCompressedPcd) {
    // A missing converter fails the test rather than skipping it.
    ASSERT_TRUE(tool_available("command -v pcl_convert_pcd_ascii_binary"))
        << "pcl-tools is not installed (pcl_convert_pcd_ascii_binary missing)";
    TempFolder folder;
    const auto source = folder.write("source.pcd", ascii_pcd_source());
    const PointChunk expected = read_file(source);
    // Without this check, two failed reads would give two empty chunks that compare equal below.
    ASSERT_EQ(expected.positions.size(), 1000u);
    const auto binary = folder.path() / "binary.pcd";
    // The last argument picks the output encoding: 1 writes plain binary, and 2, used further
    // down, writes binary_compressed.
    ASSERT_TRUE(run("pcl_convert_pcd_ascii_binary " + quoted(source) + " " + quoted(binary) + " 1"));
    std::string format;
    const PointChunk converted = read_file(binary, &format);
    EXPECT_EQ(format, "PCD binary");
    EXPECT_EQ(converted.positions, expected.positions);
    EXPECT_EQ(converted.intensities, expected.intensities);
    EXPECT_EQ(converted.colours, expected.colours);
    // Comparing the two files cannot show a mistake made in both reads, so one colour is checked
    // against the source formula: point 3 has red 3, scaled from 0..255 to 0..1.
    EXPECT_FLOAT_EQ(converted.colours[3][0], 3.0f / 255.0f);

    const auto compressed = folder.path() / "compressed.pcd";
    ASSERT_TRUE(run("pcl_convert_pcd_ascii_binary " + quoted(source) + " " + quoted(compressed) + " 2"));
    // Compressed data is refused at opening, with a message that tells the user how to re-save the
    // file.
    EXPECT_EQ(open_point_stream(compressed, {}).error,
              "PCD binary_compressed is not supported yet; re-save as binary or ascii");
}

TEST(PeerFiles, PclPlyToPcd) {
    ASSERT_TRUE(tool_available("command -v pcl_ply2pcd"))
        << "pcl-tools is not installed (pcl_ply2pcd missing)";
    TempFolder folder;
    std::ostringstream ply;
    ply << "ply\nformat ascii 1.0\nelement vertex 200\nproperty float x\nproperty float y\nproperty float z\n"
           "end_header\n";
    for (int i = 0; i < 200; ++i) ply << i * 0.5 << ' ' << i * 2 << ' ' << -i << '\n';
    const auto source = folder.write("source.ply", ply.str());
    const PointChunk expected = read_file(source);
    // Format 0 is ASCII and 1 is binary. The coordinates, up to the last row's 99.5 398 -199, are
    // exact in float, so both outputs must match without a tolerance.
    for (const char* mode : {"0", "1"}) {
        const auto target = folder.path() / (std::string("out") + mode + ".pcd");
        ASSERT_TRUE(
            run(std::string("pcl_ply2pcd -format ") + mode + " " + quoted(source) + " " + quoted(target)));
        const PointChunk converted = read_file(target);
        EXPECT_EQ(converted.positions, expected.positions) << "format " << mode;
    }
}

// Debian's python3-open3d belongs to the system interpreter, which a user-level python3 may shadow.
std::string system_python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

TEST(PeerFiles, Open3dPlyAndPcd) {
    ASSERT_TRUE(tool_available(system_python() + " -c 'import open3d'"))
        << "python3-open3d is not installed (python3 cannot import open3d)";
    TempFolder folder;
    // The script writes one cloud in four encodings. A failed write trips its assert, which ends
    // Python with a non-zero status that run() reports as false. The reference values use 17
    // significant digits, enough to restore each double exactly.
    const std::string script = R"(
import sys, numpy as np, open3d as o3d
out = sys.argv[1]
n = 5000
i = np.arange(n, dtype=np.float64)
pts = np.stack([i * 0.125, np.sin(i) * 10.0, -i * 0.5], axis=1)
cols = np.stack([(i % 256) / 255.0, ((i * 7) % 256) / 255.0, ((i * 13) % 256) / 255.0], axis=1)
pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(pts))
pc.colors = o3d.utility.Vector3dVector(cols)
for name, ascii in (("a.ply", True), ("b.ply", False), ("a.pcd", True), ("b.pcd", False)):
    assert o3d.io.write_point_cloud(out + "/" + name, pc, write_ascii=ascii)
np.savetxt(out + "/expected.txt", np.hstack([pts, cols]), fmt="%.17g")
)";
    const auto script_path = folder.write("write.py", script);
    ASSERT_TRUE(run(system_python() + " " + quoted(script_path) + " " + quoted(folder.path())));
    std::ifstream expected_in(folder.path() / "expected.txt");
    std::vector<std::array<double, 6>> expected;
    std::array<double, 6> row;
    while (expected_in >> row[0] >> row[1] >> row[2] >> row[3] >> row[4] >> row[5]) expected.push_back(row);
    // The loop above stops at the first value it cannot parse, so the count proves that the whole
    // reference file was read.
    ASSERT_EQ(expected.size(), 5000u);
    for (const char* name : {"a.ply", "b.ply", "a.pcd", "b.pcd"}) {
        const PointChunk points = read_file(folder.path() / name);
        ASSERT_EQ(points.positions.size(), expected.size()) << name;
        ASSERT_EQ(points.colours.size(), expected.size()) << name;
        // A stride of 97 samples 52 points, from 0 to 4947, and moves through differing colour
        // values, as it shares no factor with 256.
        for (std::size_t k = 0; k < expected.size(); k += 97) {
            for (int axis = 0; axis < 3; ++axis) {
                // PCD and ascii PLY may be written in single precision or with few digits.
                EXPECT_NEAR(points.positions[k][axis], expected[k][axis],
                            1e-4 * (1 + std::abs(expected[k][axis])))
                    << name << " point " << k;
                // One 8-bit step of slack covers a writer that truncates colours to bytes instead
                // of rounding them.
                EXPECT_NEAR(points.colours[k][axis], expected[k][3 + axis], 1.0 / 255.0)
                    << name << " point " << k;
            }
        }
    }
}

}  // namespace
}  // namespace zavrin::desktop
