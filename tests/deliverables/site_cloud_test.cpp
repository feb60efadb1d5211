/*
 * Lays out small projects on disk, runs build_site_cloud over them and checks the cloud, the scan
 * order, the exclusions and the notes it leaves. A scan is a folder under exports with a point
 * file and a georeference.txt, and make_scan writes most of them. The placement case writes its
 * own scans from a synthetic street, so that the displacement to be corrected is known beforehand.
 */
#include "deliverables/site_cloud.hpp"

#include "deliverables/session_deliverables.hpp"

#include "deliverables/automatic_jobs.hpp"

#include "../stitching/stitching_test_support.hpp"
#include "../stitching/synthetic_street.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// An absent file is given as an empty string, never as a null pointer, because make_scan reads the
// first character of both file fields.
struct ScanFolder {
    const char* name;
    const char* map;  // file written, or "" for none
    const char* georeference;
};

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but not the
// test that called it. The points come from the same arguments for each scan, so the folders
// differ by file name and residual alone.
void make_scan(const fs::path& exports, const ScanFolder& scan, const std::string& wkt) {
    const fs::path folder = exports / scan.name;
    fs::create_directories(folder);
    // Without a map name the folder still exists, which is how a scan with no deliverable is set
    // up.
    if (*scan.map) {
        ASSERT_TRUE(test::write_scan(folder / scan.map, test::site_points(4'000, 11), wkt));
    }
    // Binary mode keeps the line endings as the case wrote them, so the one with "\r\n" reads the
    // same on each platform.
    if (*scan.georeference) std::ofstream(folder / "georeference.txt", std::ios::binary) << scan.georeference;
}

// The excluded entries are whole sentences and are compared exactly, in order.
struct OrderCase {
    const char* name;
    std::vector<ScanFolder> scans;
    const char* reference;  // the scan folder placed first; the others get reports
    std::vector<std::string> excluded;
};

class SiteCloudOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(SiteCloudOrder, PutsTheBestGeoreferencedScanFirstAndReplacesTheOlderCloud) {
    const OrderCase& c = GetParam();
    test_support::ScratchFolder project;
    ASSERT_FALSE(project.path().empty());
    const fs::path exports = project.path() / "exports";
    const std::string wkt = test::crs_wkt("EPSG:32633");
    for (const ScanFolder& scan : c.scans) make_scan(exports, scan, wkt);
    // Five bytes stand in place of an earlier cloud. The size check of more than 100 bytes below
    // can pass only if they were replaced.
    std::ofstream(exports / "site-cloud.laz") << "older";

    const SiteCloudResult result = build_site_cloud(project.path(), {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.skipped);
    EXPECT_EQ(result.output_path, exports / "site-cloud.laz");
    EXPECT_GT(fs::file_size(exports / "site-cloud.laz"), 100u);
    EXPECT_EQ(result.excluded, c.excluded);
    // A report's path names the point file, so the scan's name is that of the folder above it. The
    // reference must not turn up among the reports, since the others are aligned to it.
    for (const ScanAlignmentReport& report : result.scans) {
        EXPECT_NE(report.path.parent_path().filename(), c.reference) << report.path;
    }
    // The reference has no report, hence the extra one. In the first case that is 1 + 1 = 3 - 1.
    EXPECT_EQ(result.scans.size() + 1, c.scans.size() - c.excluded.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteCloudOrder,
    testing::Values(
        OrderCase{"aligned_before_approximate",
                  {{"a", "map.laz", "rms_residual_m=0.8\n"},
                   {"b", "map-approximate.laz", "rms_residual_m=0.1\n"},
                   {"c", "map-local.laz", ""}},
                  "a",
                  {"c: no georeferenced deliverable (map.laz or map-approximate.laz) yet"}},
        OrderCase{"smaller_residual_first",
                  {{"a", "map.laz", "rms_residual_m=0.3\n"}, {"b", "map.laz", "rms_residual_m=0.1 m\r\n"}},
                  "b",
                  {}},
        OrderCase{"known_residual_before_unknown",
                  {{"a", "map.laz", "rms_residual_m =0.01\n"}, {"b", "map.laz", "rms_residual_m=0.5\n"}},
                  "b",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A scan whose deliverables were made from part of its session (its folder says so) is named by the
// site cloud made with it, and the note beside the site cloud goes once every scan is whole again.
TEST(SiteCloudFromPartOfASession, NamesTheScanAndSaysSoBesideTheCloud) {
    test_support::ScratchFolder project;
    ASSERT_FALSE(project.path().empty());
    const fs::path exports = project.path() / "exports";
    const std::string wkt = test::crs_wkt("EPSG:32633");
    for (const char* name : {"site-01", "site-02", "site-03"})
        make_scan(exports, {name, "map.laz", "rms_residual_m=0.2\n"}, wkt);
    std::ofstream(exports / "site-02" / kNotReadWholeNote) << "These deliverables were made from part.\n";
    const fs::path note = exports / "site-cloud.laz.session-not-read-whole.txt";

    SiteCloudResult result = build_site_cloud(project.path(), {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.made_in_part, std::vector<std::string>{"site-02"});
    std::ifstream written(note);
    std::string line;
    ASSERT_TRUE(std::getline(written, line)) << note;
    EXPECT_EQ(line,
              "site-cloud.laz was made with maps that came from part of their session: site-02 (their "
              "folders say what could not be read).");
    // Closed before the rebuild has to delete this note, because Windows refuses to remove a file
    // that is still open.
    written.close();

    // Only the mark in the scan's folder goes. The second build must then remove the note left by
    // the first one.
    fs::remove(exports / "site-02" / kNotReadWholeNote);
    result = build_site_cloud(project.path(), {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.made_in_part.empty());
    EXPECT_FALSE(fs::exists(note));
}

// Three scans of one street: the best georeferenced one, one beside it whose georeference is 2
// degrees and half a metre off, and one turned upside down.
TEST(SiteCloudPlacement, CorrectsADisplacedScanLeavesOutAnUpsideDownOneAndShowsTheOverlap) {
    test_support::ScratchFolder project;
    ASSERT_FALSE(project.path().empty());
    const fs::path exports = project.path() / "exports";
    const std::string wkt = test::crs_wkt("EPSG:32633");
    const std::vector<Vec3d> reference = test::street_scan({0.0, 40.0, true, 1});
    const std::vector<Vec3d> beside = test::street_scan({20.0, 60.0, true, 2});
    const Eigen::Matrix4d error = test::georeference_error(beside, 2.0, {0.3, 0.4, 0.0});
    std::vector<Vec3d> turned = test::street_scan({10.0, 50.0, true, 3});
    const Eigen::Vector3d middle = test::mean_point(turned);
    Eigen::Matrix4d over = Eigen::Matrix4d::Identity();
    // Half a turn about X puts the top of the scan at the bottom.
    over.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix();
    // Choosing the translation as middle - R * middle keeps the mean point where it was, so the
    // scan still lies in the street and only its attitude is wrong.
    over.topRightCorner<3, 1>() = middle - over.topLeftCorner<3, 3>() * middle;
    turned = test::moved(turned, over);
    const struct {
        const char* name;
        const std::vector<Vec3d>& points;
        const char* georeference;
    } scans[] = {{"best", reference, "rms_residual_m=0.1\n"},
                 {"beside", test::moved(beside, error), "rms_residual_m=0.2\n"},
                 {"turned", turned, "rms_residual_m=0.3\n"}};
    for (const auto& scan : scans) {
        fs::create_directories(exports / scan.name);
        ASSERT_TRUE(test::write_scan(exports / scan.name / "map.laz", scan.points, wkt));
        std::ofstream(exports / scan.name / "georeference.txt", std::ios::binary) << scan.georeference;
    }

    const SiteCloudResult result = build_site_cloud(project.path(), {});
    ASSERT_TRUE(result.ok) << result.message;
    // The total is the exact sum of the two accepted scans, so the turned one adds nothing and no
    // point is thinned out.
    EXPECT_EQ(result.points_written, reference.size() + beside.size());
    const std::vector<SiteCloudOutcome> rows = site_cloud_outcomes(result);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "beside");
    EXPECT_TRUE(rows[0].ok) << rows[0].reason;
    // The stretches run from 0 to 40 and from 20 to 60, so 20 of the 40 are shared.
    EXPECT_NEAR(rows[0].overlap, 0.5, 0.05);
    EXPECT_NEAR(result.scans[0].rotation, 2.0, 0.3);
    EXPECT_EQ(rows[1].name, "turned");
    EXPECT_FALSE(rows[1].ok);
    EXPECT_EQ(rows[1].reason,
              "the scan stands upside down against the first scan; it is left out of the stitched cloud");
}

TEST(SiteCloudSkipped, SaysWhyWithoutTouchingAnything) {
    test_support::ScratchFolder project;
    ASSERT_FALSE(project.path().empty());
    SiteCloudResult result = build_site_cloud(project.path(), {});
    EXPECT_TRUE(result.skipped);
    EXPECT_EQ(result.message, "no exports folder yet");
    EXPECT_TRUE(result.excluded.empty());

    const fs::path exports = project.path() / "exports";
    // One usable scan is not enough for a site cloud, and the second folder is left empty so that
    // it shows up among the exclusions.
    make_scan(exports, {"one", "map.laz", ""}, test::crs_wkt("EPSG:32633"));
    make_scan(exports, {"two", "", ""}, "");
    result = build_site_cloud(project.path(), {});
    EXPECT_TRUE(result.skipped);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "fewer than 2 georeferenced scans in this project");
    EXPECT_EQ(result.excluded, std::vector<std::string>{
                                   "two: no georeferenced deliverable (map.laz or map-approximate.laz) yet"});
    EXPECT_FALSE(fs::exists(exports / "site-cloud.laz"));
}

}  // namespace
}  // namespace zavrin::desktop
