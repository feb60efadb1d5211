#include "bridges/capture_session_bridge.hpp"
#include "bridges/diagnostics_table.hpp"
#include "bridges/project_bridge.hpp"
#include "shell/app_log.hpp"
#include "shell/message_handler.hpp"

#include "platform/udp_socket.hpp"
#include "platform/warnings.hpp"
#include "support/qt_test_environment.hpp"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace zavrin::desktop {
namespace {

// What happens on a day in the field, as the operator sees it in the window and as the log file
// keeps it: each case does one thing and names the level and the end of the line it must leave.
struct LogFileCase {
    const char* name;
    std::function<void(CaptureSessionBridge&, ProjectBridge&)> act;
    const char* level;      // the level word in the window's list
    const char* file_text;  // the file's line after its date and time
    const char* shown;      // the start of the text the window lists
};

void PrintTo(const LogFileCase& c, std::ostream* out) {
    *out << c.name;
}

void ask_for_a_huge_receive_buffer(CaptureSessionBridge&, ProjectBridge&) {
    gnss::UdpSocket socket = gnss::open_udp_socket();
    ASSERT_TRUE(socket.valid());
    ASSERT_TRUE(gnss::udp_set_receive_buffer(socket, 1 << 30));
    if (gnss::udp_receive_buffer_size(socket).value_or(0) >= (1 << 30)) {
        GTEST_SKIP() << "this kernel grants a 1 GiB receive buffer; nothing to warn about";
    }
}

const LogFileCase kCases[] = {
    {"ExportRefused", [](CaptureSessionBridge& c, ProjectBridge&) { c.exportMap({}); }, "WARN",
     "WARN   [export] Export refused: the mapping filter has no map yet",
     "Export refused: the mapping filter"},
    {"ExportNameRefused",
     [](CaptureSessionBridge& c, ProjectBridge&) {
         c.exportNameRefusal(QStringLiteral("/tmp/map.txt"), false);
     },
     "WARN",
     "WARN   [export] Not exported: \"map.txt\" does not end in an extension the plain exports write "
     "(.laz, .las, .e57, .ply, .pcd, .tum).",
     "Not exported: \"map.txt\""},
    {"CaptureRefused", [](CaptureSessionBridge& c, ProjectBridge&) { c.stopCapture(); }, "WARN",
     "WARN   [session] Stop Capture refused: nothing is being captured", "Stop Capture refused"},
    {"ProjectRefusedWhileCapturing",
     [](CaptureSessionBridge&, ProjectBridge& p) {
         p.set_capture_running_probe([] { return true; });
         p.newProject(QStringLiteral("/tmp"), QStringLiteral("never made"));
     },
     "WARN", "WARN   A capture is running. Stop it before changing project.", "A capture is running."},
    {"ErrorEvent",
     [](CaptureSessionBridge& c, ProjectBridge&) {
         c.noteEvent(QStringLiteral("Export failed: could not write /nowhere/map.ply"));
     },
     "ERROR", "ERROR  [export] Export failed: could not write /nowhere/map.ply", "Export failed: could not"},
    {"InformationEvent",
     [](CaptureSessionBridge& c, ProjectBridge&) { c.noteEvent(QStringLiteral("Camera enabled")); }, "INFO",
     "INFO   [camera] Camera enabled", "Camera enabled"},
    {"QtWarning", [](CaptureSessionBridge&, ProjectBridge&) { qWarning("point-cloud view: disk slow"); },
     "WARN", "WARN   point-cloud view: disk slow", "point-cloud view: disk slow"},
    {"QtCritical", [](CaptureSessionBridge&, ProjectBridge&) { qCritical("renderer lost its context"); },
     "ERROR", "ERROR  renderer lost its context", "renderer lost its context"},
    {"UdpReceiveBufferCapped", ask_for_a_huge_receive_buffer, "WARN",
     "WARN   [udp] the kernel capped a UDP receive buffer at", "[udp] the kernel capped"},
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
    CaptureSessionBridge capture;
    ProjectBridge project(QString::fromStdString(test::fresh_folder("log-file-project").string()),
                          [](const QString&) {});
    DiagnosticsTable table;
    table.setCaptureSession(&capture);
    table.setAppLog(&log);
    log.publish_pending();
    table.syncEvents(capture.eventLog(), capture.eventsNoted());
    const int level_rows_before = table.counts().value(QString::fromUtf8(c.level)).toInt();
    const QStringList before = file_lines(log);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);

    c.act(capture, project);
    if (::testing::Test::IsSkipped()) return;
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
    EXPECT_EQ(table.counts().value(QString::fromUtf8(c.level)).toInt(), level_rows_before + 1);
}

INSTANTIATE_TEST_SUITE_P(DayInTheField, LogFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LogFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zavrin::desktop
