/*
 * Runs the stitcher from files to file in scratch folders: scans are written as LAS or PLY,
 * stitched, and the output is read back and compared with points whose true positions are known.
 * Refusals are driven by a table in which the file names decide what each scan contains. The
 * remaining tests call the steps beneath directly on points in memory: refinement, voxel
 * downsampling and the time windows that correct a scan bending along its path.
 */
#include "stitching/scan_alignment.hpp"

#include "pointfiles/map_writers.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "stitching_test_support.hpp"
#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::crs_wkt;
using test::site_points;
using test::write_scan;

// A file that cannot be opened gives an empty result, so callers assert the size before they index
// into it.
std::vector<Vec3d> read_all(const fs::path& path) {
    auto opened = open_point_stream(path, {});
    std::vector<Vec3d> points;
    if (!opened.stream) return points;
    PointChunk chunk;
    // Stops on a false return as well as on an empty chunk, so a reader that keeps returning true
    // with nothing left cannot loop forever.
    while (opened.stream->read_chunk(chunk, 100'000) && !chunk.positions.empty()) {
        points.insert(points.end(), chunk.positions.begin(), chunk.positions.end());
    }
    return points;
}

TEST(StitchAlignment, PlacesAnOffsetScanWithinTwoCentimetresAndWritesOneLazAnIndependentReaderOpens) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string utm = crs_wkt("EPSG:32633");
    ASSERT_FALSE(utm.empty());
    // The second scan sees the eastern two thirds of the first, recorded 0.6 m, -0.4 m, 0.05 m and 1.5
    // degrees off; the stitcher has to take that out again.
    const std::vector<Vec3d> reference = site_points(60'000, 1, -20.0, 10.0);
    const std::vector<Vec3d> truth = site_points(60'000, 2, -12.0, 10.0);
    const Eigen::Matrix4d error = test::yaw_pose(1.5, {0.6, -0.4, 0.05});
    ASSERT_TRUE(write_scan(scratch.path() / "west.las", reference, utm));
    // Only the file gets the error; truth keeps the correct positions for the comparison at the
    // end.
    ASSERT_TRUE(write_scan(scratch.path() / "east.las", test::moved(truth, error), utm));

    const fs::path paths[] = {scratch.path() / "west.las", scratch.path() / "east.las"};
    // The folder "site" does not exist yet, so the stitcher has to create it.
    const fs::path output = scratch.path() / "site" / "stitched.laz";
    std::uint64_t calls = 0;
    const StitchResult result = stitch_scans(paths, true, output, [&](const StitchExportProgress& p) {
        ++calls;
        EXPECT_EQ(p.points_total, 120'000u);
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.points_written, 120'000u);
    EXPECT_GT(calls, 0u);
    // One report for two files: the first scan sets the frame and is not itself aligned.
    ASSERT_EQ(result.scans.size(), 1u);
    const ScanAlignmentReport& report = result.scans[0];
    EXPECT_TRUE(report.refined);
    EXPECT_TRUE(report.ok) << report.failure_reason;
    // A magnitude in degrees: undoing the error turns the scan the other way, yet the reported
    // value is positive.
    EXPECT_NEAR(report.rotation, 1.5, 0.1);
    EXPECT_GT(report.correspondences, 200u);

    const std::vector<Vec3d> written = read_all(output);
    ASSERT_EQ(written.size(), 120'000u);
    double worst = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        // The output keeps the input order, the first scan's points and then the second's, so
        // entry 60,000 + i belongs to truth[i].
        const Vec3d& p = written[reference.size() + i];
        const double e = std::hypot(p[0] - truth[i][0], p[1] - truth[i][1], p[2] - truth[i][2]);
        worst = std::max(worst, e);
        squares += e * e;
    }
    // Two limits, one for the worst point and one for the root mean square. Left uncorrected, the
    // horizontal offset alone would be about 0.72 m.
    EXPECT_LT(worst, 0.02);
    EXPECT_LT(std::sqrt(squares / static_cast<double>(truth.size())), 0.01);

    const auto peers = fs::path(ZAVRIN_PEERS_DIR);
    const std::string script =
        std::string(ZAVRIN_SOURCE_DIR) + "/tests/deliverables/peers/read_las_coordinates.mjs";
    // Needs node on the machine. The file is read by code that shares nothing with the writer's
    // own reader, so an error common to both could not hide.
    const auto printed = test_support::run_command("node " + test_support::shell_quote(script) + " " +
                                                   test_support::shell_quote(peers.string()) + " " +
                                                   test_support::shell_quote(output.string()));
    ASSERT_TRUE(printed) << "the independent reader could not open " << output;
    const auto j = nlohmann::json::parse(*printed);
    EXPECT_EQ(j["count"], 120'000u);
    // The coordinate system text is stored with a terminating null. It is appended as a
    // one-character string because the literal "\0" would convert to an empty one.
    EXPECT_EQ(j["wkt"], utm + std::string(1, '\0'));
    EXPECT_TRUE(fs::exists(output.string() + ".provenance.json"));
}

// One row of the refusal table. A name's extension picks the writer and its start picks the
// coordinate system, so "n34-b.las" becomes a LAS file in EPSG:32634. The error holds only the
// beginning of the expected message.
struct RefusalCase {
    const char* name;
    std::vector<const char*> files;  // made as named below; "in" is written beforehand as the output
    const char* output;
    std::string error;
};

class StitchRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(StitchRefusal, WritesNothingAndSaysWhy) {
    const RefusalCase& c = GetParam();
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::vector<Vec3d> points = site_points(2'000, 3);
    std::vector<fs::path> paths;
    for (const char* name : c.files) {
        const fs::path path = scratch.path() / name;
        const std::string stem = path.stem().string();
        // The path is still passed on below, so the stitcher is handed a file that does not exist.
        if (stem == "gone") {
            // never written
        } else if (path.extension() == ".ply") {
            ASSERT_TRUE(write_map_cloud(path, points, {}, {}, {}, {}, {}, {}, false));
        } else if (path.extension() == ".las") {
            // A match at position 0 with rfind is a test for a prefix.
            const char* crs = stem.rfind("n33", 0) == 0   ? "EPSG:32633"
                              : stem.rfind("n34", 0) == 0 ? "EPSG:32634"
                                                          : "EPSG:32633";
            const PJ_WKT_TYPE flavour = stem.find("wkt2") != std::string::npos ? PJ_WKT2_2019 : PJ_WKT1_GDAL;
            ASSERT_TRUE(write_scan(path, points, crs_wkt(crs, flavour)));
        }
        paths.push_back(path);
    }
    const fs::path output = scratch.path() / c.output;
    // Nonzero only where the output is itself one of the scans; there, the unchanged size shows
    // that the input was not overwritten.
    const auto before = fs::exists(output) ? fs::file_size(output) : 0;
    const StitchResult result = stitch_scans(paths, false, output, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;  // the reader's own text may follow
    EXPECT_TRUE(result.scans.empty());
    EXPECT_EQ(fs::exists(output) ? fs::file_size(output) : 0, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StitchRefusal,
    testing::Values(
        RefusalCase{"one", {"n33-a.las"}, "out.laz", "stitch needs at least two scans"},
        RefusalCase{
            "zones",
            {"n33-a.las", "n34-b.las"},
            "out.laz",
            "\"n34-b.las\" and \"n33-a.las\" are georeferenced in different coordinate systems; stitch "
            "refuses to guess which one is right"},
        RefusalCase{
            "mixed",
            {"n33-a.las", "plain.ply", "n33-c.las"},
            "out.laz",
            "\"plain.ply\" carries no coordinate system but \"n33-a.las\" does; mixing a georeferenced "
            "scan with an ungeoreferenced one is refused, not guessed"},
        RefusalCase{"missing", {"n33-a.las", "gone.las"}, "out.laz", "could not open gone.las: "},
        RefusalCase{"into-an-input",
                    {"n33-a.las", "n33-b.las"},
                    "n33-b.las",
                    "the stitched file would replace one of its own scans; choose another destination"}),
    [](const auto& info) {
        // GoogleTest allows no hyphens in parameter names, so "into-an-input" becomes
        // "into_an_input".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(StitchSources, AcceptEquivalentSystemsWrittenDifferentlyAndScansWithoutAny) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::vector<Vec3d> points = site_points(2'000, 4);
    const std::string wkt1 = crs_wkt("EPSG:32633", PJ_WKT1_GDAL);
    const std::string wkt2 = crs_wkt("EPSG:32633", PJ_WKT2_2019);
    // Makes sure the texts really differ; otherwise a plain string comparison would pass the check
    // below as well.
    ASSERT_NE(wkt1, wkt2);
    ASSERT_TRUE(write_scan(scratch.path() / "a.las", points, wkt1));
    ASSERT_TRUE(write_scan(scratch.path() / "b.las", points, wkt2));
    const fs::path georeferenced[] = {scratch.path() / "a.las", scratch.path() / "b.las"};
    SourceCheckResult check = check_stitch_sources(georeferenced);
    EXPECT_TRUE(check.ok) << check.error;
    // Of the two equivalent texts, the first scan's is the one carried on.
    EXPECT_EQ(check.crs_wkt, wkt1);

    ASSERT_TRUE(write_map_cloud(scratch.path() / "c.ply", points, {}, {}, {}, {}, {}, {}, false));
    ASSERT_TRUE(write_map_cloud(scratch.path() / "d.ply", points, {}, {}, {}, {}, {}, {}, false));
    const fs::path plain[] = {scratch.path() / "c.ply", scratch.path() / "d.ply"};
    check = check_stitch_sources(plain);
    EXPECT_TRUE(check.ok) << check.error;
    // Scans that all lack a coordinate system are accepted, and the result simply has none.
    EXPECT_TRUE(check.crs_wkt.empty());
}

TEST(StitchAlignment, UnplacedScansAreWrittenUnmovedWithTheirReason) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string utm = crs_wkt("EPSG:32633");
    const std::vector<Vec3d> points = site_points(20'000, 5);
    ASSERT_TRUE(write_scan(scratch.path() / "a.las", points, utm));
    // A shift of 500 m without rotation leaves no overlap to align on.
    ASSERT_TRUE(
        write_scan(scratch.path() / "far.las", test::moved(points, test::yaw_pose(0.0, {500, 0, 0})), utm));
    const fs::path paths[] = {scratch.path() / "a.las", scratch.path() / "far.las"};
    // Both runs report the scan as not ok, but only the attempted alignment gives a reason. The
    // second run also replaces the first run's output, which is allowed because that file is not
    // one of the scans.
    for (bool refine : {true, false}) {
        const StitchResult result = stitch_scans(paths, refine, scratch.path() / "out.laz", {});
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.scans.size(), 1u);
        EXPECT_EQ(result.scans[0].refined, refine);
        EXPECT_FALSE(result.scans[0].ok);
        EXPECT_EQ(
            result.scans[0].failure_reason,
            refine ? "too little overlap between the scans (fewer than 200 correspondences at 3 m)" : "");
        EXPECT_EQ(result.scans[0].translation, 0.0);
        const std::vector<Vec3d> written = read_all(scratch.path() / "out.laz");
        ASSERT_EQ(written.size(), 40'000u);
        // Entry 20,000 is the first point of the second scan, still at its shifted place. The
        // millimetre allows for LAS storing coordinates as scaled integers.
        EXPECT_NEAR(written[20'000][0], points[0][0] + 500.0, 0.001);
    }
}

TEST(RefineScanAlignment, RefusesWhatCannotBeAligned) {
    const std::vector<Vec3d> points = site_points(1'000, 6);
    RefinementOptions options = placement_refinement_options();
    EXPECT_EQ(refine_scan_alignment({}, points, options, Eigen::Matrix4d::Identity()).error,
              "one of the scans has no points to align");
    options.stages = {};
    EXPECT_EQ(refine_scan_alignment(points, points, options, Eigen::Matrix4d::Identity()).error,
              "no refinement stages configured");
    // The first stage is valid and only the second is zero, so looking at the first stage alone
    // would not be enough.
    options.stages = {1.0, 0.0};
    EXPECT_EQ(refine_scan_alignment(points, points, options, Eigen::Matrix4d::Identity()).error,
              "a refinement stage's correspondence distance must be positive");
}

TEST(VoxelDownsample, KeepsTheFirstPointOfEachVoxel) {
    const std::vector<Vec3d> points = {
        {0.01, 0.01, 0.01}, {0.02, 0.02, 0.02}, {-0.01, 0.0, 0.0}, {0.11, 0.0, 0.0}};
    // Cells are 0.1 wide: 0.01 and 0.02 fall in cell 0, 0.11 in cell 1 and -0.01 in cell -1.
    // Truncating toward zero would merge the negative point into cell 0 and leave two points.
    const std::vector<Vec3d> kept = voxel_downsample(points, 0.1);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], points[0]);  // the second point shares its voxel; -0.01 falls in voxel -1
}

TEST(WindowCorrections, CoverTheScanInOverlappingWindowsOnlyAfterTwoMinutes) {
    const std::vector<Vec3d> points = site_points(30'000, 7);
    struct Case {
        double span;
        std::vector<double> starts;
    };
    // A span of exactly 120 s still gives no windows. At 121 s they start every 50 s.
    for (const Case& c : {Case{120.0, {}}, Case{121.0, {1000.0, 1050.0, 1100.0}}}) {
        ScanSample sample;
        sample.positions = points;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Dividing by size - 1 gives the last point the time 1000 + span exactly, which the
            // check of the final window's end depends on.
            sample.times.push_back(1000.0 +
                                   c.span * static_cast<double>(i) / static_cast<double>(points.size() - 1));
        }
        // The scan is aligned with its own points from the correct pose, so any correction found
        // should be close to none.
        const std::vector<WindowCorrection> windows =
            window_corrections(sample, points, Eigen::Matrix4d::Identity());
        ASSERT_EQ(windows.size(), c.starts.size()) << c.span;
        for (std::size_t w = 0; w < windows.size(); ++w) {
            EXPECT_DOUBLE_EQ(windows[w].start, c.starts[w]);
            EXPECT_TRUE(windows[w].accepted) << windows[w].failure_reason;
            // The extra parentheses are needed: the macro would otherwise split its arguments at
            // the comma in <3, 1>.
            EXPECT_LT((windows[w].pose.topRightCorner<3, 1>().norm()), 0.01);
        }
        if (!windows.empty()) {
            EXPECT_DOUBLE_EQ(windows.back().end, 1121.0);
        }
    }
}

TEST(WindowCorrections, RejectAWindowThatWouldTurnTheScanTooFar) {
    // A small room, so that the windows converge on a 12 degree turn that no real bend has.
    std::vector<Vec3d> room = site_points(40'000, 8);
    // Shrinking keeps the turn within reach of the alignment. Twelve degrees move a point 1 m from
    // the axis by about 0.21 m, but one 10 m away by about 2.1 m.
    for (Vec3d& p : room) p = {0.15 * p[0], 0.15 * p[1], 0.15 * p[2]};
    ScanSample sample;
    sample.positions = room;
    for (std::size_t i = 0; i < room.size(); ++i) {
        sample.times.push_back(200.0 * static_cast<double>(i) / static_cast<double>(room.size()));
    }
    const std::vector<Vec3d> reference = test::moved(room, test::yaw_pose(12.0, {0, 0, 0}));
    const Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    const std::vector<WindowCorrection> windows = window_corrections(sample, reference, placement);
    // With a start every 50 s, 200 s of scan give windows at 0, 50, 100 and 150.
    ASSERT_EQ(windows.size(), 4u);
    for (const WindowCorrection& w : windows) {
        EXPECT_FALSE(w.accepted);
        EXPECT_NE(w.failure_reason.find(
                      " deg from the rigid placement -- rejected as implausible, not a real bend"),
                  std::string::npos)
            << w.failure_reason;
        // A rejected window carries the rigid placement instead of the turn it found, so code that
        // uses its pose without checking accepted does not bend the scan.
        EXPECT_EQ(w.pose, placement);
        EXPECT_EQ(w.correspondences, 0u);
    }
    // With no accepted window to draw on, the pose at 75 s is the rigid placement unchanged.
    EXPECT_EQ(window_pose_at(windows, placement, 75.0), placement);
}

}  // namespace
}  // namespace zavrin::desktop
