/*
 * Checks how environment variables become EditorDriverSettings, then what the drivers armed with
 * such settings do to a StaticCloudBridge. The table tests go through the process environment,
 * while the EditorDrivers tests fill the settings by hand and open a small grid written to a LAS
 * file. Drivers report by printing tagged lines, which the fixture collects; a test arms them,
 * runs the event loop until the awaited line or bridge state appears, then compares the lines with
 * what the bridge itself says. Tests that expect something once, or not at all, keep the loop
 * running a little longer, so that a surplus report has time to show.
 */
#include "shell/editor_drivers.hpp"

#include "static_cloud_test_support.hpp"
#include "support/qt_test_environment.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zavrin::desktop {
namespace {

using test::run_events_until;

// ---- what the environment asks for ------------------------------------------------------------

struct SettingsCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    // An empty value sets the variable to nothing, which is not the same as leaving it out of the
    // list; several cases turn on that difference.
    std::vector<std::pair<const char*, const char*>> environment;
    std::function<void(const EditorDriverSettings&)> expect;
};

// The environment belongs to the whole process, so it is cleared on both sides of a case: before,
// against variables exported by the shell that runs the tests, and after, so that nothing leaks
// into later tests.
class EditorDriverSettingsTable : public ::testing::TestWithParam<SettingsCase> {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        // A variable used by a new case has to be added here too, or its value carries over into
        // the cases after it.
        for (const char* name :
             {"ZAVRIN_AUTO_VIEWER_PATH", "ZAVRIN_AUTO_CROP", "ZAVRIN_AUTO_FOREST", "ZAVRIN_AUTO_EDIT",
              "ZAVRIN_AUTO_EDIT_EXPORT", "ZAVRIN_AUTO_STITCH", "ZAVRIN_AUTO_STITCH_NO_REFINE",
              "ZAVRIN_AUTO_EDITOR_TOOL", "ZAVRIN_AUTO_EDITOR_TAB"}) {
            qunsetenv(name);
        }
    }
};

TEST_P(EditorDriverSettingsTable, ReadsTheVariables) {
    for (const auto& [name, value] : GetParam().environment) qputenv(name, value);
    GetParam().expect(read_editor_driver_settings());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorDriverSettingsTable,
    ::testing::Values(SettingsCase{"NothingSet",
                                   {},
                                   [](const EditorDriverSettings& s) {
                                       EXPECT_FALSE(s.viewer_path);
                                       EXPECT_FALSE(s.crop);
                                       EXPECT_FALSE(s.forest_height_m);
                                       EXPECT_FALSE(s.edit);
                                       EXPECT_FALSE(s.stitch_paths);
                                       // Refining is on by default; the variable for it is a
                                       // negative one that switches it off.
                                       EXPECT_TRUE(s.stitch_refine);
                                   }},
                      SettingsCase{"CropKeepsEmptyParts",
                                   {{"ZAVRIN_AUTO_CROP", "0,0,0,1,1,0.5,"}},
                                   [](const EditorDriverSettings& s) {
                                       // Guards the dereference below; a failed ASSERT leaves only
                                       // this lambda, which is possible because it returns void.
                                       ASSERT_TRUE(s.crop);
                                       // The text holds six numbers and a trailing comma, so the
                                       // split yields seven parts, the last one empty. Keeping
                                       // that part lets the crop driver tell this input from a
                                       // proper six-part one.
                                       EXPECT_EQ(s.crop->size(), 7);
                                   }},
                      SettingsCase{"EmptyCropAndForestCountAsUnset",
                                   {{"ZAVRIN_AUTO_CROP", ""}, {"ZAVRIN_AUTO_FOREST", ""}},
                                   [](const EditorDriverSettings& s) {
                                       EXPECT_FALSE(s.crop);
                                       EXPECT_FALSE(s.forest_height_m);
                                   }},
                      SettingsCase{"ForestReadAsALeadingReal",
                                   {{"ZAVRIN_AUTO_FOREST", "4.5m"}},
                                   [](const EditorDriverSettings& s) { EXPECT_EQ(s.forest_height_m, 4.5); }},
                      SettingsCase{"ForestThatIsNoNumberIsZero",
                                   {{"ZAVRIN_AUTO_FOREST", "tall"}},
                                   [](const EditorDriverSettings& s) { EXPECT_EQ(s.forest_height_m, 0.0); }},
                      SettingsCase{"EditSetWhateverItsValue",
                                   {{"ZAVRIN_AUTO_EDIT", ""}, {"ZAVRIN_AUTO_EDIT_EXPORT", "/tmp/out.laz"}},
                                   [](const EditorDriverSettings& s) {
                                       // Here presence alone counts: the empty value that leaves
                                       // the crop and the forest unset still turns the edit on.
                                       EXPECT_TRUE(s.edit);
                                       EXPECT_EQ(s.edit_export, QStringLiteral("/tmp/out.laz"));
                                   }},
                      SettingsCase{
                          "StitchSkipsEmptyPartsAndReadsTheRefineSwitch",
                          {{"ZAVRIN_AUTO_STITCH", "a.las;;b.laz;"}, {"ZAVRIN_AUTO_STITCH_NO_REFINE", "0"}},
                          [](const EditorDriverSettings& s) {
                              // Splitting at the semicolons gives "a.las", "", "b.laz" and ""; the
                              // two empty parts are dropped and the order is kept.
                              EXPECT_EQ(s.stitch_paths, (QStringList{"a.las", "b.laz"}));
                              // The value "0" still switches refining off, so it is not read as a
                              // yes or no.
                              EXPECT_FALSE(s.stitch_refine);
                          }},
                      SettingsCase{"ToolAndTabReadEmptyAsUnset",
                                   {{"ZAVRIN_AUTO_EDITOR_TOOL", "forest"}, {"ZAVRIN_AUTO_EDITOR_TAB", ""}},
                                   [](const EditorDriverSettings& s) {
                                       EXPECT_EQ(s.tool, QStringLiteral("forest"));
                                       EXPECT_FALSE(s.bottom_tab);
                                   }}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// ---- the drivers over the real bridge -----------------------------------------------------------

class EditorDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the test's name, so tests do not share a grid, a cache or exported
        // files.
        folder_ = test::make_test_folder(QStringLiteral("editor-drivers-%1").arg(info->name()));
        // Set before the bridge is built, so that the bridge finds the test's own cache folder
        // from its first moment.
        qputenv("ZAVRIN_VIEWER_CACHE_DIR", (folder_ + "/cache").toUtf8());
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its grid.
        ASSERT_TRUE(test::write_grid_las((folder_ + "/grid.las").toStdString()));
        bridge_ = std::make_unique<StaticCloudBridge>();
        // The callback holds a pointer to the fixture and must not be called once the fixture is
        // gone.
        output_.print = [this](const QByteArray& line) { lines_.push_back(QString::fromUtf8(line)); };
    }
    void TearDown() override {
        // Members are destroyed in reverse order, lines_ before bridge_. Ending the bridge here
        // does it while the list that print appends to still exists, and before the cache variable
        // goes away.
        bridge_.reset();
        qunsetenv("ZAVRIN_VIEWER_CACHE_DIR");
    }

    // Matches the tag anywhere in a line, with case. The closing bracket in a tag such as
    // [AUTO_EDIT] keeps it from matching longer names that begin the same way.
    QStringList lines_starting(const char* tag) const { return lines_.filter(QLatin1String(tag)); }

    // Sets the path and nothing else, so a test arms just the drivers whose settings it adds.
    EditorDriverSettings viewing_grid() const {
        EditorDriverSettings settings;
        settings.viewer_path = folder_ + "/grid.las";
        return settings;
    }

    QString folder_;
    std::unique_ptr<StaticCloudBridge> bridge_;
    EditorDriverOutput output_;
    QStringList lines_;
};

TEST_F(EditorDrivers, ReportTheShownCloudThenDeleteTheCentreOnceAndExport) {
    EditorDriverSettings settings = viewing_grid();
    settings.edit = true;
    settings.edit_export = folder_ + "/edited.las";
    arm_editor_drivers(*bridge_, settings, output_);
    ASSERT_TRUE(run_events_until([&] { return !lines_starting("[AUTO_VIEWER]").isEmpty(); }));
    // The view reports its camera long before the edit's delay is over.
    test::report_top_view(*bridge_, {test::grid_x0, test::grid_y0, 10},
                          {test::grid_x0 + 99, test::grid_y0 + 99, 11});
    // The grid is 100 x 100 points, and equal source, stored and drawn counts mean none was
    // thinned out. Format, returns, bounds and budget are taken from the bridge, so the line has
    // to agree with it rather than with fixed text. The last arg call fills both texts in one
    // pass, so a percent sign in the bounds cannot be taken for a marker.
    EXPECT_EQ(
        lines_starting("[AUTO_VIEWER]").constFirst(),
        QStringLiteral("[AUTO_VIEWER] format=%1 residency=resident source=10000 stored=10000 drawn=10000 "
                       "dropped=0 rgb=0 intensity=1 class=1 returns=%2 bounds=%3 budget=%4")
            .arg(bridge_->sourceFormat())
            .arg(bridge_->hasReturns() ? 1 : 0)
            .arg(bridge_->boundsText(), bridge_->budgetBasis()));
    EXPECT_TRUE(lines_starting("[AUTO_EDIT]").isEmpty());  // not before its delay
    ASSERT_TRUE(run_events_until([&] { return !lines_starting("[AUTO_EDIT]").isEmpty(); }));
    // The outline spans the middle quarter of each axis of a top view over the grid: 24 x 24
    // points. The line gives the counts of the selection and of the delete, not the ones before.
    const QString edit = lines_starting("[AUTO_EDIT]").constFirst();
    // 10000 - 576 = 9424. The comparison stops at delete_ms= because the time taken differs from
    // run to run.
    EXPECT_TRUE(edit.startsWith(QStringLiteral(
        "[AUTO_EDIT] selected=1 in_selection=576 kept_before=10000 kept_after=9424 edits=1 delete_ms=")))
        << edit.toStdString();
    EXPECT_EQ(bridge_->editCount(), 1);
    EXPECT_EQ(bridge_->keptPoints(), 10'000 - 24 * 24);
    ASSERT_TRUE(run_events_until([&] { return !bridge_->exporting(); }));
    // The count is that of the kept points, so the export leaves out the deleted 576.
    EXPECT_TRUE(bridge_->exportStatus().startsWith(QStringLiteral("Wrote 9424 points to ")))
        << bridge_->exportStatus().toStdString();
    QTest::qWait(1000);  // further changes find every driver done
    EXPECT_EQ(lines_starting("[AUTO_VIEWER]").size(), 1);
    EXPECT_EQ(lines_starting("[AUTO_EDIT]").size(), 1);
    EXPECT_EQ(bridge_->editCount(), 1);
}

// The screen is put into the asked tool and tab once the cloud shows, not at the open, which
// returns the screen to Navigate. The tool goes through the screen's own `setTool`, as a click on
// the rail does, so the view measures or inspects for the tools that need it.
TEST_F(EditorDrivers, ToolAndTabAreSetOnceTheCloudShows) {
    for (const char* key : {"plane", "measure"}) {
        SCOPED_TRACE(key);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(import QtQml
            QtObject {
                objectName: "editorScreenRoot"
                property string tool: "orbit"
                property string bottomTab: "history"
                property bool measuring: false
                function setTool(key: string) {
                    tool = key
                    measuring = key === "measure"
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> screen(component.create());
        ASSERT_TRUE(screen) << component.errorString().toStdString();
        QObject window;
        screen->setParent(&window);
        output_.window = &window;
        // Each round needs a bridge with no cloud loaded and no drivers armed on it by the round
        // before.
        bridge_ = std::make_unique<StaticCloudBridge>();
        EditorDriverSettings settings = viewing_grid();
        settings.tool = QString::fromLatin1(key);
        settings.bottom_tab = QStringLiteral("stats");
        QObject* const root = screen.get();
        // Plays the part of the real screen, which goes back to Navigate at an open: a tool set
        // too early is overwritten with "orbit" and the check below fails. With root as context,
        // the connection ends with the screen.
        QObject::connect(bridge_.get(), &StaticCloudBridge::loadStarted, root,
                         [root] { QMetaObject::invokeMethod(root, "setTool", Q_ARG(QString, "orbit")); });
        // Without this, the viewer line of the first round would end the second round's wait at
        // once.
        lines_.clear();
        arm_editor_drivers(*bridge_, settings, output_);
        ASSERT_TRUE(run_events_until([&] { return !lines_starting("[AUTO_VIEWER]").isEmpty(); }));
        EXPECT_EQ(root->property("tool").toString(), QString::fromLatin1(key));
        EXPECT_EQ(root->property("measuring").toBool(), std::string(key) == "measure");
        EXPECT_EQ(root->property("bottomTab").toString(), QStringLiteral("stats"));
        // window is declared after screen and so is destroyed first, deleting its children. Taking
        // the screen out leaves the unique_ptr as its sole owner and avoids a double delete.
        screen->setParent(nullptr);
    }
}

TEST_F(EditorDrivers, CropFractionsCropAndFrameOnlyWithSixParts) {
    struct Case {
        QString crop;
        bool crops;
    };
    for (const Case& c :
         {Case{"0,0,0,1,1,0.5", true}, Case{"0,0,0,1,1", false}, Case{"0,0,0,1,1,0.5,", false}}) {
        SCOPED_TRACE(c.crop.toStdString());
        bridge_ = std::make_unique<StaticCloudBridge>();
        EditorDriverSettings settings = viewing_grid();
        // Gives 6, 5 and 7 parts for the three cases; only the first is a crop.
        settings.crop = c.crop.split(QLatin1Char(','), Qt::KeepEmptyParts);
        settings.forest_height_m = 5.0;  // a forest run needs the crop too
        // The spies are attached before the drivers are armed, so the open's own framing is
        // counted as well.
        QSignalSpy framed(bridge_.get(), &StaticCloudBridge::cloudFramed);
        QSignalSpy tools(bridge_.get(), &StaticCloudBridge::toolChanged);
        arm_editor_drivers(*bridge_, settings, output_);
        ASSERT_TRUE(run_events_until([&] { return bridge_->loaded() && !bridge_->sceneLoading(); }));
        // The crop driver acts on the open's notices, later on a busy machine: wait for its framing,
        // then a little for any framing too many.
        const qsizetype frames = c.crops ? 2 : 1;
        ASSERT_TRUE(
            run_events_until([&] { return framed.size() >= frames && bridge_->cropEnabled() == c.crops; }));
        QTest::qWait(200);
        EXPECT_EQ(bridge_->cropEnabled(), c.crops);
        // The open frames once; the crop driver frames its crop once more.
        EXPECT_EQ(framed.size(), c.crops ? 2 : 1);
        // A tool change stands for the forest run, which is asked for in all three cases but
        // starts only where there is a crop.
        EXPECT_EQ(!tools.isEmpty(), c.crops);
        if (c.crops) {
            // The third and sixth parts are the lower and upper z fractions, 0 and 0.5, so the
            // crop is half as high as the cloud.
            EXPECT_NEAR(bridge_->cropMax().z() - bridge_->cropMin().z(),
                        0.5 * (bridge_->boundsMax().z() - bridge_->boundsMin().z()), 1e-3);
            ASSERT_TRUE(run_events_until([&] { return !lines_starting("[AUTO_FOREST] export=").isEmpty(); },
                                         120'000));
            // lines_ is not cleared between the cases; the count of one holds because the first
            // case alone runs the forest analysis.
            EXPECT_EQ(lines_starting("[AUTO_FOREST] ok=").size(), 1);
        }
    }
}

TEST_F(EditorDrivers, AnotherToolsResultDoesNotTriggerTheForestReport) {
    EditorDriverSettings settings = viewing_grid();
    settings.forest_height_m = 5.0;  // armed, but without a crop the analysis never starts
    arm_editor_drivers(*bridge_, settings, output_);
    ASSERT_TRUE(run_events_until([&] { return bridge_->loaded() && bridge_->keptPoints() == 10'000; }));
    test::report_top_view(*bridge_, {test::grid_x0, test::grid_y0, 10},
                          {test::grid_x0 + 99, test::grid_y0 + 99, 11});
    bridge_->fitSelectionPlane(0.05);
    // The tool is idle before the fit as well, so the name is checked too, to show that it is the
    // plane's result that has come in.
    ASSERT_TRUE(
        run_events_until([&] { return !bridge_->toolBusy() && bridge_->toolName() == "plane"; }, 120'000));
    QTest::qWait(100);
    EXPECT_TRUE(lines_starting("[AUTO_FOREST]").isEmpty());
}

TEST_F(EditorDrivers, StitchReportsItsStatusOnceEvenWithoutScanLines) {
    EditorDriverSettings settings;
    // The second file is never written, so the stitch fails at opening and has no scans to list.
    settings.stitch_paths = QStringList{folder_ + "/grid.las", folder_ + "/missing.las"};
    arm_stitch_drivers(*bridge_, settings, output_);
    ASSERT_TRUE(run_events_until([&] { return !lines_starting("[AUTO_STITCH]").isEmpty(); }));
    QTest::qWait(200);
    // Counts all lines, not just the tagged ones: the failed stitch prints its status and nothing
    // else. The fatal check also guards the index below.
    ASSERT_EQ(lines_.size(), 1);
    EXPECT_TRUE(lines_[0].startsWith(QStringLiteral("[AUTO_STITCH] status=could not open ")))
        << lines_[0].toStdString();
}

TEST_F(EditorDrivers, LeadingRealsReadTheCWay) {
    // Exponents and surrounding blanks are accepted. Text with no leading number gives 0, which a
    // caller cannot tell from a written "0"; this is how the forest height "tall" becomes 0.0
    // above.
    EXPECT_EQ(leading_real_or_zero(QStringLiteral("1e6")), 1e6);
    EXPECT_EQ(leading_real_or_zero(QStringLiteral(" 0.25 ")), 0.25);
    EXPECT_EQ(leading_real_or_zero(QStringLiteral("half")), 0.0);
    EXPECT_EQ(leading_real_or_zero(QString()), 0.0);
}

}  // namespace
}  // namespace zavrin::desktop
