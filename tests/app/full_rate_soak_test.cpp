// The program on two cores, its capture screen shown under Xvfb, recording the stand-in Avia
// (on a core of its own) for minutes at the sensor's own rates: what the file lacks of what the
// device sent, the longest time the GUI thread was away, how long Stop took to return, how long a
// click on a tab of the capture screen takes to show, and how much the program's memory grew. One
// run, ten minutes at 7,500/s, shares the program's two cores with busy loops that leave it less
// than one of them: there it gives the datagrams that reached the program against those in the
// file, and the share of its cores the program had; in its middle the device's clock is set 5 s
// ahead for a second and back, as a time sync that sets a wrong second does, which loses nothing;
// another run sets it so twice.
// A measurement run alone:
//   ZAVRIN_SOAK_SECONDS  length of each capture (default: 300 and 600 at 7,500/s, 1200 at 2,500/s)
//   ZAVRIN_SOAK_PROGRAM_CORES  the program's cores as taskset takes them (default: 0,1)
//   ZAVRIN_SOAK_STANDIN_CORE   the stand-in's core (default: 2), so a run can keep off cores
//                              another measurement holds
//   ZAVRIN_SOAK_BUSY_LOOPS     the busy loops beside the program in the starved run (default: 4)
//   ZAVRIN_SOAK_PROGRAM        the program run (default: this build's), and
//   ZAVRIN_SOAK_LOG            where its output is kept (default: beside this test), so a run of
//                              an earlier build can go beside a run of this one
// It prints one "full-rate soak:" line per run, and a second for the starved one.
#include "recording/recording_loss.hpp"
#include "replay/session_reader.hpp"
#include "support/udp_receive_errors.hpp"
#include "x_test_input.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zavrin::testing::udp_receive_buffer_errors;

constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 1000;
// The capture screen's bottom tabs at this window size, and the page below them.
constexpr int kDiagnosticsTabX = 453;
constexpr int kTimelineTabX = 374;
constexpr int kTabY = 773;
constexpr zavrin::test::ScreenArea kPage{360, 800, 900, 120};
constexpr int kCaptureStartMs = 25'000;  // discovery and the handshake come first

int soak_seconds(int default_seconds) {
    const QByteArray text = qgetenv("ZAVRIN_SOAK_SECONDS");
    bool ok = false;
    const int seconds = text.toInt(&ok);
    return ok && seconds > 0 ? seconds : default_seconds;
}

// ZAVRIN_SOAK_BUSY_LOOPS sets how many busy loops share the program's cores where a run has any.
int soak_busy_loops(int default_loops) {
    bool ok = false;
    const int loops = qgetenv("ZAVRIN_SOAK_BUSY_LOOPS").toInt(&ok);
    return ok && loops > 0 ? loops : default_loops;
}

QString from_environment(const char* name, const QString& otherwise) {
    const QString text = QString::fromLocal8Bit(qgetenv(name)).trimmed();
    return text.isEmpty() ? otherwise : text;
}

std::uint64_t resident_kib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QRegularExpression rss(QStringLiteral(R"(VmRSS:\s+(\d+) kB)"));
    const auto match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

// Processor seconds the process has had, in user and kernel mode together; 0 when unreadable.
double processor_seconds(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's name, which is in parentheses and may hold blanks.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return 0.0;
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long kernel = 0;
    // The state is the 3rd field of the line, user time the 14th and kernel time the 15th.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) user = std::stoull(field);
        if (number == 15) kernel = std::stoull(field);
    }
    return static_cast<double>(user + kernel) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Shell loops that keep the program's cores busy for as long as they live, as other work on a
// starved machine does.
class BusyLoops {
public:
    BusyLoops(int count, const QString& cores) {
        for (int i = 0; i < count; ++i) {
            auto loop = std::make_unique<QProcess>();
            loop->start(QStringLiteral("taskset"),
                        {QStringLiteral("-c"), cores, QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("while :; do :; done")});
            if (loop->waitForStarted()) loops_.push_back(std::move(loop));
        }
    }
    ~BusyLoops() {
        for (auto& loop : loops_) {
            loop->kill();
            loop->waitForFinished();
        }
    }
    int running() const { return static_cast<int>(loops_.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

std::uint64_t stamp_of(const zavrin::domain::RawPacket& packet) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) stamp |= static_cast<std::uint64_t>(packet.bytes[10 + i]) << (8 * i);
    return stamp;
}

// Datagrams of one kind that the file lacks between its first and its last, the device's
// clock stepping `period_ns` per datagram. While the clock was set `clock_ahead_ns` ahead, a
// stamp stands that much further ahead of its receive time than the stream's others do.
std::uint64_t missing_in_file(const zavrin::replay::SessionContents& contents, std::uint8_t data_type,
                              std::uint64_t period_ns, std::uint64_t clock_ahead_ns, std::uint64_t& held) {
    std::vector<const zavrin::domain::RawPacket*> packets;
    std::vector<std::int64_t> leads;
    for (const auto& packet : contents.packets) {
        if (packet.bytes.size() >= 18 && packet.bytes[9] == data_type) {
            packets.push_back(&packet);
            leads.push_back(static_cast<std::int64_t>(stamp_of(packet) - packet.host_time_ns));
        }
    }
    std::vector<std::int64_t> sorted_leads = leads;
    std::sort(sorted_leads.begin(), sorted_leads.end());
    const std::int64_t usual_lead = sorted_leads.empty() ? 0 : sorted_leads[sorted_leads.size() / 2];
    std::vector<std::uint64_t> numbers;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const bool ahead =
            clock_ahead_ns > 0 && leads[i] - usual_lead > static_cast<std::int64_t>(clock_ahead_ns / 2);
        numbers.push_back((stamp_of(*packets[i]) - (ahead ? clock_ahead_ns : 0) + period_ns / 2) / period_ns);
    }
    held = numbers.size();
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers.empty() ? 0 : numbers.back() - numbers.front() + 1 - numbers.size();
}

QString value_after(const QString& output, const QString& line_start, const QString& key) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (!line.contains(line_start)) continue;
        const qsizetype at = line.indexOf(key);
        if (at < 0) continue;
        const QString rest = line.mid(at + key.size());
        // The session's path and the state run to the line's end.
        const bool to_the_end = key == QStringLiteral(" session=") || key == QStringLiteral(" state=");
        return to_the_end ? rest.trimmed() : rest.section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

struct SoakCase {
    const char* name;
    int rate;  // triple-return datagrams a second
    int default_seconds;
    int busy_loops = 0;  // on the program's cores beside it
    // How often the device's clock is set 5 s ahead for a second and back, evenly through the
    // capture.
    int clock_settings = 0;
};

constexpr std::uint64_t kClockAheadNs = 5'000'000'000;

class FullRateSoak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(FullRateSoak, RecordsEveryDatagramWithTheWindowAnswering) {
    const SoakCase& c = GetParam();
    const int seconds = soak_seconds(c.default_seconds);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir().mkpath(home.path() + "/runtime");
    QFile::setPermissions(home.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        QSettings settings(home.path() + "/config/Obrelle Capture/Obrelle Capture.conf",
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("device/returnMode"), QStringLiteral("triple"));
    }
    const bool three_cores = std::thread::hardware_concurrency() >= 3;

    const QString display = QStringLiteral(":%1").arg(150 + getpid() % 100);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("%1x%2x24").arg(kWindowWidth).arg(kWindowHeight),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted());
    QThread::msleep(1500);

    QProcess fake;
    QStringList fake_arguments{QStringLiteral(ZAVRIN_SOURCE_DIR "/tests/livox_avia/fake_avia.py"),
                               QStringLiteral("--log"),
                               home.path() + "/fake.jsonl",
                               QStringLiteral("--scene"),
                               QStringLiteral("--rate"),
                               QString::number(c.rate),
                               QStringLiteral("--imu-rate"),
                               QStringLiteral("200"),
                               QStringLiteral("--duration"),
                               QString::number(seconds + 240),
                               QStringLiteral("--heartbeat-timeout"),
                               QStringLiteral("3")};
    // The stand-in numbers its datagrams from when the program asks it to stream, a little after
    // the program starts: one second set ahead lies near the capture's middle, two at its thirds.
    const std::uint64_t clock_ahead_ns = c.clock_settings > 0 ? kClockAheadNs : 0;
    for (int setting = 1; setting <= c.clock_settings; ++setting) {
        const int at_s = kCaptureStartMs / 1000 + seconds * setting / (c.clock_settings + 1);
        fake_arguments +=
            {QStringLiteral("--clock-ahead"),
             QStringLiteral("%1,%2,%3").arg(at_s * c.rate).arg(c.rate).arg(clock_ahead_ns / 1e9)};
    }
    if (three_cores) {
        fake.start(QStringLiteral("taskset"),
                   QStringList{QStringLiteral("-c"),
                               from_environment("ZAVRIN_SOAK_STANDIN_CORE", QStringLiteral("2")),
                               QStringLiteral(ZAVRIN_PYTHON3)} +
                       fake_arguments);
    } else {
        fake.start(QStringLiteral(ZAVRIN_PYTHON3), fake_arguments);
    }
    ASSERT_TRUE(fake.waitForReadyRead(15000)) << fake.readAllStandardError().toStdString();
    ASSERT_TRUE(fake.readLine().startsWith("ready"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
    environment.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
    environment.insert("DISPLAY", display);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    environment.insert("ZAVRIN_STALL_WATCHDOG", "1");
    environment.insert("ZAVRIN_PERF_TRACE", "1");
    environment.insert("ZAVRIN_AUTOCAPTURE_SOURCE", "live");
    environment.insert("ZAVRIN_AUTOCAPTURE_START_MS", QString::number(kCaptureStartMs));
    environment.insert("ZAVRIN_AUTOCAPTURE_SECONDS", QString::number(seconds));
    // The window's grab ends the run, once the capture, its stop and its exports are over.
    environment.insert("ZAVRIN_WINDOW_SIZE", QStringLiteral("%1x%2").arg(kWindowWidth).arg(kWindowHeight));
    environment.insert("ZAVRIN_CAPTURE_PNG", home.path() + "/end.png");
    environment.insert("ZAVRIN_CAPTURE_PNG_DELAY_MS",
                       QString::number(kCaptureStartMs + seconds * 1000 + 60'000));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    const QString program_cores = from_environment("ZAVRIN_SOAK_PROGRAM_CORES", QStringLiteral("0,1"));
    program.start(QStringLiteral("taskset"),
                  {QStringLiteral("-c"), program_cores,
                   from_environment("ZAVRIN_SOAK_PROGRAM", QStringLiteral(ZAVRIN_DESKTOP_PROGRAM)),
                   QStringLiteral("capture"), QStringLiteral("autocapture")});
    ASSERT_TRUE(program.waitForStarted());
    const int busy_loops = c.busy_loops == 0 ? 0 : soak_busy_loops(c.busy_loops);
    const BusyLoops busy(busy_loops, program_cores);
    ASSERT_EQ(busy.running(), busy_loops);

    auto input = std::make_unique<zavrin::test::XTestInput>(display.toStdString());
    ASSERT_TRUE(input->ready()) << "no X test extension on " << display.toStdString();
    QString output;
    QElapsedTimer run;
    run.start();
    std::vector<double> answers;
    int unanswered = 0;
    std::uint64_t memory_at_start = 0;
    std::uint64_t memory_at_end = 0;
    bool diagnostics = false;
    const qint64 capture_from = kCaptureStartMs + 20'000;  // the first scans and the map settle
    const qint64 capture_to = kCaptureStartMs + seconds * 1000 - 5'000;
    const qint64 stop_at = kCaptureStartMs + seconds * 1000;
    qint64 next_click = capture_from;
    // The GUI thread's lateness of each second, as its trace reports it: while capturing, and in
    // the seconds after the stop.
    const QRegularExpression lateness(QStringLiteral(R"(gui_lateness_ms n=\d+ avg=[0-9.]+ max=([0-9.]+))"));
    double longest_stall_ms = 0;
    double longest_stall_at_stop_ms = 0;
    std::optional<std::uint64_t> refused_at_start;
    std::optional<std::uint64_t> refused_at_end;
    double processor_at_start = 0.0;
    double processor_at_end = 0.0;
    while (program.state() != QProcess::NotRunning && run.elapsed() < capture_to + 600'000) {
        program.waitForReadyRead(200);
        const QString chunk = QString::fromUtf8(program.readAll());
        output += chunk;
        const qint64 now = run.elapsed();
        const bool capturing = now >= capture_from && now < capture_to;
        const bool stopping = now >= stop_at && now < stop_at + 20'000;
        if (capturing || stopping) {
            for (auto it = lateness.globalMatch(chunk); it.hasNext();) {
                double& longest = capturing ? longest_stall_ms : longest_stall_at_stop_ms;
                longest = std::max(longest, it.next().captured(1).toDouble());
            }
        }
        if (now >= capture_from && memory_at_start == 0) {
            memory_at_start = resident_kib(program.processId());
            processor_at_start = processor_seconds(program.processId());
        }
        if (now >= kCaptureStartMs && !refused_at_start) refused_at_start = udp_receive_buffer_errors();
        if (now < stop_at + 5'000) {
            refused_at_end = udp_receive_buffer_errors();
        }
        if (now < capture_to) processor_at_end = processor_seconds(program.processId());
        if (now < capture_to) memory_at_end = std::max(memory_at_end, resident_kib(program.processId()));
        if (now >= next_click && now < capture_to) {
            diagnostics = !diagnostics;
            const auto answer =
                input->answer_ms(diagnostics ? kDiagnosticsTabX : kTimelineTabX, kTabY, kPage);
            if (answer) {
                answers.push_back(*answer);
            } else {
                ++unanswered;
            }
            next_click = run.elapsed() + 5'000;
        }
    }
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
    output += QString::fromUtf8(program.readAll());
    input.reset();  // before its display goes
    QFile log(from_environment("ZAVRIN_SOAK_LOG",
                               QStringLiteral(ZAVRIN_SOAK_LOG_DIR "/full-rate-soak-%1.log").arg(c.name)));
    if (log.open(QIODevice::WriteOnly)) log.write(output.toUtf8());
    fake.terminate();
    fake.waitForFinished();
    xvfb.terminate();
    xvfb.waitForFinished();

    const QString stop = QStringLiteral("AUTOCAPTURE: stopping.");
    ASSERT_TRUE(output.contains(stop)) << output.right(4000).toStdString();
    const QString session = value_after(output, stop, QStringLiteral(" session="));
    const QString stop_ms =
        value_after(output, QStringLiteral("AUTOCAPTURE: stopped in"), QStringLiteral(" in "));
    const qlonglong dropped_read_out =
        value_after(output, stop, QStringLiteral("packetsDropped=")).toLongLong();
    const zavrin::replay::SessionContents contents = zavrin::replay::read_session(session.toStdString());
    ASSERT_EQ(contents.error, "");
    std::uint64_t points_held = 0;
    std::uint64_t imu_held = 0;
    const std::uint64_t points_missing =
        missing_in_file(contents, 7, static_cast<std::uint64_t>(1e9 / c.rate), clock_ahead_ns, points_held);
    const std::uint64_t imu_missing =
        missing_in_file(contents, 6, static_cast<std::uint64_t>(1e9 / 200), clock_ahead_ns, imu_held);

    std::sort(answers.begin(), answers.end());
    const double median = answers.empty() ? 0.0 : answers[answers.size() / 2];
    const double slowest = answers.empty() ? 0.0 : answers.back();
    std::printf(
        "full-rate soak: %d datagrams/s for %d s: %llu point datagrams and %llu IMU readings in the file, "
        "%llu and "
        "%llu missing, loss read-out %lld; longest GUI stall %.0f ms capturing, %.0f ms at the stop; Stop "
        "returned in %s ms; tab "
        "click answered in %.0f ms median, "
        "%.0f ms slowest (%zu clicks, %d unanswered); memory %+.1f MiB (%.1f to %.1f MiB)\n",
        c.rate, seconds, static_cast<unsigned long long>(points_held),
        static_cast<unsigned long long>(imu_held), static_cast<unsigned long long>(points_missing),
        static_cast<unsigned long long>(imu_missing), dropped_read_out, longest_stall_ms,
        longest_stall_at_stop_ms, qPrintable(stop_ms), median, slowest, answers.size(), unanswered,
        (static_cast<double>(memory_at_end) - static_cast<double>(memory_at_start)) / 1024.0,
        static_cast<double>(memory_at_start) / 1024.0, static_cast<double>(memory_at_end) / 1024.0);
    EXPECT_GT(points_held, static_cast<std::uint64_t>(c.rate) * seconds / 2) << "the stand-in fell behind";
    if (busy_loops == 0) {
        EXPECT_EQ(points_missing, 0u);
        EXPECT_EQ(imu_missing, 0u);
        EXPECT_EQ(dropped_read_out, 0);
        EXPECT_EQ(unanswered, 0);
        return;
    }
    // Starved, the window and the live map may fall behind; the recording may not. The host's
    // sockets may refuse datagrams before the program sees them, and only those may be missing.
    const std::uint64_t refused =
        refused_at_start && refused_at_end ? *refused_at_end - *refused_at_start : 0;
    const std::uint64_t missing = points_missing + imu_missing;
    const double capture_wall_s = static_cast<double>(capture_to - capture_from) / 1000.0;
    const double cores_had = (processor_at_end - processor_at_start) / capture_wall_s;
    std::printf(
        "full-rate soak beside %d busy loops: the program had %.2f of its two cores; datagrams sent %llu, "
        "refused by the host's sockets at most %llu, so at least %llu reached the program; in the file %llu, "
        "missing %llu\n",
        busy_loops, cores_had, static_cast<unsigned long long>(points_held + imu_held + missing),
        static_cast<unsigned long long>(refused),
        static_cast<unsigned long long>(points_held + imu_held + missing - std::min(missing, refused)),
        static_cast<unsigned long long>(points_held + imu_held), static_cast<unsigned long long>(missing));
    EXPECT_LT(cores_had, 1.0)
        << "the busy loops left the program a core or more: set ZAVRIN_SOAK_BUSY_LOOPS higher";
    EXPECT_LE(missing, refused) << "datagrams that reached the program are missing from the file";
    // The Stop's loss, as the file keeps it for its quality report.
    const std::optional<zavrin::recording::RecordingLoss> told =
        zavrin::recording::read_recording_loss(session.toStdString());
    ASSERT_TRUE(told.has_value());
    std::printf("full-rate soak beside %d busy loops: the Stop told %llu datagrams lost\n", busy_loops,
                static_cast<unsigned long long>(told->datagrams()));
    EXPECT_EQ(told->datagrams(), missing)
        << "the Stop tells what the file lacks, and a clock set ahead for a while is no loss";
    const QString state =
        value_after(output, QStringLiteral("AUTOCAPTURE: stopped in"), QStringLiteral(" state="));
    std::printf("full-rate soak beside %d busy loops: the capture ended \"%s\"\n", busy_loops,
                qPrintable(state));
    if (refused == 0) {
        EXPECT_EQ(state, QStringLiteral("Capture complete")) << "nothing lacking, nothing to tell";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FullRateSoak,
    ::testing::Values(SoakCase{"TripleReturnsAt7500", 7500, 300}, SoakCase{"TripleReturnsAt2500", 2500, 1200},
                      SoakCase{"TripleReturnsAt7500BesideBusyLoops", 7500, 600, 4, 1},
                      SoakCase{"TripleReturnsAt7500BesideBusyLoopsClockSetTwice", 7500, 600, 4, 2}),
    [](const ::testing::TestParamInfo<SoakCase>& info) { return std::string(info.param.name); });

}  // namespace
