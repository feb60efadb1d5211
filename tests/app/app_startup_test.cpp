// The real program, started as a separate process: under Xvfb it shows its window, logs the
// start line, saves a screenshot and exits 0; "crashtest" leaves one report that the next start
// marks as reported; a missing root component ends with exit code 1; "autocapture" records a
// synthetic session that our reader reads back whole; stopped recordings handed to the background
// jobs are processed into the project and reported.
#include "capture/capture_pump.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_reader.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Generous: a checked build on a loaded machine takes tens of seconds to show the window.
constexpr int kRunTimeoutMs = 300'000;

struct ProgramRun {
    int exit_code = -1;
    bool crashed = false;
    QString standard_error;
};

class AppStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("HOME", home_.path());
        environment_.insert("XDG_CONFIG_HOME", home_.path() + "/config");
        environment_.insert("XDG_DATA_HOME", home_.path() + "/data");
        environment_.insert("XDG_CACHE_HOME", home_.path() + "/cache");
        environment_.insert("XDG_RUNTIME_DIR", home_.path() + "/runtime");
        QDir().mkpath(home_.path() + "/runtime");
        QFile::setPermissions(home_.path() + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const char* name :
             {"ZAVRIN_PERF_TRACE", "ZAVRIN_STALL_WATCHDOG", "ZAVRIN_CAPTURE_PNG",
              "ZAVRIN_CAPTURE_PNG_DELAY_MS", "DBUS_SESSION_BUS_ADDRESS", "ZAVRIN_GPU_TRACE"}) {
            environment_.remove(name);
        }
    }

    // Runs a program in its own session bus (the credential migration talks to it), under Xvfb
    // when asked, otherwise on the offscreen platform.
    ProgramRun run(const QString& program, const QStringList& arguments, bool under_xvfb) {
        QProcessEnvironment environment = environment_;
        QStringList command = {"--"};
        if (under_xvfb) {
            environment.insert("QT_QPA_PLATFORM", "xcb");
            command << "xvfb-run"
                    << "-a"
                    << "-s"
                    << "-screen 0 1600x1000x24";
        } else {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        }
        command << program << arguments;
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start("dbus-run-session", command);
        ProgramRun result;
        if (!process.waitForFinished(kRunTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the program did not finish in time";
        }
        result.exit_code = process.exitCode();
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.standard_error = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QStringList log_files() const {
        const QString folder = home_.path() + "/data/Obrelle Capture/Obrelle Capture/logs";
        QStringList files;
        for (const QString& name : QDir(folder).entryList({"zavrin-*.log"}, QDir::Files, QDir::Name)) {
            files << folder + "/" + name;
        }
        return files;
    }

    QString crash_folder() const { return home_.path() + "/data/Obrelle Capture/crashes"; }

    QTemporaryDir home_;
    QProcessEnvironment environment_;
};

void expect_start_line(const QString& log_path) {
    QFile file(log_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString first = QString::fromUtf8(file.readLine()).chopped(1);
    const QRegularExpression pattern(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  INFO   Obrelle Capture starting, build [0-9a-f]+\+? log file: (.+)$)");
    const auto match = pattern.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    EXPECT_EQ(match.captured(1), log_path);
}

TEST_F(AppStartupTest, ShowsTheWindowUnderXvfbAndQuitsWithZero) {
    environment_.insert("ZAVRIN_CAPTURE_PNG", ZAVRIN_SCREENSHOT_PATH);
    QFile::remove(ZAVRIN_SCREENSHOT_PATH);
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {}, true);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    const QStringList logs = log_files();
    ASSERT_EQ(logs.size(), 1);
    expect_start_line(logs.first());

    const QImage shot(ZAVRIN_SCREENSHOT_PATH);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1360, 860));
    // The frame: title bar on top, the rail at the left, the capture screen's point-cloud view
    // with the health column at its right, and the status bar at the bottom.
    EXPECT_EQ(shot.pixelColor(1000, 3).name(), QStringLiteral("#1b1e23"));  // Theme.bgTitlebar
    EXPECT_EQ(shot.pixelColor(30, 600).name(), QStringLiteral("#191c21"));  // Theme.bgRail
    // The view's background, between its read-out chips and its view buttons; the scan-quality
    // banner, up when a busy machine maps the room poorly, moves that row down.
    bool background_seen = false;
    for (int y = 70; y < 200 && !background_seen; ++y) {
        background_seen = shot.pixelColor(800, y).name() == QStringLiteral("#101216");
    }
    EXPECT_TRUE(background_seen);
    // Theme.bgPanel: the health column under its sections.
    EXPECT_EQ(shot.pixelColor(1300, 800).name(), QStringLiteral("#1b1e23"));
    EXPECT_EQ(shot.pixelColor(700, 858).name(), QStringLiteral("#191c21"));  // Theme.bgToolbar
    // The rail's glyphs and captions are drawn.
    int drawn = 0;
    for (int y = 75; y < 480; ++y) {
        for (int x = 3; x < 64; ++x) {
            const QString colour = shot.pixelColor(x, y).name();
            drawn += colour != QStringLiteral("#191c21") && colour != QStringLiteral("#282d33") ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 500);
}

// The synthetic source makes packets only as fast as the 15 ms pump takes them, and the pump runs
// on the GUI thread, which also waits for every frame that software GL draws; the first frames
// hold it for seconds, and on a loaded machine the pump runs a few times a second: the capture is
// long enough to hold some scans even then. The checked builds run all of it several times slower,
// so there the capture is longer still.
#if defined(ZAVRIN_CHECKED_BUILD)
constexpr int kAutocaptureSeconds = 24;
#else
constexpr int kAutocaptureSeconds = 8;
#endif

// The synthetic room's scans hold about 4,400 points; this many make four or more, enough for the
// mapping to accept some.
constexpr qulonglong kPointsForAMappedScan = 20'000;

// The value after `label` in the console line that begins with `line_start`, up to the next blank
// (or the end of the line when `to_end`).
QString console_value(const QString& output, const QString& line_start, const QString& label,
                      bool to_end = false) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(line_start);
        if (at < 0) {
            continue;
        }
        const qsizetype value_at = line.indexOf(label, at);
        if (value_at < 0) {
            return {};
        }
        const QString rest = line.mid(value_at + label.size());
        return to_end ? rest.trimmed() : rest.section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

TEST_F(AppStartupTest, AutocaptureRecordsAndMapsASessionThatReplaysWithTheReportedPacketCount) {
    environment_.insert("ZAVRIN_AUTOCAPTURE_START_MS", "800");
    environment_.insert("ZAVRIN_AUTOCAPTURE_SECONDS", QString::number(kAutocaptureSeconds));
    environment_.insert("ZAVRIN_AUTOCAPTURE_SOURCE", "synthetic");
    // The screenshot driver ends the run once the capture's exports are done, however long the
    // mapping takes to work through the recording on a busy machine.
    environment_.insert("ZAVRIN_CAPTURE_PNG", home_.path() + "/autocapture.png");
    environment_.insert("ZAVRIN_CAPTURE_PNG_AFTER", "AUTOCAPTURE: exported map=");
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {"autocapture"}, true);
    EXPECT_FALSE(result.crashed);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    const QString& output = result.standard_error;
    ASSERT_TRUE(output.contains("-- calling startCapture()")) << output.toStdString();

    const QString stop = QStringLiteral("AUTOCAPTURE: stopping.");
    const QString stopped = QStringLiteral("AUTOCAPTURE: stopped in ");
    ASSERT_TRUE(output.contains(stopped)) << output.toStdString();
    // Before the Stop the count holds what the writer had put on disk; the Stop writes what
    // still waited for it, and the count after it is the file's.
    const qulonglong written_before_stop =
        console_value(output, stop, QStringLiteral("packetsRecorded=")).toULongLong();
    const qulonglong reported =
        console_value(output, stopped, QStringLiteral("packetsRecorded=")).toULongLong();
    const QString session = console_value(output, stop, QStringLiteral(" session="), true);
    // How many packets the capture's seconds hold depends on how often the busy GUI thread ran
    // the pump; what was recorded is what the file must hold, whatever the count.
    EXPECT_GT(reported, 0u);
    EXPECT_LE(written_before_stop, reported);
    ASSERT_TRUE(session.startsWith(home_.path())) << session.toStdString();
    // The exports wait until the mapping has worked through the recording; then what it mapped
    // depends on what was recorded, not on how far the mapping had got when the capture stopped.
    const QString mapped = QStringLiteral("AUTOCAPTURE: mapped.");
    ASSERT_TRUE(output.contains(mapped)) << output.toStdString();
    const qulonglong points = console_value(output, stopped, QStringLiteral("pointsRecorded=")).toULongLong();
    const zavrin::replay::SessionContents contents = zavrin::replay::read_session(session.toStdString());
    ASSERT_EQ(contents.error, "");
    EXPECT_EQ(contents.packets.size(), reported);
    if (points < kPointsForAMappedScan) {
        // A GUI thread starved of time recorded too little for a scan: nothing to map or export.
        GTEST_SKIP() << "only " << points << " points were recorded";
    }
    EXPECT_GT(console_value(output, mapped, QStringLiteral("mapPoints=")).toULongLong(), 0u)
        << output.toStdString();
    EXPECT_GT(console_value(output, mapped, QStringLiteral("scansOk=")).toULongLong(), 0u);

    const QString exported =
        console_value(output, QStringLiteral("AUTOCAPTURE: exported map="), QStringLiteral("map="), true);
    EXPECT_EQ(exported,
              session + QStringLiteral(".map.ply trajectory=") + session + QStringLiteral(".trajectory.tum"));
    EXPECT_TRUE(QFile::exists(session + QStringLiteral(".map.ply")));
    EXPECT_TRUE(QFile::exists(session + QStringLiteral(".trajectory.tum")));
}

// A "process" run over a session that is not there ends at once with the load failure's code
// instead of leaving the program open: the refusal comes before the event loop runs.
TEST_F(AppStartupTest, ProcessingAMissingSessionEndsWithTheLoadFailureCode) {
    const QString missing = home_.path() + QStringLiteral("/missing.mcap");
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {missing, "process"}, false);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exit_code, 3) << result.standard_error.toStdString();
    EXPECT_TRUE(result.standard_error.contains("AUTOPROCESS: load failed:"))
        << result.standard_error.toStdString();
}

// The picture is taken once the live trace tells of ten mapped scans and the view has drawn
// after that, however slowly a busy machine maps and draws; the capture outlasts the run.
TEST_F(AppStartupTest, TheCaptureScreenShowsTheLiveSyntheticCaptureInThePointCloudView) {
    environment_.insert("ZAVRIN_CAPTURE_PNG", ZAVRIN_CAPTURE_SCREENSHOT_PATH);
    environment_.insert("ZAVRIN_CAPTURE_PNG_AFTER", "LIVETRACE: .* mappingScansOk=[1-9][0-9]");
    environment_.insert("ZAVRIN_AUTOCAPTURE_START_MS", "300");
    environment_.insert("ZAVRIN_AUTOCAPTURE_SECONDS", "3600");
    environment_.insert("ZAVRIN_AUTOCAPTURE_SOURCE", "synthetic");
    environment_.insert("ZAVRIN_GPU_TRACE", "");
    QFile::remove(ZAVRIN_CAPTURE_SCREENSHOT_PATH);
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {"capture", "autocapture", "livetrace"}, true);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    const QImage shot(ZAVRIN_CAPTURE_SCREENSHOT_PATH);
    ASSERT_FALSE(shot.isNull());
    // The mapped room's points are bright; the view's background and grid are dark.
    int bright = 0;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) bright += shot.pixelColor(x, y).lightness() > 110 ? 1 : 0;
    }
    EXPECT_GT(bright, 200);
    // The view's background, between its read-out chips and its view buttons; the scan-quality
    // banner, up when a busy machine maps the room poorly, moves that row down.
    bool background_seen = false;
    for (int y = 70; y < 200 && !background_seen; ++y) {
        background_seen = shot.pixelColor(800, y).name() == QStringLiteral("#101216");
    }
    EXPECT_TRUE(background_seen);
    // The GPU trace, on with an empty value: the renderer's line once, then one line per frame.
    EXPECT_EQ(result.standard_error.count("[gpu_trace] GL_RENDERER="), 1)
        << result.standard_error.toStdString();
    const QRegularExpression frame_line(
        R"(\[gpu_trace\] render\(\) took \d+us, frame interval \d+us, map=\d+ live=\d+ lines=\d+ chunks=\d+ )"
        R"(drawn_chunks=\d+ gpu=\d+\.\d\dms budget=\d+ stored=\d+ coloured=\d+\n)");
    EXPECT_GE(result.standard_error.count(frame_line), 2);
}

// The editor's hooks open a sample cloud in the editor screen, report it, delete the selected
// centre once, write the edited cloud, and the screenshot ends the run.
TEST_F(AppStartupTest, EditorHooksOpenEditAndWriteACloudThroughTheEditorScreen) {
    const QString edited = home_.path() + "/edited.las";
    environment_.insert("ZAVRIN_AUTO_VIEWER_PATH",
                        QStringLiteral(ZAVRIN_TESTDATA_DIR) + "/las-laz/laspy/simple.las");
    environment_.insert("ZAVRIN_AUTO_EDIT", "1");
    environment_.insert("ZAVRIN_AUTO_EDIT_EXPORT", edited);
    environment_.insert("ZAVRIN_CAPTURE_PNG", home_.path() + "/editor.png");
    // The editor hooks never end a run; the screenshot does, long after the edit on a busy machine.
    environment_.insert("ZAVRIN_CAPTURE_PNG_DELAY_MS", "12000");
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {}, false);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    const QString output = result.standard_error;
    EXPECT_EQ(output.count("[AUTO_VIEWER] format="), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("residency=resident source=1065 stored=1065 drawn=1065"))
        << output.toStdString();
    const QRegularExpression edit(
        R"(\[AUTO_EDIT\] selected=1 in_selection=(\d+) kept_before=1065 kept_after=(\d+) )"
        R"(edits=1 delete_ms=\d+\n)");
    const auto match = edit.match(output);
    ASSERT_TRUE(match.hasMatch()) << output.toStdString();
    EXPECT_EQ(match.captured(1).toInt() + match.captured(2).toInt(), 1065);
    EXPECT_TRUE(QFile::exists(edited));
    EXPECT_FALSE(QImage(home_.path() + "/editor.png").isNull());
}

TEST_F(AppStartupTest, CrashTestLeavesOneReportThatTheNextStartMarks) {
    const ProgramRun crashed = run(ZAVRIN_DESKTOP_PROGRAM, {"crashtest"}, false);
    EXPECT_NE(crashed.exit_code, 0);
    const QStringList reports = QDir(crash_folder()).entryList({"zavrin-*.dmp"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << crashed.standard_error.toStdString();
    const QString report = crash_folder() + "/" + reports.first();
    QFile companion(report.chopped(4) + ".log-path.txt");
    ASSERT_TRUE(companion.open(QIODevice::ReadOnly));
    const QStringList logs = log_files();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(QString::fromUtf8(companion.readAll()), logs.first());
    QFile text(report);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.readAll().contains("raise_crash_test"));

    environment_.insert("ZAVRIN_CAPTURE_PNG", home_.path() + "/second.png");
    environment_.insert("ZAVRIN_CAPTURE_PNG_DELAY_MS", "200");
    const ProgramRun second = run(ZAVRIN_DESKTOP_PROGRAM, {}, false);
    EXPECT_EQ(second.exit_code, 0) << second.standard_error.toStdString();
    QSettings settings(home_.path() + "/config/Obrelle Capture/Obrelle Capture.conf", QSettings::IniFormat);
    EXPECT_EQ(settings.value("crash/lastReported").toString(), report);
}

TEST_F(AppStartupTest, PerformanceTraceArmsTheWatchdogAndSummarisesAtQuit) {
    environment_.insert("ZAVRIN_PERF_TRACE", "1");
    environment_.insert("ZAVRIN_STALL_WATCHDOG", "1");
    environment_.insert("ZAVRIN_CAPTURE_PNG", home_.path() + "/traced.png");
    environment_.insert("ZAVRIN_CAPTURE_PNG_DELAY_MS", "1500");
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {}, false);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    const QString& text = result.standard_error;
    EXPECT_EQ(text.count("[stall] watchdog armed at 150 ms\n"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("[perf] ---- summary ----\n"));
    EXPECT_TRUE(QRegularExpression(R"(\[perf\] gui_lateness_ms +n=\d+ )").match(text).hasMatch())
        << text.toStdString();
    // The traces stay on the console: the log file holds none of them.
    QFile log(log_files().value(0));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_FALSE(logged.contains("[perf]"));
    EXPECT_FALSE(logged.contains("[stall]"));
}

QString record_synthetic(const QString& path) {
    zavrin::recording::McapRecordingSink sink(path.toStdString(), 0);
    zavrin::livox_avia::SyntheticSource source;
    source.start();
    zavrin::capture::CapturePump pump(source);
    pump.set_recorder(&sink);
    for (int i = 0; i < 60; ++i) pump.tick();
    EXPECT_TRUE(sink.close());
    return path;
}

QStringList lines_starting(const QString& output, const QString& start) {
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(start)) lines << line;
    return lines;
}

// Both recordings are processed into the project that the settings name; neither has a
// georeferenced map, so the site cloud lists both as excluded.
TEST_F(AppStartupTest, StoppedSessionsAreProcessedIntoTheProjectAndReported) {
    const QString project = home_.path() + "/Site B";
    QDir().mkpath(project + "/sessions");
    const QString north = record_synthetic(project + "/sessions/north.mcap");
    const QString south = record_synthetic(project + "/sessions/south.mcap");
    {
        QSettings settings(home_.path() + "/config/Obrelle Capture/Obrelle Capture.conf",
                           QSettings::IniFormat);
        settings.setValue("capture/directory", project);
    }
    environment_.insert("ZAVRIN_AUTO_STOP_SESSIONS", north + ";;" + south + ";");
    const ProgramRun result = run(ZAVRIN_DESKTOP_PROGRAM, {}, false);
    EXPECT_FALSE(result.crashed);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    const QString note = ": no georeferenced deliverable (map.laz or map-approximate.laz) yet";
    QStringList scans = lines_starting(result.standard_error, "[AUTO_STOP] scan=");
    scans.sort();
    EXPECT_EQ(lines_starting(result.standard_error, "[AUTO_STOP] queueLength="),
              QStringList{"[AUTO_STOP] queueLength=0"});
    EXPECT_EQ(lines_starting(result.standard_error, "[AUTO_STOP] site_cloud="),
              QStringList{"[AUTO_STOP] site_cloud=fewer than 2 georeferenced scans in this project"});
    const QString figures = " ok=0 refined=0 residual_m=-1.000000 overlap=-1.000000 reason=excluded";
    EXPECT_EQ(scans, (QStringList{"[AUTO_STOP] scan=north" + note + figures,
                                  "[AUTO_STOP] scan=south" + note + figures}))
        << result.standard_error.toStdString();
    for (const char* name : {"north", "south"})
        EXPECT_TRUE(QFile::exists(project + "/exports/" + name + "/map-local.laz")) << name;
}

TEST_F(AppStartupTest, MissingRootComponentExitsWithOne) {
    const ProgramRun result = run(ZAVRIN_MISSING_ROOT_PROGRAM, {}, false);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exit_code, 1) << result.standard_error.toStdString();
    EXPECT_TRUE(result.standard_error.contains("Missing.qml")) << result.standard_error.toStdString();
    const QStringList logs = log_files();
    ASSERT_EQ(logs.size(), 1);
    expect_start_line(logs.first());
    EXPECT_TRUE(QDir(crash_folder()).entryList({"*.dmp"}, QDir::Files).isEmpty());
}

}  // namespace
