// Ten minutes of live capture of the stand-in Avia whose cable is pulled for ten seconds three
// times: every stretch between the silences is recorded into the one session, every silence is
// told as lost and as back in the log file, and nothing else there is a warning. It prints one
// "silence soak:" line per stretch and one for the whole capture. ZAVRIN_SOAK_SECONDS shortens
// the capture (at least 60 s).

#include "device_silence_fixture.hpp"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zavrin::desktop::test {
namespace {

using namespace std::chrono_literals;

int capture_seconds() {
    bool ok = false;
    const int seconds = qgetenv("ZAVRIN_SOAK_SECONDS").toInt(&ok);
    return ok && seconds >= 60 ? seconds : 600;
}

TEST_F(DeviceSilence, ThreeUnpluggingsInTenMinutesAreEachToldAndEveryStretchIsRecorded) {
    const int seconds = capture_seconds();
    constexpr auto kOut = 10s;
    start_capture({"--scene", "room", "--rate", "1000", "--heartbeat-timeout", "3", "--duration",
                   std::to_string(seconds + 300)},
                  50);
    const QDateTime capture_started = QDateTime::currentDateTime();
    const auto started = std::chrono::steady_clock::now();
    const QString session = capture_->sessionPath();

    // The three silences begin at a quarter, a half and three quarters of the capture.
    std::vector<std::uint64_t> stretch_starts{host_now()};
    std::vector<std::uint64_t> stretch_ends;
    for (int silence = 1; silence <= 3; ++silence) {
        let_time_pass(std::chrono::duration_cast<std::chrono::milliseconds>(
            started + std::chrono::seconds(seconds * silence / 4) - std::chrono::steady_clock::now()));
        const QString lost_start = QStringLiteral("WARN   [lidar] Livox Avia lost: no point data for ");
        const QString back_start = QStringLiteral("INFO   [lidar] Livox Avia back: points flow again after ");
        const std::size_t lost_before = logged(lost_start).size();
        const std::size_t back_before = logged(back_start).size();
        const auto unplugged = std::chrono::steady_clock::now();
        stretch_ends.push_back(host_now());
        ASSERT_TRUE(fake_.toggle_cable());
        ASSERT_TRUE(run_events_until([&] { return logged(lost_start).size() == lost_before + 1; }, 6000))
            << "silence " << silence << " not told within 6 s";
        const double told_after =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - unplugged).count();
        const qlonglong recorded = capture_->packetsRecorded();
        let_time_pass(std::chrono::duration_cast<std::chrono::milliseconds>(
            unplugged + kOut - std::chrono::steady_clock::now()));
        const auto plugged = std::chrono::steady_clock::now();
        stretch_starts.push_back(host_now());
        ASSERT_TRUE(fake_.toggle_cable());
        ASSERT_TRUE(run_events_until([&] { return logged(back_start).size() == back_before + 1; }, 60'000))
            << "return " << silence << " not told";
        const double back_after =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - plugged).count();
        std::printf(
            "silence soak: silence %d told %.1f s after the cable came out, back told %.1f s after it "
            "went in, %lld packets recorded before it\n",
            silence, told_after, back_after, static_cast<long long>(recorded));
        EXPECT_TRUE(capture_->isCapturing());
    }
    let_time_pass(std::chrono::duration_cast<std::chrono::milliseconds>(
        started + std::chrono::seconds(seconds) - std::chrono::steady_clock::now()));
    stretch_ends.push_back(host_now());
    const double clock = capture_->sessionSeconds();
    const replay::SessionContents contents = stop_and_read();
    EXPECT_EQ(capture_->sessionPath(), session);
    EXPECT_GE(clock, seconds - 2.0);

    // Every stretch is in the file, at the stand-in's pace less the time a return takes.
    for (std::size_t i = 0; i < stretch_starts.size(); ++i) {
        const std::size_t held = packets_between(contents, stretch_starts[i], stretch_ends[i]);
        const double span = static_cast<double>(stretch_ends[i] - stretch_starts[i]) / 1e9;
        std::printf("silence soak: stretch %zu of %.0f s holds %zu packets\n", i + 1, span, held);
        EXPECT_GT(static_cast<double>(held), 1200.0 * (span - 10.0)) << "stretch " << i + 1;
    }
    const std::vector<LogLine> lines = log_lines();
    std::size_t warnings = 0;
    for (const LogLine& line : lines) {
        if (line.at < capture_started) continue;
        if (line.rest.startsWith("WARN") || line.rest.startsWith("ERROR")) {
            ++warnings;
            EXPECT_TRUE(line.rest.startsWith("WARN   [lidar] Livox Avia lost: no point data for "))
                << line.rest.toStdString();
        }
    }
    EXPECT_EQ(warnings, 3u);
    std::printf(
        "silence soak: %.0f s of capture, %zu packets in the file, %lld lost, %zu warnings in the log\n",
        clock, contents.packets.size(), static_cast<long long>(capture_->packetsDropped()), warnings);
}

}  // namespace
}  // namespace zavrin::desktop::test
