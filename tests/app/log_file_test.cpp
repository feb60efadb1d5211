#include "../capture/capture_fakes.hpp"
#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/diagnostics_table.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "bridges/static_cloud_bridge.hpp"
#include "shell/app_log.hpp"
#include "shell/message_handler.hpp"

#include "platform/host_clock.hpp"
#include "platform/udp_socket.hpp"
#include "platform/warnings.hpp"
#include "replay_test_sessions.hpp"
#include "static_cloud_test_support.hpp"
#include "support/qt_test_environment.hpp"
#include "support/run_events_until.hpp"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace zavrin::desktop {
namespace {

using test_support::run_events_until;

// The bridges of every screen, as the application makes them, and a folder of the case's own.
struct Screens {
    CaptureSessionBridge& capture;
    ProjectBridge& project;
    ReplaySessionBridge& replay;
    StaticCloudBridge& cloud;
    SettingsBridge& settings;
    QString folder;
    // The stand-in LiDAR driver behind `capture`, for the cases that ask for one; null otherwise.
    capture::testing::FakeFactory* devices = nullptr;
};

// What happens on a day in the field, as the operator sees it in the window and as the log file
// keeps it: each case does one thing on one screen and names the level and the start of the line
// it must leave.
struct LogFileCase {
    const char* name;
    std::function<void(Screens&)> act;
    const char* level;            // the level word in the window's list
    const char* file_text;        // the file's line after its date and time
    const char* shown;            // the start of the text the window lists
    bool stand_in_lidar = false;  // the capture's live source is a stand-in driver the case moves
};

void PrintTo(const LogFileCase& c, std::ostream* out) {
    *out << c.name;
}

void ask_for_a_huge_receive_buffer(Screens&) {
    gnss::UdpSocket socket = gnss::open_udp_socket();
    ASSERT_TRUE(socket.valid());
    ASSERT_TRUE(gnss::udp_set_receive_buffer(socket, 1 << 30));
    if (gnss::udp_receive_buffer_size(socket).value_or(0) >= (1 << 30)) {
        GTEST_SKIP() << "this kernel grants a 1 GiB receive buffer; nothing to warn about";
    }
}

void open_named_replay_session(Screens& s, const QString& name) {
    s.replay.load(test::record_synthetic(s.folder, name, 120));
    ASSERT_TRUE(run_events_until([&] { return !s.replay.loading(); }));
    ASSERT_TRUE(s.replay.loaded()) << s.replay.loadError().toStdString();
}

void open_replay_session(Screens& s) {
    s.replay.load(test::record_synthetic(s.folder, QStringLiteral("walk.mcap"), 120));
    ASSERT_TRUE(run_events_until([&] { return !s.replay.loading(); }));
    ASSERT_TRUE(s.replay.loaded()) << s.replay.loadError().toStdString();
}

// A session cut to its first half, as a copy that broke off leaves it: it opens, in part.
void open_cut_replay_session(Screens& s) {
    const QString session = test::record_synthetic(s.folder, QStringLiteral("cut.mcap"), test::kMainJobTicks);
    std::vector<std::uint8_t> bytes = test::read_file_bytes(session);
    bytes.resize(bytes.size() / 2);
    test::write_file_bytes(session, bytes);
    s.replay.load(session);
    ASSERT_TRUE(run_events_until([&] { return !s.replay.loading(); }));
    ASSERT_TRUE(s.replay.loaded()) << s.replay.loadError().toStdString();
}

void process_opened_session(Screens& s) {
    bool finished = false;
    QObject::connect(&s.replay, &ReplaySessionBridge::processingFinished, [&finished] { finished = true; });
    s.replay.processToDeliverables(s.folder + "/exports", QString());
    ASSERT_TRUE(run_events_until([&] { return finished; }, 180'000));
}

void process_cut_replay_session(Screens& s) {
    open_cut_replay_session(s);
    if (::testing::Test::HasFatalFailure()) return;
    process_opened_session(s);
}

void process_replay_session(Screens& s) {
    open_replay_session(s);
    if (::testing::Test::HasFatalFailure()) return;
    process_opened_session(s);
}

void export_processed_map(Screens& s) {
    process_replay_session(s);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_FALSE(s.replay.exportMap(s.folder + "/map.ply").isEmpty())
        << s.replay.lastExportError().toStdString();
}

// A capture's recording processed by the automatic deliverables, which the Replay screen never
// shows: the log names the job that did it.
void process_automatically(Screens& s) {
    ASSERT_TRUE(s.project.newProject(s.folder, QStringLiteral("East field")));
    AutoDeliverableJobs jobs(&s.project);
    jobs.onRecordingStopped(test::record_synthetic(s.folder, QStringLiteral("auto.mcap"), 80), true);
    ASSERT_TRUE(run_events_until([&] { return !jobs.running() && !jobs.siteCloudBuilding(); }, 180'000));
}

// The capture's live LiDAR driver, started in `phase` and told as the pump sees it.
capture::testing::FakeSource& live_driver(Screens& s, std::uint8_t phase) {
    s.devices->new_live_phase = phase;
    s.capture.stopTimersForTest();
    s.capture.useLiveAviaSource();
    s.capture.pump();
    return *s.devices->newest_source;
}

// A driver that gave up on its device goes on to `next`: a return to a good state.
void leave_no_device_found(Screens& s, std::uint8_t next) {
    capture::testing::FakeSource& driver = live_driver(s, capture::kPhaseFailed);
    driver.driver_phase = next;
    s.capture.pump();
}

// The point stream falls silent with its last datagram 8 s ago, and flows again when `back`.
void silence_the_points(Screens& s, bool back) {
    capture::testing::FakeSource& driver = live_driver(s, capture::kPhaseSampling);
    driver.silence.points = platform::host_now_ns() - 8'000'000'000ull;
    s.capture.pump();
    if (!back) return;
    driver.silence.points.reset();
    s.capture.pump();
}

// A scan the operator named "failed-run", in a project "Failed survey, lost pegs" under a folder
// "error logs", recorded and finalised as it should be.
void capture_a_run_named_failed(Screens& s) {
    ASSERT_TRUE(s.project.newProject(s.folder + "/error logs", QStringLiteral("Failed survey, lost pegs")));
    s.capture.setCaptureDirectory(s.project.root());
    s.capture.setSessionName(QStringLiteral("failed-run"));
    s.capture.startCapture();
    ASSERT_TRUE(s.capture.isCapturing());
    ASSERT_TRUE(run_events_until([&] { return s.capture.packetsRecorded() > 0; }));
    s.capture.stopCapture();
    ASSERT_TRUE(s.capture.captureComplete());
    ASSERT_TRUE(s.capture.sessionPath().contains(QStringLiteral("failed-run")));
}

void open_grid_cloud(Screens& s) {
    const QString path = s.folder + "/grid.las";
    ASSERT_TRUE(test::write_grid_las(path.toStdString(), 20));
    s.cloud.load(path);
    ASSERT_TRUE(run_events_until([&] { return !s.cloud.loading(); }));
    ASSERT_TRUE(s.cloud.loaded()) << s.cloud.loadError().toStdString();
}

void export_grid_cloud(Screens& s, const QString& name) {
    open_grid_cloud(s);
    if (::testing::Test::HasFatalFailure()) return;
    s.cloud.exportCloud(s.folder + "/" + name);
    ASSERT_TRUE(run_events_until([&] { return !s.cloud.exporting(); }));
}

const LogFileCase kCases[] = {
    {"ExportRefused", [](Screens& s) { s.capture.exportMap({}); }, "WARN",
     "WARN   [export] Export refused: the mapping filter has no map yet",
     "Export refused: the mapping filter"},
    {"ExportNameRefused",
     [](Screens& s) { s.capture.exportNameRefusal(QStringLiteral("/tmp/map.txt"), false); }, "WARN",
     "WARN   [export] Not exported: \"map.txt\" does not end in an extension the plain exports write "
     "(.laz, .las, .e57, .ply, .pcd, .tum).",
     "Not exported: \"map.txt\""},
    {"CaptureRefused", [](Screens& s) { s.capture.stopCapture(); }, "WARN",
     "WARN   [session] Stop Capture refused: nothing is being captured", "Stop Capture refused"},
    {"ProjectRefusedWhileCapturing",
     [](Screens& s) {
         s.project.set_capture_running_probe([] { return true; });
         s.project.newProject(QStringLiteral("/tmp"), QStringLiteral("never made"));
     },
     "WARN", "WARN   A capture is running. Stop it before changing project.", "A capture is running."},
    {"ErrorEvent",
     [](Screens& s) {
         s.capture.noteError(QStringLiteral("Import failed: the bag holds no readable messages"));
     },
     "ERROR", "ERROR  [session] Import failed: the bag holds no readable messages", "Import failed: the bag"},
    {"InformationEvent", [](Screens& s) { s.capture.noteEvent(QStringLiteral("Camera enabled")); }, "INFO",
     "INFO   [camera] Camera enabled", "Camera enabled"},
    {"QtWarning", [](Screens&) { qWarning("point-cloud view: disk slow"); }, "WARN",
     "WARN   point-cloud view: disk slow", "point-cloud view: disk slow"},
    {"QtCritical", [](Screens&) { qCritical("renderer lost its context"); }, "ERROR",
     "ERROR  renderer lost its context", "renderer lost its context"},
    {"ProjectCreated", [](Screens& s) { s.project.newProject(s.folder, QStringLiteral("North field")); },
     "INFO", "INFO   Project created: North field (", "Project created: North field"},
    {"ProjectOpened",
     [](Screens& s) {
         ASSERT_TRUE(s.project.newProject(s.folder, QStringLiteral("South field")));
         ASSERT_TRUE(s.project.openProject(s.project.root()));
     },
     "INFO", "INFO   Project opened: South field (", "Project opened: South field"},
    {"ReplaySessionOpened", open_replay_session, "INFO",
     "INFO   Session opened in Replay: ", "Session opened in Replay: "},
    {"ReplaySessionNotOpened", [](Screens& s) { s.replay.load(s.folder + "/missing.mcap"); }, "WARN",
     "WARN   Session not opened in Replay: ", "Session not opened in Replay: "},
    {"ReplaySessionProcessed", process_replay_session, "INFO", "INFO   Replay processing of ",
     "Replay processing of "},
    // What could not be read of a session, when it opens and when it is processed.
    {"ReplaySessionOpenedInPart", open_cut_replay_session, "WARN",
     "WARN   Session opened in Replay: ", "Session opened in Replay: "},
    {"ReplaySessionProcessedInPart", process_cut_replay_session, "WARN", "WARN   Replay processing of ",
     "Replay processing of "},
    {"ReplayExportWritten", export_processed_map, "INFO", "INFO   Replay exported ", "Replay exported "},
    {"ReplayExportNameRefused", [](Screens& s) { s.replay.exportMap(s.folder + "/cloud.csv"); }, "WARN",
     "WARN   Not exported: \"cloud.csv\" does not end in an extension the plain exports write (.laz, .las, "
     ".e57, .ply, .pcd, .tum).",
     "Not exported: \"cloud.csv\""},
    {"AutomaticDeliverablesOpened", process_automatically, "INFO",
     "INFO   Session opened for the automatic deliverables: ", "Session opened for the automatic"},
    {"AutomaticDeliverablesProcessed", process_automatically, "INFO",
     "INFO   Automatic deliverables processing of ", "Automatic deliverables processing of "},
    {"EditorCloudOpened", open_grid_cloud, "INFO",
     "INFO   Cloud opened in the editor: ", "Cloud opened in the editor: "},
    {"EditorExportRefused", [](Screens& s) { export_grid_cloud(s, QStringLiteral("grid.e57")); }, "WARN",
     "WARN   Editor export refused: Choose a .ply, .pcd, .las or .laz file name (",
     "Editor export refused: "},
    {"EditorExportWritten", [](Screens& s) { export_grid_cloud(s, QStringLiteral("out.las")); }, "INFO",
     "INFO   Editor export: Wrote 400 points to ", "Editor export: Wrote 400"},
    {"SettingsImportRefused", [](Screens& s) { s.settings.applyPendingImport(); }, "WARN",
     "WARN   Nothing to import -- preview a file first.", "Nothing to import"},
    // The level is the writer's: a path or a name that holds a word of failure or loss says
    // nothing of how it went.
    {"ReplaySessionOfAFailedRunOpened",
     [](Screens& s) { open_named_replay_session(s, QStringLiteral("failed-run error.mcap")); }, "INFO",
     "INFO   Session opened in Replay: ", "Session opened in Replay: "},
    {"ReplaySessionNamedLostOpened",
     [](Screens& s) { open_named_replay_session(s, QStringLiteral("lost dropped stale.mcap")); }, "INFO",
     "INFO   Session opened in Replay: ", "Session opened in Replay: "},
    {"ProjectOfAFailedSurveyCreated",
     [](Screens& s) { s.project.newProject(s.folder, QStringLiteral("Failed survey, lost pegs")); }, "INFO",
     "INFO   Project created: Failed survey, lost pegs (", "Project created: Failed survey"},
    {"ReplaySessionOfAGoodRunNotOpened",
     [](Screens& s) { s.replay.load(s.folder + QStringLiteral("/good run.mcap")); }, "WARN",
     "WARN   Session not opened in Replay: ", "Session not opened in Replay: "},
    // Settings the operator changes are kept in the log.
    {"DistanceUnitChanged",
     [](Screens& s) {
         s.settings.setLengthUnitKey(s.settings.lengthUnitKey() == QStringLiteral("metres")
                                         ? QStringLiteral("international_feet")
                                         : QStringLiteral("metres"));
     },
     "INFO", "INFO   Distance unit set to ", "Distance unit set to "},
    {"ReturnModeChanged",
     [](Screens& s) {
         s.capture.setDeviceReturnMode(s.capture.deviceReturnMode() == QStringLiteral("dual")
                                           ? QStringLiteral("triple")
                                           : QStringLiteral("dual"));
     },
     "INFO", "INFO   [lidar] Return mode set to ", "Return mode set to "},
    {"UdpReceiveBufferCapped", ask_for_a_huge_receive_buffer, "WARN",
     "WARN   [udp] the kernel capped a UDP receive buffer at", "[udp] the kernel capped"},
    // The capture's own events are at the level of what happened: a name or a path the operator
    // gave never makes one an error, and a return to a good state is no fault.
    {"SessionNamedFailedRun", [](Screens& s) { s.capture.setSessionName(QStringLiteral("failed-run")); },
     "INFO", "INFO   [session] Session name set to \"failed-run\"", "Session name set to \"failed-run\""},
    {"CaptureNamedFailedRunFinalized", capture_a_run_named_failed, "INFO",
     "INFO   [session] Capture stopped, session finalized: ", "Capture stopped, session finalized: "},
    {"NoDeviceFound", [](Screens& s) { live_driver(s, capture::kPhaseFailed); }, "ERROR",
     "ERROR  [lidar] Live Avia phase: Idle -> Failed — no device found", "Live Avia phase: Idle -> Failed",
     true},
    {"LookingAgainAfterNoDeviceFound",
     [](Screens& s) { leave_no_device_found(s, capture::kPhaseAwaitingBroadcast); }, "INFO",
     "INFO   [lidar] Live Avia phase: Failed — no device found -> Waiting for device broadcast…",
     "Live Avia phase: Failed — no device found -> Waiting", true},
    {"StoppedAfterNoDeviceFound", [](Screens& s) { leave_no_device_found(s, capture::kPhaseIdle); }, "INFO",
     "INFO   [lidar] Live Avia phase: Failed — no device found -> Idle",
     "Live Avia phase: Failed — no device found -> Idle", true},
    // What the mapping does through a silence is the mapping's, though its words name the LiDAR.
    {"MappingWaitsForPoints", [](Screens& s) { silence_the_points(s, false); }, "WARN",
     "WARN   [mapping] Mapping waiting for points -- ", "Mapping waiting for points", true},
    {"MappingGoesOnAfterASilence", [](Screens& s) { silence_the_points(s, true); }, "INFO",
     "INFO   [mapping] Mapping goes on: the LiDAR's data reach the map again after ",
     "Mapping goes on: the LiDAR's data", true},
};

class LogFile : public ::testing::TestWithParam<LogFileCase> {
protected:
    void SetUp() override {
        const QString name =
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", qPrintable(test::make_test_folder(QString(name).replace('/', '_'))), 1);
        previous_handler_ = qInstallMessageHandler(log_message_handler);
        platform::set_warning_sink(forward_platform_warning);
    }
    void TearDown() override {
        platform::set_warning_sink(nullptr);
        qInstallMessageHandler(previous_handler_);
    }
    static QStringList file_lines(const AppLog& log) {
        QFile file(log.logFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QtMessageHandler previous_handler_ = nullptr;
};

TEST_P(LogFile, KeepsWhatTheWindowListsWithDateAndTime) {
    const LogFileCase& c = GetParam();
    AppLog log;
    capture::testing::FakeFactory* devices = nullptr;
    std::unique_ptr<CaptureSessionBridge> capture_bridge;
    if (c.stand_in_lidar) {
        auto factory = std::make_unique<capture::testing::FakeFactory>();
        devices = factory.get();
        capture_bridge = std::make_unique<CaptureSessionBridge>(nullptr, std::move(factory));
    } else {
        capture_bridge = std::make_unique<CaptureSessionBridge>();
    }
    CaptureSessionBridge& capture = *capture_bridge;
    ProjectBridge project(QString::fromStdString(test::fresh_folder("log-file-project").string()),
                          [](const QString&) {});
    ReplaySessionBridge replay;
    StaticCloudBridge cloud;
    SettingsBridge settings;
    Screens screens{capture,  project,
                    replay,   cloud,
                    settings, test::make_test_folder(QStringLiteral("log-file-") + QString::fromUtf8(c.name)),
                    devices};
    DiagnosticsTable table;
    table.setCaptureSession(&capture);
    table.setAppLog(&log);
    log.publish_pending();
    table.syncEvents(capture.eventLog(), capture.eventsNoted());
    const int level_rows_before = table.counts().value(QString::fromUtf8(c.level)).toInt();
    const QStringList before = file_lines(log);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);

    c.act(screens);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    log.publish_pending();
    table.syncEvents(capture.eventLog(), capture.eventsNoted());

    QStringList written = file_lines(log).mid(before.size());
    written.erase(std::remove_if(written.begin(), written.end(),
                                 [&](const QString& line) { return !line.mid(25).startsWith(c.file_text); }),
                  written.end());
    ASSERT_EQ(written.size(), 1) << "no line, or more than one, starts with: " << c.file_text;
    const QDateTime at =
        QDateTime::fromString(written.first().left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(at.isValid()) << written.first().toStdString();
    EXPECT_GE(at, start);
    EXPECT_LE(at, QDateTime::currentDateTime());

    // Listed once in the window (an event is not also a log line there), under its level's chip.
    int rows = 0;
    for (int i = 0; i < table.count(); ++i) {
        const QVariantMap row = table.rowAt(i);
        if (!row.value(QStringLiteral("text")).toString().startsWith(QString::fromUtf8(c.shown))) continue;
        ++rows;
        EXPECT_EQ(row.value(QStringLiteral("level")).toString(), QString::fromUtf8(c.level));
    }
    EXPECT_EQ(rows, 1);
    // The chip counts the rows listed under it, this one among them.
    int level_rows = 0;
    for (int i = 0; i < table.count(); ++i) {
        if (table.rowAt(i).value(QStringLiteral("level")).toString() == QString::fromUtf8(c.level))
            ++level_rows;
    }
    EXPECT_GT(level_rows, level_rows_before);
    EXPECT_EQ(table.counts().value(QString::fromUtf8(c.level)).toInt(), level_rows);
}

INSTANTIATE_TEST_SUITE_P(DayInTheField, LogFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LogFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zavrin::desktop
