/*
 * Checks how scans are merged into one LAS or LAZ file with a provenance record, and how a scan's
 * pose is interpolated between its correction windows. The pose tests work on matrices alone and
 * touch no files. The export tests start from two small scans that the fixture writes to a scratch
 * folder, run the export, then examine the result twice: as raw header bytes at fixed offsets, and
 * as points decoded through the stream reader. The last test makes the export stop or refuse, and
 * checks that a file already at the destination survives.
 */
#include "stitching/stitched_export.hpp"

#include "pointfiles/point_file_opening.hpp"
#include "stitching_test_support.hpp"
#include "support/scratch_folder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::yaw_pose;

// An accepted window reaching 30 s either side of its middle. Middles 50 s apart, as in the pose
// tests, therefore give windows that overlap: 70 to 130 and 120 to 180.
WindowCorrection window(double middle, double yaw_deg, const Eigen::Vector3d& shift) {
    WindowCorrection w;
    w.start = middle - 30.0;
    w.end = middle + 30.0;
    w.middle = middle;
    w.accepted = true;
    w.pose = yaw_pose(yaw_deg, shift);
    return w;
}

// Reads the yaw from the first column of the rotation, which is enough only for a pose without
// tilt. The result lies between -180 and 180, so callers must compare angles modulo a full turn.
double yaw_deg_of(const Eigen::Matrix4d& pose) {
    return std::atan2(pose(1, 0), pose(0, 0)) * 180.0 / M_PI;
}

struct PoseCase {
    const char* name;
    double yaw_a, yaw_b;
    double t;
    double yaw;      // expected, degrees
    double shift_x;  // expected x of the anchor's shift (the anchor is the origin)
};

class WindowPoseAt : public testing::TestWithParam<PoseCase> {};

TEST_P(WindowPoseAt, InterpolatesYawAndAnchorShiftBetweenMiddles) {
    const PoseCase& c = GetParam();
    // The x shifts are fixed at 1 and 3, so the expected shift shows directly how far between the
    // middles the time was taken to be.
    const std::vector<WindowCorrection> windows = {window(100.0, c.yaw_a, {1.0, 0, 0}),
                                                   window(150.0, c.yaw_b, {3.0, 0, 0})};
    const Eigen::Matrix4d pose = window_pose_at(windows, Eigen::Matrix4d::Identity(), c.t);
    // Wraps the difference into -180 to 180, so that 181 and -179 count as the same heading.
    const double difference = std::remainder(yaw_deg_of(pose) - c.yaw, 360.0);
    EXPECT_NEAR(difference, 0.0, 1e-9) << yaw_deg_of(pose);
    // With the anchor at the origin the rotation adds nothing to its shift, so the translation
    // column is the interpolated shift itself.
    EXPECT_NEAR(pose(0, 3), c.shift_x, 1e-9);
    // Always a yaw and a translation.
    EXPECT_NEAR(pose(2, 2), 1.0, 1e-12);
}

// Outside the middles the nearest window's pose holds, without extrapolation. Between them yaw
// takes the shorter way round: 178 to -176 is +6 degrees, so halfway is 181, that is -179. From
// -179 to 177 is -4 degrees, and at 137.5, three quarters of the way, it gives -182, that is 178,
// with shift 1 + 0.75 * 2 = 2.5.
INSTANTIATE_TEST_SUITE_P(Cases, WindowPoseAt,
                         testing::Values(PoseCase{"before_first", 2.0, 4.0, 40.0, 2.0, 1.0},
                                         PoseCase{"halfway", 2.0, 4.0, 125.0, 3.0, 2.0},
                                         PoseCase{"after_last", 2.0, 4.0, 400.0, 4.0, 3.0},
                                         PoseCase{"across_180", 178.0, -176.0, 125.0, -179.0, 2.0},
                                         PoseCase{"across_180_back", -179.0, 177.0, 137.5, 178.0, 2.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowPoseAtEdges, UsesThePlacementWithoutWindowsOrTime) {
    const Eigen::Matrix4d placement = yaw_pose(7.0, {1, 2, 3});
    EXPECT_EQ(window_pose_at({}, placement, 10.0), placement);
    const std::vector<WindowCorrection> windows = {window(100.0, 1.0, Eigen::Vector3d::Zero()),
                                                   window(150.0, 2.0, Eigen::Vector3d::Zero())};
    // A point without a usable time cannot be matched to a window, so the placement must come back
    // unchanged even though windows exist.
    EXPECT_EQ(window_pose_at(windows, placement, std::nan("")), placement);
}

// Opened in binary so that header offsets and line ends stay exact. A file that cannot be opened
// yields an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the bytes out because LAS header fields are packed: a double at offset 155 is not aligned
// for a direct read. The caller must ensure that `bytes` reaches at least `at + sizeof(T)`.
template <typename T>
T header_value(const std::string& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// The arrays run parallel to the positions when the file carries that attribute, and `colours`
// stays empty when it carries none.
struct ColourRead {
    std::vector<Vec3d> positions;
    std::vector<Vec3f> colours;
    std::vector<float> intensities;
    std::vector<std::uint8_t> returns;
};

// Gathers the file chunk by chunk, ending at a failed read or an empty chunk. A file that does not
// open gives an empty result rather than a failure, so tests assert the size before indexing.
ColourRead read_back(const fs::path& path) {
    ColourRead out;
    auto opened = open_point_stream(path, {});
    if (!opened.stream) return out;
    PointChunk chunk;
    while (opened.stream->read_chunk(chunk, 100'000) && !chunk.positions.empty()) {
        out.positions.insert(out.positions.end(), chunk.positions.begin(), chunk.positions.end());
        out.colours.insert(out.colours.end(), chunk.colours.begin(), chunk.colours.end());
        out.intensities.insert(out.intensities.end(), chunk.intensities.begin(), chunk.intensities.end());
        out.returns.insert(out.returns.end(), chunk.returns.begin(), chunk.returns.end());
    }
    return out;
}

// Gives each test its own pair of two-point scans, one without colours and one with. Their GPS
// times run on from 1.0e8 to 1.0e8 + 3 s, and the colours include a half step (127.5) and a value
// beyond the range (300).
class StitchedExport : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        plain = scratch.path() / "plain.las";
        coloured = scratch.path() / "coloured.las";
        // The map writer takes colours from 0 to 255.
        ASSERT_TRUE(test::write_scan(plain, {{-12.3, 4.0, 1.0}, {2.0, 5.0, 2.0}}, "", {1.0e8, 1.0e8 + 1}));
        ASSERT_TRUE(test::write_scan(coloured, {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}, "", {1.0e8 + 2, 1.0e8 + 3},
                                     {{127.5f, 255.0f, 300.0f}, {0.0f, 63.75f, 255.0f}}));
    }

    test_support::ScratchFolder scratch;
    fs::path plain;
    fs::path coloured;
};

TEST_F(StitchedExport, WritesEveryScanMovedWithTheHeaderAndProvenanceTheyNeed) {
    StitchExportRequest request;
    request.sources = {{plain, yaw_pose(0.0, {0, 0, 0.5}), {}}, {coloured, Eigen::Matrix4d::Identity(), {}}};
    // The middles fall exactly on the times of the coloured scan's two points, and the corrections
    // are zero, so the windows show up in the provenance without moving anything.
    request.sources[1].windows = {window(1.0e8 + 2, 0.0, Eigen::Vector3d::Zero()),
                                  window(1.0e8 + 3, 0.0, Eigen::Vector3d::Zero())};
    // The folder "new" is not created here, so the export has to make it.
    request.destination = scratch.path() / "new" / "site.laz";
    // This number selects the kind of output file and is not the LAS point format, which comes out
    // as 7 below.
    request.format = 3;
    const StitchExportResult result = write_stitched_cloud(request, {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.points_written, 4u);
    EXPECT_EQ(result.provenance_path, fs::path(request.destination.string() + ".provenance.json"));

    const std::string bytes = read_text(request.destination);
    // 17 is bit 0 (adjusted standard GPS time) plus bit 4 (WKT).
    EXPECT_EQ(header_value<std::uint16_t>(bytes, 6), 17);  // WKT, adjusted standard GPS time
    EXPECT_EQ(std::string(bytes.data() + 58), "Obrelle Capture scan_stitch");
    // LAZ marks compression in the upper bits of this byte, so they are masked off before
    // comparing the point format.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[104]) & 0x3F, 7);  // one coloured source colours all
    // The x offset is the smallest x, -12.3, taken down to a whole metre.
    EXPECT_EQ(header_value<double>(bytes, 155), -13.0);
    const ColourRead back = read_back(request.destination);
    ASSERT_EQ(back.positions.size(), 4u);
    EXPECT_NEAR(back.positions[0][2], 1.5, 1e-9);
    ASSERT_EQ(back.colours.size(), 4u);
    EXPECT_EQ(back.colours[0], (Vec3f{1.0f, 1.0f, 1.0f}));  // white for the uncoloured scan
    // Points keep the order of the sources, so index 2 is the coloured scan's first point. Its red
    // of 127.5 becomes 128, and 128 * 257 = 32,896 in sixteen bits; its blue of 300 is held at 255
    // and reads back as full intensity.
    EXPECT_NEAR(back.colours[2][0], 32'896.0f / 65'535.0f, 1e-6);
    EXPECT_EQ(back.colours[2][2], 1.0f);
    auto opened = open_point_stream(request.destination, {});
    ASSERT_TRUE(opened.stream);
    EXPECT_EQ(opened.stream->crs_wkt(), "LOCAL_CS[\"session frame\"]");

    const auto j = nlohmann::json::parse(read_text(result.provenance_path));
    EXPECT_EQ(j["output_format"], "LAZ 1.4 point format 7");
    EXPECT_EQ(j["crs_wkt"], "");
    EXPECT_EQ(j["points_written"], 4);
    // Has to stop the test on a mismatch, because indexing a constant JSON array past its end is
    // undefined.
    ASSERT_EQ(j["sources"].size(), 2u);
    EXPECT_FALSE(j["sources"][0].contains("window_corrections"));
    EXPECT_EQ(j["sources"][0]["applied_translation_m"], nlohmann::json::array({0, 0, 0.5}));
    EXPECT_EQ(j["sources"][1]["window_corrections"].size(), 2u);
    // Readers may rely on the layout: one pair a line, indented by depth.
    const std::string text = read_text(result.provenance_path);
    // Parsing would not reveal key order or white space, so the raw text is searched: the rotation
    // closes one source and the index opens the next.
    EXPECT_NE(text.find("\n      \"applied_rotation_deg\": 0\n    },\n    {\n      \"index\": 1,"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n          \"failure_reason\": \"\"\n        }\n      ]\n    }\n  ]\n}\n"),
              std::string::npos);
}

// A scan moved by fractions of a millimetre has its points rounded to the millimetre grid, some
// outward: the header's bounds are those of the points as stored, so none lies outside them.
TEST_F(StitchedExport, HeaderBoundsAreThoseOfTheStoredPoints) {
    StitchExportRequest request;
    // For example x = -12.3 + 0.0004 = -12.2996 is stored as -12.300, and y = 4 - 0.0006 = 3.9994
    // as 3.999. Minima taken before rounding would leave both stored values outside the bounds.
    request.sources = {{plain, yaw_pose(0.0, {0.0004, -0.0006, 0.0004}), {}}};
    request.destination = scratch.path() / "site.laz";
    request.format = 3;
    const StitchExportResult result = write_stitched_cloud(request, {});
    ASSERT_TRUE(result.ok) << result.error;
    const ColourRead back = read_back(request.destination);
    ASSERT_EQ(back.positions.size(), 2u);
    const std::string bytes = read_text(request.destination);
    for (int axis = 0; axis < 3; ++axis) {
        const double least = std::min(back.positions[0][axis], back.positions[1][axis]);
        const double most = std::max(back.positions[0][axis], back.positions[1][axis]);
        // The header holds a maximum and then a minimum for each axis, 16 bytes a pair: x at 179
        // and 187, y at 195 and 203, z at 211 and 219.
        EXPECT_EQ(header_value<double>(bytes, 187 + 16 * axis), least) << "axis " << axis;
        EXPECT_EQ(header_value<double>(bytes, 179 + 16 * axis), most) << "axis " << axis;
    }
}

TEST_F(StitchedExport, UncolouredScansGiveFormatSixWithSingleReturns) {
    StitchExportRequest request;
    request.sources = {{plain, Eigen::Matrix4d::Identity(), {}}};
    request.destination = scratch.path() / "plain-out.las";
    const StitchExportResult result = write_stitched_cloud(request, {});
    ASSERT_TRUE(result.ok) << result.error;
    const std::string bytes = read_text(request.destination);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[104]) & 0x3F, 6);
    // Point format 6 takes 30 bytes a record, so a larger length would mean extra bytes were
    // added.
    EXPECT_EQ(header_value<std::uint16_t>(bytes, 105), 30);
    const ColourRead back = read_back(request.destination);
    ASSERT_EQ(back.returns.size(), 2u);
    // The low four bits are the return number and the high four the number of returns: return 1 of
    // 1.
    EXPECT_EQ(back.returns[0], 0x11);
    EXPECT_TRUE(back.colours.empty());
}

TEST_F(StitchedExport, CancelledOrRefusedKeepsTheOlderFileAndWritesNoProvenance) {
    const fs::path destination = scratch.path() / "keep.laz";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // export starts.
    std::ofstream(destination) << "older";
    StitchExportRequest request;
    request.sources = {{plain, Eigen::Matrix4d::Identity(), {}}, {coloured, Eigen::Matrix4d::Identity(), {}}};
    request.destination = destination;
    request.format = 3;
    // Returning false from the progress callback asks the export to stop.
    StitchExportResult result =
        write_stitched_cloud(request, [](const StitchExportProgress&) { return false; });
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, "stitch export cancelled");
    EXPECT_EQ(read_text(destination), "older");
    EXPECT_FALSE(fs::exists(destination.string() + ".provenance.json"));

    struct Case {
        std::function<void(StitchExportRequest&)> change;
        std::string error;
    };
    // Each entry spoils one thing in a request that is otherwise valid, so the message can only
    // come from that change. The CRS text of 65,535 characters is the most a 16-bit record length
    // can express, which leaves no room for a terminating zero.
    const Case refusals[] = {
        {[](StitchExportRequest& r) { r.sources.clear(); }, "no sources to stitch"},
        {[](StitchExportRequest& r) { r.destination.clear(); }, "no destination was chosen"},
        {[](StitchExportRequest& r) { r.format = 4; }, "the stitched export writes LAS or LAZ only"},
        {[](StitchExportRequest& r) { r.crs_wkt = std::string(65'535, 'x'); },
         "could not attach the CRS record"},
        {[&](StitchExportRequest& r) { r.destination = coloured; },
         "the stitched file would replace one of its own scans; choose another destination"},
    };
    for (const Case& c : refusals) {
        // Works on a fresh copy, so one refusal's change does not carry over into the next.
        StitchExportRequest changed = request;
        c.change(changed);
        result = write_stitched_cloud(changed, {});
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(read_text(destination), "older");
    }
}

}  // namespace
}  // namespace zavrin::desktop
