/*
 * Drives ProjectBridge the way a user interface would, through its string and URL calls, and
 * checks both its answers and what lands on disk. A bridge is built on a capture folder, opens or
 * creates projects there, and lists, renames, trashes and repairs the scans below "sessions".
 * Refusals come back as a false result with a sentence in lastError. The coordinate system check,
 * desktop file actions, capture probe and repair function are replaced by lambdas or fakes where a
 * test needs a fixed outcome. Settings persist between bridges, so the fixture clears them before
 * each test.
 */
#include "bridges/project_bridge.hpp"
#include "services/session_file_services.hpp"
#include "support/qt_test_environment.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// fromStdString decodes UTF-8, which fits the narrow path strings used on Linux.
QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Accepts exactly one code, with its prefix. Any other text comes back inside the error, so a test
// can see what string the bridge really passed on.
CrsCheck fake_crs_service(const std::string& text) {
    if (text == "EPSG:32633") return {true, "WGS 84 / UTM zone 33N", {}};
    return {false, {}, "Unknown coordinate system: " + text};
}

class ProjectBridgeTest : public ::testing::Test {
protected:
    // The recent list and the capture directory live in QSettings, outside the bridge. Left in
    // place, one test's projects would show up in the next test's recent list.
    void SetUp() override { test::clear_all_settings(); }
};

TEST_F(ProjectBridgeTest, MissingCaptureDirectoryLeavesNoProjectAndTheStoredRecentList) {
    // Neither path exists, and both must still be listed afterwards: a bridge that opened nothing
    // leaves the stored list unfiltered.
    QSettings().setValue(QStringLiteral("projects/recent"), QStringList{"/no/such/a", "/no/such/b"});
    const QString missing = qpath(test::sandbox_root() / "missing-capture");
    ProjectBridge bridge(missing, {});
    EXPECT_FALSE(bridge.isOpen());
    EXPECT_EQ(bridge.lastError(), QStringLiteral("The project folder %1 does not exist.").arg(missing));
    ASSERT_EQ(bridge.recentProjects().size(), 2);
    // With no project open, no row can be the current one.
    EXPECT_FALSE(bridge.recentProjects()[0].toMap()[QStringLiteral("current")].toBool());
}

TEST_F(ProjectBridgeTest, ExistingCaptureDirectoryBecomesTheProject) {
    const fs::path folder = test::fresh_folder("capture");
    QString handed_over;
    // The callback already runs inside the constructor, so handed_over has to be declared before
    // the bridge.
    ProjectBridge bridge(qpath(folder), [&](const QString& root) { handed_over = root; });
    ASSERT_TRUE(bridge.isOpen()) << bridge.lastError().toStdString();
    EXPECT_EQ(handed_over, qpath(folder));
    // The folder was bare. The constructor turns its capture directory into a project without
    // asking, whereas openProject on a bare folder asks first.
    EXPECT_TRUE(fs::exists(folder / "project.json"));
    EXPECT_EQ(QSettings().value(QStringLiteral("capture/directory")).toString(), qpath(folder));
    EXPECT_EQ(bridge.sessionsFolder().toLocalFile(), qpath(folder / "sessions"));
    EXPECT_EQ(bridge.crsLabel(), QStringLiteral("Automatic: WGS 84 / the UTM zone the scan is in"));
}

TEST_F(ProjectBridgeTest, OpeningASecondProjectPutsItFirstAndCurrent) {
    const fs::path first = test::fresh_folder("first");
    const fs::path second = test::fresh_folder("second");
    // The project file is needed here, because openProject declines a folder that has none.
    test::write_text_file(second / "project.json", R"({"format":"zavrin-project","version":1})");
    ProjectBridge bridge(qpath(first), {});
    // Passes a file URL; other tests pass plain paths to the same method, and both forms must
    // work.
    ASSERT_TRUE(bridge.openProject(QUrl::fromLocalFile(qpath(second)).toString()));
    const auto recent = bridge.recentProjects();
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0].toMap()[QStringLiteral("path")].toString(), qpath(second));
    EXPECT_TRUE(recent[0].toMap()[QStringLiteral("current")].toBool());
    EXPECT_EQ(recent[1].toMap()[QStringLiteral("path")].toString(), qpath(first));
    EXPECT_FALSE(recent[1].toMap()[QStringLiteral("current")].toBool());
    // The project file has no coordinate system set, and the recent row shows that as a short text
    // rather than an empty one.
    EXPECT_EQ(recent[1].toMap()[QStringLiteral("crs")].toString(), QStringLiteral("automatic UTM"));
    EXPECT_EQ(QSettings().value(QStringLiteral("projects/recent")).toStringList(),
              (QStringList{qpath(second), qpath(first)}));
}

TEST_F(ProjectBridgeTest, CrsWritesGoThroughTheCoordinateSystemService) {
    const fs::path folder = test::fresh_folder("crs");
    ProjectBridge bridge(qpath(folder), {});
    // Has to be installed before the first setCrs, otherwise the default service would give the
    // answers.
    bridge.set_crs_checker(fake_crs_service);
    int changes = 0;
    QObject::connect(&bridge, &ProjectBridge::changed, [&] { ++changes; });
    // The bare number must gain its "EPSG:" prefix before the check, since the fake knows the
    // prefixed form alone.
    bridge.setCrs(QStringLiteral("32633"));
    EXPECT_EQ(bridge.crs(), QStringLiteral("EPSG:32633"));
    EXPECT_EQ(bridge.crsLabel(), QStringLiteral("WGS 84 / UTM zone 33N"));
    EXPECT_NE(test::read_text_file(folder / "project.json").find("\"crs\": \"EPSG:32633\""),
              std::string::npos);
    EXPECT_EQ(changes, 1);
    // After trimming this equals the value already set, so no signal may follow and the count
    // stays at 1.
    bridge.setCrs(QStringLiteral("  EPSG:32633 "));
    EXPECT_EQ(changes, 1);
    // A refused code leaves the old coordinate system in place but still emits changed, because
    // lastError is new. The count goes from 1 to 2.
    bridge.setCrs(QStringLiteral("EPSG:99999"));
    EXPECT_EQ(bridge.crs(), QStringLiteral("EPSG:32633"));
    EXPECT_EQ(bridge.lastError(), QStringLiteral("Unknown coordinate system: EPSG:99999"));
    EXPECT_EQ(changes, 2);
    // An empty string is a valid choice. It returns the project to the automatic zone without
    // asking the fake, which would refuse it, and it clears the earlier error.
    bridge.setCrs(QString());
    EXPECT_EQ(bridge.crs(), QString());
    EXPECT_EQ(bridge.crsLabel(), QStringLiteral("Automatic: WGS 84 / the UTM zone the scan is in"));
    EXPECT_TRUE(bridge.lastError().isEmpty());
}

TEST_F(ProjectBridgeTest, CrsIsCheckedByProjUnlessAnotherServiceIsGiven) {
    const fs::path folder = test::fresh_folder("proj-crs");
    ProjectBridge bridge(qpath(folder), {});
    // No checker is installed in this test, so the names below come from the default service.
    bridge.setCrs(QStringLiteral("32633"));
    EXPECT_EQ(bridge.crs(), QStringLiteral("EPSG:32633"));
    EXPECT_EQ(bridge.crsLabel(), QStringLiteral("WGS 84 / UTM zone 33N"));
    // 4326 is a known code, but it is a two-dimensional geographic system in degrees, so knowing
    // the code is not enough to accept it. The earlier choice survives the refusal.
    bridge.setCrs(QStringLiteral("4326"));
    EXPECT_EQ(bridge.crs(), QStringLiteral("EPSG:32633"));
    EXPECT_EQ(bridge.lastError(),
              QStringLiteral("\"EPSG:4326\" is not a projected, compound or 3D coordinate system."));
    bridge.setCrs(QStringLiteral("EPSG:25833"));
    EXPECT_EQ(bridge.crsLabel(), QStringLiteral("ETRS89 / UTM zone 33N"));
    EXPECT_TRUE(bridge.lastError().isEmpty());
}

TEST_F(ProjectBridgeTest, ScanRowsAndRename) {
    const fs::path folder = test::fresh_folder("rows");
    // The digits at the end of the name are the start time. "notes.mcap" has none, so its row
    // comes second and its started text is empty.
    test::write_text_file(folder / "sessions" / "zavrin-session-1700000000000000000.mcap", "");
    test::write_text_file(folder / "sessions" / "notes.mcap", "");
    ProjectBridge bridge(qpath(folder), {});
    const auto rows = bridge.scans();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()[QStringLiteral("name")].toString(), QStringLiteral("Unnamed scan"));
    EXPECT_FALSE(rows[0].toMap()[QStringLiteral("named")].toBool());
    EXPECT_FALSE(rows[0].toMap()[QStringLiteral("started")].toString().isEmpty());
    EXPECT_TRUE(rows[1].toMap()[QStringLiteral("started")].toString().isEmpty());
    // Outer spaces go and the inner one becomes a dash, so " Plot 1 " ends up as "Plot-1".
    EXPECT_TRUE(
        bridge.renameScan(rows[0].toMap()[QStringLiteral("path")].toString(), QStringLiteral(" Plot 1 ")));
    EXPECT_EQ(bridge.scans()[0].toMap()[QStringLiteral("name")].toString(), QStringLiteral("Plot-1"));
    // The path is read from a new listing because the rename changed the file name. Giving a scan
    // the name it already has counts as success.
    EXPECT_TRUE(bridge.renameScan(bridge.scans()[0].toMap()[QStringLiteral("path")].toString(),
                                  QStringLiteral("Plot-1")));
}

// Lists the trash that QFile::moveToTrash used, through GIO's own reader.
QString gio_trash_list() {
    // gio runs as a separate process, so it is handed the data folder that Qt uses here. Otherwise
    // it could list a different trash.
    const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString output;
    // dbus-run-session gives gio a session bus of its own for the length of the command, so the
    // test does not depend on a desktop session.
    const int code = test::run_program(
        QStringLiteral("dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("gio"), QStringLiteral("trash"), QStringLiteral("--list")},
        &output, {QStringLiteral("XDG_DATA_HOME=") + data_home});
    // A failure is returned as text, which then fails the caller's contains checks and is printed
    // with them.
    return code == 0 ? output : QStringLiteral("gio failed: ") + output;
}

TEST_F(ProjectBridgeTest, TrashMovesTheScanWithItsCompanions) {
    // A missing tool fails the test instead of skipping it, so the trash check cannot drop out
    // unnoticed.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty() ||
                 QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        << "gio (libglib2.0-bin with gvfs) or dbus-run-session is not installed";
    const fs::path folder = test::fresh_folder("trash");
    const fs::path scan = folder / "sessions" / "zavrin-session-T-9.mcap";
    test::write_text_file(scan, "");
    test::write_text_file(folder / "sessions" / "zavrin-session-T-9.mcap.gnss.txt", "");
    ProjectBridge bridge(qpath(folder), {});
    ASSERT_TRUE(bridge.trashScan(qpath(scan))) << bridge.lastError().toStdString();
    EXPECT_FALSE(fs::exists(scan));
    EXPECT_TRUE(bridge.scans().isEmpty());
    const QString listing = gio_trash_list();
    // The newline matters: the companion's path starts with the scan's path, so without it the
    // companion's line alone would satisfy this check.
    EXPECT_TRUE(listing.contains(qpath(scan) + QLatin1Char('\n'))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(qpath(scan) + QStringLiteral(".gnss.txt"))) << listing.toStdString();
}

// Trashing a scan with its companions is all or nothing. One refused entry must bring back those
// already moved, and the message names the file that was refused.
TEST_F(ProjectBridgeTest, TrashThatFailsMidwayPutsTheMovedEntriesBack) {
    const fs::path folder = test::fresh_folder("trash-fails");
    const fs::path sessions = folder / "sessions";
    const fs::path scan = sessions / "zavrin-session-T-9.mcap";
    test::write_text_file(scan, "scan");
    test::write_text_file(sessions / "zavrin-session-T-9.mcap.gnss.txt", "gnss");
    test::write_text_file(sessions / "zavrin-session-T-9.mcap.qa.html", "qa");
    ProjectBridge bridge(qpath(folder), {});
    // A stand-in trash beside the project that refuses the QA report.
    const fs::path bin = test::fresh_folder("trash-fails-bin");
    DesktopFiles files;
    // Follows the contract of the real trash function: either an error text, or an entry holding
    // the old path, the new path and an info path. No file is created at the info path here. The
    // folder is captured by reference, so it must exist whenever the bridge calls this.
    files.trash = [&bin](const fs::path& path) {
        platform::TrashOutcome outcome;
        if (path.filename().string().ends_with(".qa.html")) {
            outcome.error = "Permission denied";
            return outcome;
        }
        platform::TrashedEntry entry{path, bin / path.filename(), bin / (path.filename().string() + ".info")};
        // Really moves the file, so the bridge has to undo a change on disk and not just in its
        // own records.
        fs::rename(path, entry.in_trash);
        outcome.entry = entry;
        return outcome;
    };
    bridge.set_desktop_files(files);
    EXPECT_FALSE(bridge.trashScan(qpath(scan)));
    EXPECT_EQ(bridge.lastError(),
              QStringLiteral("Could not move zavrin-session-T-9.mcap.qa.html to the Recycle "
                             "Bin. Is it open in another program?"));
    // Each file was written with different text, so comparing contents also catches files restored
    // under the wrong name or recreated empty.
    EXPECT_EQ(test::read_text_file(scan), "scan");
    EXPECT_EQ(test::read_text_file(sessions / "zavrin-session-T-9.mcap.gnss.txt"), "gnss");
    EXPECT_EQ(test::read_text_file(sessions / "zavrin-session-T-9.mcap.qa.html"), "qa");
    EXPECT_TRUE(fs::is_empty(bin));
    EXPECT_EQ(bridge.scans().size(), 1);
}

// "Show in folder" that no file manager answers says so, with the folder, instead of nothing.
TEST_F(ProjectBridgeTest, AFileManagerThatDoesNotAnswerIsReportedWithTheFolder) {
    const fs::path folder = test::fresh_folder("show-folder");
    const fs::path log = folder / "logs" / "zavrin-1.log";
    test::write_text_file(log, "log");
    ProjectBridge bridge(qpath(folder), {});
    const QString problem =
        QStringLiteral("No file manager answered. The folder is ") + qpath(folder / "logs");
    // Each row pairs what the opener does with whether a problem must be shown. A started opener
    // that gets no answer and an opener that cannot start lead to the same message.
    const struct {
        const char* name;
        bool started;
        bool answered;
        bool reported;
    } cases[] = {
        {"answered", true, true, false},
        {"no file manager answered", true, false, true},
        {"no opener could be started", false, false, true},
    };
    for (const auto& c : cases) {
        fs::path shown;
        DesktopFiles files;
        // The variable shown lives for one turn of the loop and is captured by reference, so
        // set_desktop_files must run before showInExplorer in every turn. The case is copied
        // because the thread uses it too.
        files.show = [&shown, c](const fs::path& path, std::function<void(bool)> answered) {
            shown = path;
            if (!c.started) return false;
            // The answer comes from another thread, as the opener's end does.
            std::thread([answered, c] { answered(c.answered); }).join();
            return true;
        };
        bridge.set_desktop_files(files);
        bridge.showInExplorer(QUrl::fromLocalFile(qpath(log)).toString());
        EXPECT_EQ(shown, log) << c.name;
        // The answer was given on another thread. Pending events are run first so that a result
        // queued for this thread has arrived before it is read.
        QCoreApplication::processEvents();
        // The first row expects an empty text, so an opener that answered must leave no problem
        // behind.
        EXPECT_EQ(bridge.fileManagerProblem(), c.reported ? problem : QString()) << c.name;
    }
}

TEST_F(ProjectBridgeTest, ScanBeingRecordedIsKnownByItsFileWhateverPathNamesIt) {
    const fs::path folder = test::fresh_folder("recording");
    const fs::path scan = folder / "sessions" / "zavrin-session-R-4.mcap";
    test::write_text_file(scan, "partial");
    const fs::path alias = test::fresh_folder("recording-alias") / "link";
    fs::create_directory_symlink(folder / "sessions", alias);
    // Differs from the real path twice, by the symbolic link and by the "/./" step, so comparing
    // strings could not match the two.
    const QString other_spelling = qpath(alias) + QStringLiteral("/./zavrin-session-R-4.mcap");
    ProjectBridge bridge(qpath(folder), {});
    EXPECT_EQ(bridge.canonicalPath(other_spelling), bridge.canonicalPath(qpath(scan)));
    // "other.mcap" does not exist, and its canonical path must still differ from that of the scan.
    EXPECT_NE(bridge.canonicalPath(other_spelling),
              bridge.canonicalPath(qpath(folder / "sessions" / "other.mcap")));
    EXPECT_FALSE(bridge.isBeingRecorded(other_spelling));
    const int fd = ::open(scan.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, not to the process. That lets this test
    // play the recorder: a separate open of the same file conflicts with the lock even within one
    // process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(bridge.isBeingRecorded(other_spelling));
    EXPECT_TRUE(bridge.isBeingRecorded(QUrl::fromLocalFile(qpath(scan)).toString()));
    // The lock must be noticed through the alias as well, or a recording could be moved away under
    // another spelling of its path.
    EXPECT_FALSE(bridge.trashScan(other_spelling));
    EXPECT_EQ(bridge.lastError(),
              QStringLiteral("This scan is still being recorded. Stop the recording before moving it to the "
                             "Recycle Bin."));
    EXPECT_FALSE(bridge.renameScan(other_spelling, QStringLiteral("B")));
    EXPECT_EQ(bridge.lastError(),
              QStringLiteral("This scan is still being recorded. Stop the recording before renaming it."));
    EXPECT_TRUE(fs::exists(scan));
    ::close(fd);
    // Closing the last descriptor releases the lock, so the state follows the file itself and
    // needs no message from the recorder.
    EXPECT_FALSE(bridge.isBeingRecorded(other_spelling));
}

TEST_F(ProjectBridgeTest, NoProjectChangesWhileACaptureRuns) {
    const fs::path first = test::fresh_folder("busy-first");
    const fs::path second = test::fresh_folder("busy-second");
    test::write_text_file(second / "project.json", R"({"format":"zavrin-project","version":1,"name":"Two"})");
    ProjectBridge bridge(qpath(first), {});
    bool capturing = true;
    // The probe is asked at each attempt. Because it reads the variable by reference, changing
    // capturing below is enough to lift the refusal.
    bridge.set_capture_running_probe([&capturing] { return capturing; });
    const QString refusal = QStringLiteral("A capture is running. Stop it before changing project.");
    EXPECT_FALSE(bridge.openProject(qpath(second)));
    EXPECT_EQ(bridge.lastError(), refusal);
    EXPECT_FALSE(bridge.newProject(qpath(test::sandbox_root()), QStringLiteral("Busy new")));
    // The typed name would become the folder "Busy-new". Its absence shows that the refusal comes
    // before anything is created.
    EXPECT_FALSE(fs::exists(test::sandbox_root() / "Busy-new"));
    EXPECT_FALSE(bridge.makeProject(qpath(second)));
    EXPECT_EQ(bridge.root(), qpath(first));
    capturing = false;
    EXPECT_TRUE(bridge.openProject(qpath(second)));
    EXPECT_EQ(bridge.name(), QStringLiteral("Two"));
}

TEST_F(ProjectBridgeTest, FolderWithoutProjectFileBecomesAProjectOnlyWhenAsked) {
    const fs::path first = test::fresh_folder("asked-first");
    const fs::path bare = test::fresh_folder("asked-bare");
    ProjectBridge bridge(qpath(first), {});
    // False with an empty lastError means a question, not a failure: folderToMake holds the folder
    // until makeProject or cancelMakeProject settles it. The open project stays as it was and
    // nothing is written to the bare folder.
    EXPECT_FALSE(bridge.openProject(QUrl::fromLocalFile(qpath(bare)).toString()));
    EXPECT_EQ(bridge.folderToMake(), qpath(bare));
    EXPECT_FALSE(fs::exists(bare / "project.json"));
    EXPECT_FALSE(fs::exists(bare / "sessions"));
    EXPECT_EQ(bridge.root(), qpath(first));
    EXPECT_TRUE(bridge.lastError().isEmpty());
    bridge.cancelMakeProject();
    EXPECT_TRUE(bridge.folderToMake().isEmpty());
    EXPECT_FALSE(fs::exists(bare / "project.json"));

    // Cancelling left no trace on disk, so the same folder raises the same question again.
    EXPECT_FALSE(bridge.openProject(qpath(bare)));
    ASSERT_TRUE(bridge.makeProject(bridge.folderToMake())) << bridge.lastError().toStdString();
    EXPECT_TRUE(bridge.folderToMake().isEmpty());
    EXPECT_TRUE(fs::exists(bare / "project.json"));
    EXPECT_EQ(bridge.root(), qpath(bare));
    // From then on it is a project and opens without a question.
    ASSERT_TRUE(bridge.openProject(qpath(first)));
    EXPECT_TRUE(bridge.openProject(qpath(bare)));
    EXPECT_TRUE(bridge.folderToMake().isEmpty());
}

TEST_F(ProjectBridgeTest, RepairRunsInTheBackgroundOneAtATime) {
    // The function is installed for the whole process, not for one bridge. It writes the smallest
    // content that counts as finished: the eight magic bytes, eight more bytes, and the magic
    // again. The explicit length 8 fixes how many bytes are taken.
    set_session_repair_function([](const fs::path&, const fs::path& output) {
        test::write_text_file(output,
                              std::string("\x89MCAP0\r\n", 8) + "12345678" + std::string("\x89MCAP0\r\n", 8));
        return SessionRepairOutcome{true, {}};
    });
    const fs::path folder = test::fresh_folder("repair");
    const fs::path scan = folder / "sessions" / "zavrin-session-R-3.mcap";
    test::write_text_file(scan, "cut");
    ProjectBridge bridge(qpath(folder), {});
    EXPECT_TRUE(bridge.scans()[0].toMap()[QStringLiteral("interrupted")].toBool());
    bridge.repairScan(qpath(scan));
    // repairScan returns before the repair is settled. The path stays set at least until events
    // are processed, which makes this check independent of how fast the repair runs.
    EXPECT_EQ(bridge.repairingPath(), qpath(scan));
    // A second request during a repair is ignored and does not replace the running one.
    bridge.repairScan(qpath(folder / "other.mcap"));
    EXPECT_EQ(bridge.repairingPath(), qpath(scan));
    // Bounds the wait to ten seconds, so a repair that does not finish fails the checks below
    // instead of hanging the run.
    const QDeadlineTimer deadline(10000);
    while (!bridge.repairingPath().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Restored before the final checks, so later tests do not inherit the fake.
    set_session_repair_function({});
    EXPECT_TRUE(bridge.repairingPath().isEmpty());
    EXPECT_TRUE(bridge.lastError().isEmpty()) << bridge.lastError().toStdString();
    EXPECT_FALSE(bridge.scans()[0].toMap()[QStringLiteral("interrupted")].toBool());
}

}  // namespace
}  // namespace zavrin::desktop
