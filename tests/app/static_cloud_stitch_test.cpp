// The editor's stitch job: scans chosen by the operator stitched on the thread pool, its progress,
// refusals, the per-scan rows, and what happens to the open cloud afterwards.

#include "static_cloud_test_support.hpp"
#include "stitching_test_support.hpp"
#include "support/qt_test_environment.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::run_events_until;

// Compared exactly, ellipsis character included, and read right after the start, before the test
// runs the event loop, so it is the first status of a running stitch.
const QString kChecking = QStringLiteral("Checking coordinate systems\u2026");

// Gives each test its own folder, cache directory and bridge. Tests write their scans into the
// folder, call stitchScans on the bridge, then run the event loop until stitching() turns false
// before reading results. The stitched file lands beside the first scan, so inputs have to lie in
// folder_ for it to stay there.
class StitchJob : public ::testing::Test {
protected:
    void SetUp() override {
        // For the parameterised cases name() has the form Test/Case, so the name handed to
        // make_test_folder can contain a slash.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ =
            test::make_test_folder(QStringLiteral("stitch-job-%1").arg(QString::fromLatin1(info->name())));
        // Set before a bridge exists: bridge() builds it on first use, which comes after SetUp.
        // The RAM budget is cleared so that a value from the surrounding shell does not take part.
        qputenv("ZAVRIN_VIEWER_CACHE_DIR", (folder_ + "/cache").toUtf8());
        qunsetenv("ZAVRIN_VIEWER_RAM_BUDGET_MB");
    }
    void TearDown() override {
        // The bridge goes first, so that it lives its whole life under the cache directory set for
        // it. A test that has already destroyed it leaves nothing to do here.
        bridge_.reset();
        qunsetenv("ZAVRIN_VIEWER_CACHE_DIR");
    }

    // After bridge_.reset() the next call would quietly build a new bridge, so a test that
    // destroys it must not come back through here.
    StaticCloudBridge& bridge() {
        if (!bridge_) bridge_ = std::make_unique<StaticCloudBridge>();
        return *bridge_;
    }
    QString path(const QString& name) const { return folder_ + "/" + name; }
    fs::path file(const QString& name) const { return path(name).toStdString(); }

    // Two overlapping scans of one site; the second recorded 1.5 degrees and (0.6, -0.4, 0.05) m off.
    void write_offset_pair(std::size_t points_each, const std::string& second_wkt = test::utm32_wkt) {
        // ASSERT_TRUE returns from the function it stands in, which is why this helper returns
        // void.
        ASSERT_TRUE(test::write_scan(file("west.las"), test::site_points(points_each, 1, -20.0, 10.0),
                                     test::utm32_wkt));
        // The shift alone is about 0.72 m long, far above the 2 cm the refined result is held to.
        const Eigen::Matrix4d error = test::yaw_pose(1.5, {0.6, -0.4, 0.05});
        // PlacesTheOffsetScanAndOpensTheResult calls site_points with these same arguments to get
        // the true positions; change both together.
        ASSERT_TRUE(test::write_scan(file("east.las"),
                                     test::moved(test::site_points(points_each, 2, -12.0, 10.0), error),
                                     second_wkt));
    }

    // False means the stitch was still running after five minutes, so callers assert on the result
    // before reading any outcome.
    bool wait_stitch() {
        return run_events_until([&] { return !bridge().stitching(); }, 300'000);
    }

    QString folder_;
    // Held by pointer so that a test can destroy the bridge while its stitch runs.
    std::unique_ptr<StaticCloudBridge> bridge_;
};

TEST_F(StitchJob, FewerThanTwoScansStartNothing) {
    StaticCloudBridge& b = bridge();
    EXPECT_EQ(b.stitchDialogFilters(), QStringList{QStringLiteral("LAS / LAZ survey scans (*.las *.laz)")});
    QSignalSpy changed(&b, &StaticCloudBridge::changed);
    // one.las is never written: the number of paths alone decides, and no message about a missing
    // file appears.
    for (const QStringList& paths : {QStringList{}, QStringList{path(QStringLiteral("one.las"))}}) {
        b.stitchScans(paths, true);
        EXPECT_FALSE(b.stitching());
        EXPECT_TRUE(b.stitchStatus().isEmpty());
        EXPECT_TRUE(b.stitchSummary().isEmpty());
    }
    // The spy spans both calls, so neither may announce a change.
    EXPECT_EQ(changed.count(), 0);
}

// The known offset is taken out, the rows say so, and with nothing open the result opens.
TEST_F(StitchJob, PlacesTheOffsetScanAndOpensTheResult) {
    write_offset_pair(60'000);
    StaticCloudBridge& b = bridge();
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    // The last argument asks for refinement: with true the row comes back refined, with false the
    // scans are joined as recorded.
    b.stitchScans({path(QStringLiteral("west.las")), path(QStringLiteral("east.las"))}, true);
    ASSERT_TRUE(wait_stitch());
    const QString output = path(QStringLiteral("west-stitched.laz"));
    EXPECT_EQ(b.stitchStatus(), QStringLiteral("Wrote 120000 points to %1").arg(output));
    // Two scans give one row. The first scan is the reference the others are placed against and
    // has no row of its own.
    ASSERT_EQ(b.stitchSummary().size(), 1);
    const QVariantMap row = b.stitchSummary().front().toMap();
    EXPECT_EQ(row.value("path").toString(), path(QStringLiteral("east.las")));
    EXPECT_TRUE(row.value("refined").toBool());
    EXPECT_TRUE(row.value("ok").toBool()) << row.value("failureReason").toString().toStdString();
    EXPECT_NEAR(row.value("rotationDeg").toDouble(), 1.5, 0.1);
    EXPECT_GT(row.value("translationM").toDouble(), 0.3);
    EXPECT_GT(row.value("residualM").toDouble(), 0.0);
    EXPECT_GT(row.value("correspondences").toULongLong(), 200u);
    EXPECT_GT(row.value("overlapShare").toDouble(), 0.9);  // the east scan lies within the west one
    EXPECT_TRUE(row.value("failureReason").toString().isEmpty());
    EXPECT_TRUE(b.stitchOffer().isEmpty());

    // Read without running the event loop again: by the time stitching() is false, the open of the
    // result has already begun. The loading itself still has to be waited for.
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(b.filePath(), output);
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }));
    EXPECT_TRUE(b.loaded()) << b.loadError().toStdString();
    EXPECT_EQ(b.sourcePoints(), 120'000);

    // The second scan's points land within 2 cm of where the site really has them.
    const std::vector<Vec3d> written = test::read_positions(output.toStdString());
    const std::vector<Vec3d> truth = test::site_points(60'000, 2, -12.0, 10.0);
    ASSERT_EQ(written.size(), 120'000u);
    double worst = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        // The output keeps the scans in the order they were passed and the points in their order
        // within each scan, so point i of the east scan is at 60,000 + i. The size check above
        // keeps the index in range.
        const Vec3d& p = written[60'000 + i];
        // The largest distance is kept rather than a mean, so one misplaced point is enough to
        // fail.
        worst = std::max(worst, std::hypot(p[0] - truth[i][0], p[1] - truth[i][1], p[2] - truth[i][2]));
    }
    EXPECT_LT(worst, 0.02);
}

// Progress stays at 0 until the writing starts, then rises; nothing stops a stitch once started,
// neither a second request, nor the open's or the export's cancel.
TEST_F(StitchJob, ReportsProgressWhileWritingAndRunsToTheEnd) {
    // The writing must last long enough for a poll to catch progress above 0; far fewer points
    // could let it pass between two polls.
    write_offset_pair(300'000);
    StaticCloudBridge& b = bridge();
    b.stitchScans({path(QStringLiteral("west.las")), path(QStringLiteral("east.las"))}, false);
    ASSERT_TRUE(b.stitching());
    EXPECT_EQ(b.stitchStatus(), kChecking);
    EXPECT_EQ(b.stitchProgress(), 0.0);

    // The order is swapped and refinement switched on so that this request would leave traces if
    // it ran: a file named east-stitched.laz and a refined row. Both are ruled out below.
    b.stitchScans({path(QStringLiteral("east.las")), path(QStringLiteral("west.las"))}, true);
    b.cancel();
    b.cancelExport();
    EXPECT_EQ(b.stitchStatus(), kChecking);
    double highest = 0.0;
    bool within_range = true;
    ASSERT_TRUE(run_events_until(
        [&] {
            // The wait condition doubles as the sampler: progress is read at every poll, and the
            // range and the peak are judged once the wait is over.
            const double p = b.stitchProgress();
            within_range = within_range && p >= 0.0 && p <= 1.0;
            highest = std::max(highest, p);
            return !b.stitching();
        },
        300'000));
    EXPECT_TRUE(within_range);
    EXPECT_GT(highest, 0.0);
    // Progress falls back to 0 when the job ends rather than staying at 1.
    EXPECT_EQ(b.stitchProgress(), 0.0);
    EXPECT_TRUE(b.stitchStatus().startsWith(QStringLiteral("Wrote 600000 points to ")))
        << b.stitchStatus().toStdString();
    EXPECT_FALSE(fs::exists(file(QStringLiteral("east-stitched.laz"))));
    // Without refinement every row is unrefined, unplaced and empty.
    ASSERT_EQ(b.stitchSummary().size(), 1);
    const QVariantMap row = b.stitchSummary().front().toMap();
    EXPECT_FALSE(row.value("refined").toBool());
    EXPECT_FALSE(row.value("ok").toBool());
    for (const char* key : {"translationM", "rotationDeg", "residualM", "overlapShare"})
        EXPECT_EQ(row.value(key).toDouble(), 0.0);
    EXPECT_EQ(row.value("correspondences").toULongLong(), 0u);
    EXPECT_TRUE(row.value("failureReason").toString().isEmpty());
}

struct Refusal {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and it must differ between cases.
    const char* name;
    // Order matters: the first names the output, and the last is the file whose size is checked
    // afterwards.
    std::vector<const char*> inputs;  // "b.las" is in zone 33, the others in zone 32
    QString status;
};

// StitchJob already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StitchRefusals : public StitchJob, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StitchRefusals, EndWithTheSentenceAndOpenNothing) {
    const Refusal& c = GetParam();
    // All inputs hold the same points, so a refusal can come only from their coordinate systems or
    // their names.
    const auto points = test::site_points(2'000, 3);
    QStringList inputs;
    for (const char* name : c.inputs) {
        const QString input = path(QString::fromLatin1(name));
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        const std::string wkt = std::string(name) == "b.las" ? test::crs_wkt("EPSG:32633") : test::utm32_wkt;
        ASSERT_TRUE(test::write_scan(input.toStdString(), points, wkt));
        inputs << input;
    }
    // In OutputIsAnInput this is the file the stitch would have overwritten: a.las leads to
    // a-stitched.laz, which is also the second input.
    const auto before = fs::file_size(file(QString::fromLatin1(c.inputs.back())));
    StaticCloudBridge& b = bridge();
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    b.stitchScans(inputs, true);
    ASSERT_TRUE(wait_stitch());
    EXPECT_EQ(b.stitchStatus(), c.status);
    EXPECT_TRUE(b.stitchSummary().isEmpty());
    EXPECT_TRUE(b.stitchOffer().isEmpty());
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(b.filePath().isEmpty());
    // file_size throws when the file is gone, so a deleted input fails the test as well as a
    // resized one.
    EXPECT_EQ(fs::file_size(file(QString::fromLatin1(c.inputs.back()))), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StitchRefusals,
    ::testing::Values(
        Refusal{"CrsMismatchNamesTheLaterFileFirst",
                {"a.las", "b.las"},
                QStringLiteral(
                    "\"b.las\" and \"a.las\" are georeferenced in different coordinate systems; stitch "
                    "refuses to guess which one is right")},
        Refusal{"OutputIsAnInput",
                {"a.las", "a-stitched.laz"},
                QStringLiteral(
                    "the stitched file would replace one of its own scans; choose another destination")}),
    [](const auto& info) { return std::string(info.param.name); });

// Real survey files: the LAS and LAZ twins of one scan stitch unmoved into one file named after
// the first, whatever the order of the others.
TEST_F(StitchJob, RealTwinsStitchUnmovedBesideTheFirst) {
    const fs::path data = fs::path(ZAVRIN_TESTDATA_DIR) / "las-laz" / "laspy";
    // copy_file does not create missing folders. The twin lies in a subfolder to show that the
    // output follows the first scan's folder.
    fs::create_directories(file(QStringLiteral("b")));
    fs::copy_file(data / "1_4_w_evlr.laz", file(QStringLiteral("b/twin.laz")));
    // The scans are copied because the stitched file is written beside the first one, which would
    // otherwise be the test data folder.
    fs::copy_file(data / "1_4_w_evlr.las", file(QStringLiteral("first.las")));
    StaticCloudBridge& b = bridge();
    b.stitchScans({path(QStringLiteral("first.las")), path(QStringLiteral("b/twin.laz"))}, false);
    ASSERT_TRUE(wait_stitch());
    const QString output = path(QStringLiteral("first-stitched.laz"));
    EXPECT_EQ(b.stitchStatus(), QStringLiteral("Wrote 2000 points to %1").arg(output));
    EXPECT_TRUE(fs::exists(output.toStdString() + ".provenance.json"));
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }));
    EXPECT_EQ(b.filePath(), output);
    const std::vector<Vec3d> written = test::read_positions(output.toStdString());
    const std::vector<Vec3d> source = test::read_positions(data / "1_4_w_evlr.las");
    ASSERT_EQ(written.size(), 2 * source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        // The second half of the output came from the LAZ twin and is compared with the LAS
        // original, axis by axis within 1 cm. ASSERT stops at the first mismatch instead of
        // reporting thousands.
        for (std::size_t a = 0; a < 3; ++a) ASSERT_NEAR(written[source.size() + i][a], source[i][a], 0.01);
    }
}

// An edited open cloud is not replaced: the stitched file is offered until the operator opens it.
TEST_F(StitchJob, AnEditedCloudIsNotReplacedButOffered) {
    ASSERT_TRUE(test::write_grid_las(file(QStringLiteral("grid.las"))));
    write_offset_pair(20'000);
    StaticCloudBridge& b = bridge();
    b.load(path(QStringLiteral("grid.las")));
    ASSERT_TRUE(run_events_until([&] { return !b.loading() && b.loaded() && !b.sceneLoading(); }));
    // Three lower then three upper fractions of the cloud's extent: the lower half in x and in y
    // at full height. The crop is what makes the cloud count as edited.
    b.setCropFractions(0, 0, 0, 0.5, 0.5, 1);
    ASSERT_TRUE(b.cropEnabled());

    // Created after the grid's own load, so it counts only the opens that follow.
    QSignalSpy started(&b, &StaticCloudBridge::loadStarted);
    b.stitchScans({path(QStringLiteral("west.las")), path(QStringLiteral("east.las"))}, false);
    ASSERT_TRUE(wait_stitch());
    const QString output = path(QStringLiteral("west-stitched.laz"));
    EXPECT_TRUE(b.stitchStatus().startsWith(QStringLiteral("Wrote 40000 points to ")));
    EXPECT_EQ(b.stitchOffer(), output);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(b.filePath(), path(QStringLiteral("grid.las")));
    EXPECT_TRUE(b.cropEnabled());

    b.dismissStitchOffer();
    EXPECT_TRUE(b.stitchOffer().isEmpty());
    // With the offer dismissed there is no path left to open, so this must do nothing.
    b.openStitchOffer();
    EXPECT_EQ(started.count(), 0);

    // Undone back to nothing, the cloud is no longer edited and the next stitch opens.
    b.undoEdit();
    ASSERT_FALSE(b.cropEnabled());
    // west-stitched.laz already exists from the first run and is written again: an existing output
    // is refused when it is one of the inputs, not merely for being there.
    b.stitchScans({path(QStringLiteral("west.las")), path(QStringLiteral("east.las"))}, false);
    ASSERT_TRUE(wait_stitch());
    EXPECT_TRUE(b.stitchOffer().isEmpty());
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(b.filePath(), output);
}

TEST_F(StitchJob, OfferedResultOpensOnRequest) {
    ASSERT_TRUE(test::write_grid_las(file(QStringLiteral("grid.las"))));
    write_offset_pair(20'000);
    StaticCloudBridge& b = bridge();
    b.load(path(QStringLiteral("grid.las")));
    ASSERT_TRUE(run_events_until([&] { return !b.loading() && b.loaded(); }));
    b.setCropFractions(0, 0, 0, 0.5, 0.5, 1);
    b.stitchScans({path(QStringLiteral("west.las")), path(QStringLiteral("east.las"))}, false);
    ASSERT_TRUE(wait_stitch());
    ASSERT_FALSE(b.stitchOffer().isEmpty());
    b.openStitchOffer();
    // The offer is cleared as soon as the open is requested, before the load has finished.
    EXPECT_TRUE(b.stitchOffer().isEmpty());
    ASSERT_TRUE(run_events_until([&] { return !b.loading(); }));
    EXPECT_EQ(b.filePath(), path(QStringLiteral("west-stitched.laz")));
    EXPECT_EQ(b.sourcePoints(), 40'000);
    // The crop belonged to the grid cloud and does not carry over to the one that replaces it.
    EXPECT_FALSE(b.cropEnabled());
}

// The bridge may go while its stitch runs: it waits for the job, which still completes its file.
TEST_F(StitchJob, DestroyingTheBridgeMidStitchIsSafe) {
    write_offset_pair(200'000);
    bridge().stitchScans({path(QStringLiteral("west.las")), path(QStringLiteral("east.las"))}, false);
    // Makes sure the job is still running at the reset; a stitch that had already ended would
    // prove nothing.
    ASSERT_TRUE(bridge().stitching());
    bridge_.reset();
    // Runs whatever is still queued on the event loop now that the bridge is gone.
    QCoreApplication::processEvents();
    // No wait is needed, as reset() returned only after the job had ended.
    EXPECT_TRUE(fs::exists(file(QStringLiteral("west-stitched.laz"))));
}

}  // namespace
}  // namespace zavrin::desktop
