#include "support/qt_test_environment.hpp"

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "bridges/scan_renames.hpp"
#include "logged_lines.hpp"
#include "replay_test_sessions.hpp"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace zavrin::desktop {
namespace {

constexpr int kJobTimeoutMs = 180'000;

// A project with one scan recorded as the capture names its files, and the bridges that can
// hold it wired to the project as the application wires them.
class RenamedScan : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::make_test_folder(
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QSettings().remove(QStringLiteral("capture/directory"));
        project = std::make_unique<ProjectBridge>(QString(), [](const QString&) {});
        ASSERT_TRUE(project->newProject(folder, QStringLiteral("Quarry")));
        sessions = project->root() + "/sessions";
        exports = project->root() + "/exports";
        scan =
            test::record_synthetic(sessions, QStringLiteral("zavrin-session-1700000000000000000.mcap"), 120);
        follow_scan_renames(*project, [this] { return ScanHolders{nullptr, &replay, {jobs.get()}}; });
    }
    void open_in_replay() {
        replay.load(scan);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !replay.loading(); }, kJobTimeoutMs));
        ASSERT_TRUE(replay.loaded()) << replay.loadError().toStdString();
    }

    QString renamed(const QString& name_part) const {
        return sessions + "/zavrin-session-" + name_part + "-1700000000000000000.mcap";
    }

    QString folder;
    QString sessions;
    QString exports;
    QString scan;
    std::unique_ptr<ProjectBridge> project;
    ReplaySessionBridge replay;
    std::unique_ptr<AutoDeliverableJobs> jobs;
    // What Qt's message handler was given while the case ran: the log file's lines of the screens.
    // Last, to let go first, before the bridges, as at the case's end.
    test::LoggedLines logged;
};

// Renamed on Home while Replay has it open, before and while it is remapped for its deliverables:
// Replay names it by its new file, and the deliverables and the log follow the name it has when
// they are written.
TEST_F(RenamedScan, ReplayFollowsItAndItsDeliverablesTakeTheNewName) {
    open_in_replay();
    if (HasFatalFailure()) return;
    QSignalSpy changed(&replay, &ReplaySessionBridge::changed);
    ASSERT_TRUE(project->renameScan(scan, QStringLiteral("Stair well")));
    const QString stair_well = renamed(QStringLiteral("Stair-well"));
    ASSERT_TRUE(QFile::exists(stair_well));
    EXPECT_EQ(replay.filePath(), stair_well);
    EXPECT_EQ(replay.suggestedExportBaseName(),
              QStringLiteral("zavrin-session-Stair-well-1700000000000000000"));
    EXPECT_GE(changed.count(), 1) << "the screen is told";

    // Renamed again while the processing maps it: the folder is named when the files are written.
    const QString north_face = renamed(QStringLiteral("North-face"));
    QSignalSpy finished(&replay, &ReplaySessionBridge::processingFinished);
    replay.processToDeliverables(exports, QString());
    ASSERT_TRUE(replay.remapActive()) << replay.processStatus().toStdString();
    ASSERT_TRUE(project->renameScan(replay.filePath(), QStringLiteral("North face")))
        << project->lastError().toStdString();
    ASSERT_TRUE(finished.wait(kJobTimeoutMs));
    EXPECT_EQ(replay.filePath(), north_face);
    EXPECT_TRUE(replay.processStatus().startsWith(QStringLiteral("Processed")))
        << replay.processStatus().toStdString();
    EXPECT_EQ(replay.processFolder(), exports + "/zavrin-session-North-face-1700000000000000000");
    EXPECT_TRUE(QFile::exists(replay.processFolder() + "/map-local.laz"));
    EXPECT_EQ(QDir(exports).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("zavrin-session-North-face-1700000000000000000")});
    EXPECT_TRUE(logged.lines().contains(
        QStringLiteral("Replay processing of %1: %2").arg(north_face, replay.processStatus())))
        << logged.lines().join('\n').toStdString();
}

// While its deliverables are being written, into a folder named after it and from the side
// files named after it, Home keeps the scan's name and says why; once they are written it
// renames it.
TEST_F(RenamedScan, HomeKeepsTheNameWhileItsDeliverablesAreWritten) {
    open_in_replay();
    if (HasFatalFailure()) return;
    std::atomic<bool> release{false};
    std::atomic<bool> writing{false};
    replay.setDeliverablesWriterForTest([&](const DeliverableJob& job) {
        writing = true;
        while (!release) QThread::msleep(5);
        return write_deliverable_files(job);
    });
    replay.processToDeliverables(exports, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return writing.load(); }, kJobTimeoutMs));

    EXPECT_FALSE(project->renameScan(scan, QStringLiteral("Stair well")));
    EXPECT_EQ(project->lastError(),
              QStringLiteral("This scan's deliverables are being written. Wait until they are done before "
                             "renaming it."));
    EXPECT_TRUE(QFile::exists(scan));
    EXPECT_EQ(replay.filePath(), scan);

    QSignalSpy finished(&replay, &ReplaySessionBridge::processingFinished);
    release = true;
    ASSERT_TRUE(finished.wait(kJobTimeoutMs));
    EXPECT_EQ(replay.processFolder(), exports + "/zavrin-session-1700000000000000000");
    EXPECT_TRUE(project->renameScan(scan, QStringLiteral("Stair well")))
        << project->lastError().toStdString();
    EXPECT_EQ(replay.filePath(), renamed(QStringLiteral("Stair-well")));
    EXPECT_TRUE(project->lastError().isEmpty());
}

// A saved recording waiting for the background deliverables, renamed on Home, is processed under
// its new name and into the folder of that name.
TEST_F(RenamedScan, TheBackgroundJobsProcessAQueuedRecordingUnderItsNewName) {
    const QString first =
        test::record_synthetic(sessions, QStringLiteral("zavrin-session-1600000000000000000.mcap"), 80);
    jobs = std::make_unique<AutoDeliverableJobs>(project.get());
    QStringList scan_names;
    QObject::connect(jobs.get(), &AutoDeliverableJobs::changed, [&] {
        if (scan_names.isEmpty() || scan_names.back() != jobs->scanName())
            scan_names.push_back(jobs->scanName());
    });
    jobs->onRecordingStopped(first, true);
    jobs->onRecordingStopped(scan, true);
    ASSERT_EQ(jobs->queueLength(), 1);
    ASSERT_TRUE(project->renameScan(scan, QStringLiteral("Stair well")))
        << project->lastError().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !jobs->running() && !jobs->siteCloudBuilding(); }, kJobTimeoutMs));
    EXPECT_TRUE(scan_names.contains(QStringLiteral("zavrin-session-Stair-well-1700000000000000000")))
        << scan_names.join(", ").toStdString();
    EXPECT_TRUE(QFile::exists(exports + "/zavrin-session-Stair-well-1700000000000000000/map-local.laz"));
    EXPECT_FALSE(QFile::exists(exports + "/zavrin-session-1700000000000000000"));
}

}  // namespace
}  // namespace zavrin::desktop
