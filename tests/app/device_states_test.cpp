// What the capture's read-outs and its log say while the stand-in Avia's streams are silent and
// when they flow again: the mapping quality, the outcome at Stop, the device's health after a
// search that failed, a different device at the remembered address, a return during a pause and
// a stall that ends before the device is given up.

#include "device_silence_fixture.hpp"

#include "deliverables/session_deliverables.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

namespace zavrin::desktop::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

bool mentions(const std::vector<LogLine>& lines, const QString& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return line.rest.contains(text); });
}

class DeviceStates : public DeviceSilence {
protected:
    // Records until the map has scans, so that its figures are those of a mapper that tracks.
    void start_mapping_capture(std::vector<std::string> fake_arguments) {
        start_capture(std::move(fake_arguments));
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(run_events_until([&] { return capture_->mappingScansOk() > 5; }, 120'000))
            << capture_->mappingStatusText().toStdString();
        ASSERT_EQ(capture_->mappingWait(), QString());
    }
    // Stops the stand-in and starts another at the same address with these arguments.
    void replace_device(std::vector<std::string> arguments) {
        fake_.stop();
        ASSERT_EQ(fake_.start(arguments), "");
    }
};

// The cable pulled for six seconds: the mapping quality says that the mapper waits for points
// and why, the loss and the recovery are logged, the time left on the volume is not estimated
// from a stream that stopped, and the Stop says how much of the capture holds no LiDAR data.
TEST_F(DeviceStates, AnUnpluggedAviaIsToldByTheMappingAndAtStop) {
    start_mapping_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "180"});
    const QDateTime unplugged_at = QDateTime::currentDateTime();
    ASSERT_TRUE(fake_.toggle_cable());
    ASSERT_TRUE(run_events_until([&] { return !capture_->mappingWait().isEmpty(); }, 8000));
    EXPECT_EQ(capture_->mappingWait(), QStringLiteral("waiting for points"));
    EXPECT_TRUE(capture_->mappingWaitReason().startsWith(QStringLiteral("The Livox Avia is lost")))
        << capture_->mappingWaitReason().toStdString();
    const auto loss =
        wait_for_logged(QStringLiteral("WARN   [mapping] Mapping waiting for points -- "), 3000);
    ASSERT_TRUE(loss.has_value()) << "the mapping's loss is not in the log";
    let_time_pass(6000ms - std::chrono::milliseconds(unplugged_at.msecsTo(QDateTime::currentDateTime())));
    EXPECT_EQ(capture_->mappingWait(), QStringLiteral("waiting for points"));
    EXPECT_FALSE(capture_->captureStorageText().contains(QStringLiteral("recording left")))
        << capture_->captureStorageText().toStdString();

    ASSERT_TRUE(fake_.toggle_cable());
    const auto recovery = wait_for_logged(
        QStringLiteral("INFO   [mapping] Mapping goes on: the LiDAR's data reach the map again after "),
        30'000);
    ASSERT_TRUE(recovery.has_value()) << "the mapping's recovery is not in the log";
    EXPECT_GT(recovery->at, loss->at);
    EXPECT_EQ(capture_->mappingWait(), QString());
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(capture_->packetsRecorded()) + 300));

    const replay::SessionContents contents = stop_and_read();
    EXPECT_EQ(static_cast<std::size_t>(capture_->packetsRecorded()), contents.packets.size());
    const QString status = capture_->statusText();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Capture complete with gaps: 1 stretch, ")))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(" s without LiDAR data"))) << status.toStdString();
    const double gap = status.section(QStringLiteral(", "), 1).section(QLatin1Char(' '), 0, 0).toDouble();
    EXPECT_GE(gap, 5.0) << status.toStdString();
    EXPECT_LE(gap, capture_->sessionSeconds()) << status.toStdString();
    const auto told = logged(QStringLiteral("WARN   [lidar] Capture stopped with gaps: 1 stretch, "));
    ASSERT_EQ(told.size(), 1u) << "the Stop does not tell the gap";
    EXPECT_TRUE(told.front().rest.contains(QStringLiteral(" hold no LiDAR data")))
        << told.front().rest.toStdString();
}

// The IMU stopped while points flow: the mapping says it maps without the IMU, as it does (its
// scans keep going into the map), both ends are logged, and the capture stops complete with the
// stretch without IMU data.
TEST_F(DeviceStates, AnImuThatStopsIsToldByTheMapping) {
    start_mapping_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "120"});
    ASSERT_TRUE(fake_.toggle_imu());
    ASSERT_TRUE(run_events_until([&] { return !capture_->mappingWait().isEmpty(); }, 8000));
    EXPECT_EQ(capture_->mappingWait(), QStringLiteral("without the IMU"));
    EXPECT_TRUE(capture_->mappingWaitMapsScans());
    EXPECT_TRUE(capture_->mappingWaitReason().contains(QStringLiteral("scans are still mapped")))
        << capture_->mappingWaitReason().toStdString();
    const qlonglong mapped = capture_->mappingScansOk();
    EXPECT_TRUE(run_events_until([&] { return capture_->mappingScansOk() >= mapped + 10; }, 30'000))
        << "no scan was mapped without the IMU";
    EXPECT_EQ(capture_->mappingWait(), QStringLiteral("without the IMU"));
    EXPECT_TRUE(
        wait_for_logged(QStringLiteral("WARN   [mapping] Mapping without the IMU -- "), 3000).has_value());
    ASSERT_TRUE(fake_.toggle_imu());
    EXPECT_TRUE(
        wait_for_logged(
            QStringLiteral("INFO   [mapping] Mapping goes on: the LiDAR's data reach the map again"), 10'000)
            .has_value());
    EXPECT_EQ(capture_->mappingWait(), QString());
    stop_and_read();
    const QString status = capture_->statusText();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Capture complete with gaps: 1 stretch, ")))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(" s without IMU data"))) << status.toStdString();
}

// "1 stretch, 6.0 s without LiDAR data": the seconds of one stretch as the state line tells them.
double seconds_told(const QString& status, const QString& without) {
    const int at = status.indexOf(without);
    if (at < 0) return -1.0;
    const QString before = status.left(at);
    return before.section(QStringLiteral(", "), -1).section(QLatin1Char(' '), 0, 0).toDouble();
}

// The cable pulled for seconds and, later, the IMU stopped while points flowed: the Stop and the
// state line name both silences, the session file keeps each stretch, and the quality report of
// the session processed afterwards names each with its start in the recording and its length.
TEST_F(DeviceStates, EverySilenceIsInTheStopAndInTheReportOfTheSessionProcessedLater) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "180"});
    const QDateTime unplugged_at = QDateTime::currentDateTime();
    ASSERT_TRUE(fake_.toggle_cable());
    ASSERT_TRUE(wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia lost: "), 8000).has_value());
    let_time_pass(5000ms - std::chrono::milliseconds(unplugged_at.msecsTo(QDateTime::currentDateTime())));
    ASSERT_TRUE(fake_.toggle_cable());
    ASSERT_TRUE(wait_for_logged(QStringLiteral("INFO   [lidar] Livox Avia back: points flow again"), 30'000)
                    .has_value());
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(capture_->packetsRecorded()) + 300));

    const QDateTime imu_stopped_at = QDateTime::currentDateTime();
    ASSERT_TRUE(fake_.toggle_imu());
    ASSERT_TRUE(wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia IMU stream silent for "), 8000)
                    .has_value());
    let_time_pass(5000ms - std::chrono::milliseconds(imu_stopped_at.msecsTo(QDateTime::currentDateTime())));
    ASSERT_TRUE(fake_.toggle_imu());
    ASSERT_TRUE(
        wait_for_logged(QStringLiteral("INFO   [lidar] Livox Avia IMU stream back: "), 10'000).has_value());
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(capture_->packetsRecorded()) + 300));
    stop_and_read();

    // The state line and the Stop tell the same seconds of each stream.
    const QString status = capture_->statusText();
    const double without_points = seconds_told(status, QStringLiteral(" s without LiDAR data"));
    const double without_imu = seconds_told(status, QStringLiteral(" s without IMU data"));
    EXPECT_GE(without_points, 4.5) << status.toStdString();
    EXPECT_GE(without_imu, 4.5) << status.toStdString();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Capture complete with gaps: 1 stretch, ")) &&
                status.contains(QStringLiteral(" s without LiDAR data; 1 stretch, ")))
        << status.toStdString();
    const auto told = logged(QStringLiteral("WARN   [lidar] Capture stopped with gaps: 1 stretch, "));
    ASSERT_EQ(told.size(), 1u) << "the Stop does not tell the gaps";
    const QString points_part = QString::number(without_points, 'f', 1) + QStringLiteral(" s of its ");
    const QString imu_part =
        QStringLiteral(
            " s hold no LiDAR data (the Livox Avia was lost); the map and the deliverables cover only "
            "the rest. 1 stretch, %1 s hold no IMU data (the Livox Avia's IMU readings stopped while its "
            "points flowed): "
            "their scans were mapped without the IMU")
            .arg(without_imu, 0, 'f', 1);
    EXPECT_TRUE(told.front().rest.startsWith(
        QStringLiteral("WARN   [lidar] Capture stopped with gaps: 1 stretch, ") + points_part))
        << told.front().rest.toStdString();
    EXPECT_TRUE(told.front().rest.endsWith(imu_part)) << told.front().rest.toStdString();

    // The file keeps both stretches, the LiDAR's before the IMU's.
    const std::filesystem::path session = capture_->sessionPath().toStdString();
    const std::optional<recording::RecordingGaps> gaps = recording::read_recording_gaps(session);
    ASSERT_TRUE(gaps.has_value()) << "the file keeps no stretches";
    ASSERT_EQ(gaps->without_lidar.size(), 1u);
    ASSERT_EQ(gaps->without_imu.size(), 1u);
    const recording::GapStretch lidar = gaps->without_lidar.front();
    const recording::GapStretch imu = gaps->without_imu.front();
    EXPECT_NEAR(lidar.seconds, without_points, 0.06);
    EXPECT_NEAR(imu.seconds, without_imu, 0.06);
    EXPECT_GT(lidar.start_seconds, 0.0);
    EXPECT_LT(lidar.start_seconds + lidar.seconds, imu.start_seconds);
    EXPECT_LT(imu.start_seconds + imu.seconds, capture_->sessionSeconds());

    // Processed later, from the file alone.
    const std::filesystem::path folder = fresh_folder("silence-deliverables");
    DeliverableJob job;
    job.session_path = session;
    job.folder = folder;
    write_deliverable_files(job);
    QFile report(QString::fromStdString((folder / "qa-report.html").string()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << "no report was written";
    const QString html = QString::fromUtf8(report.readAll());
    const auto stretch_rows = [](const char* label, const char* heading, const recording::GapStretch& s) {
        return QStringLiteral(
                   "<span class=\"label\">%1</span><span class=\"value\">1 (%2)</span></div>\n"
                   "<table><tr><th>%3</th><th>Starts in the recording</th><th>Length</th></tr>\n"
                   "<tr><td>1</td><td>%4</td><td>%2</td></tr>\n</table>")
            .arg(QString::fromUtf8(label), QString::fromStdString(recording::loss_seconds_text(s.seconds)),
                 QString::fromUtf8(heading),
                 QString::fromStdString(recording::loss_seconds_text(s.start_seconds)));
    };
    EXPECT_TRUE(html.contains(
        stretch_rows("Stretches without LiDAR data (the device was lost)", "Without LiDAR data", lidar)))
        << html.toStdString();
    EXPECT_TRUE(html.contains(
        stretch_rows("Stretches without IMU data (while points flowed)", "Without IMU data", imu)))
        << html.toStdString();
}

// The device killed and replaced by one that never answers the handshake: the search ends in
// failure, and the device's health says so instead of that it is being looked for.
TEST_F(DeviceStates, ALossThatEndsInFailureIsNotToldAsASearch) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "120"});
    replace_device({"--scene", "room", "--ignore-handshake", "--duration", "120"});
    ASSERT_TRUE(run_events_until(
        [&] { return capture_->livePhaseLabel() == QStringLiteral("Failed — no device found"); }, 60'000))
        << capture_->livePhaseLabel().toStdString();
    EXPECT_EQ(
        capture_->deviceStatusSummary(),
        QStringLiteral("Point stream silent: the Livox Avia is lost and was not found again; press Reconnect "
                       "to look for it"));
    EXPECT_FALSE(capture_->deviceStatusSummary().contains(QStringLiteral("looking for it again")));
    stop_and_read();
}

// Another device at the address the last one had, found for the next capture: it is shown and
// logged with its own code, not with the one the address had before.
TEST_F(DeviceStates, ADifferentDeviceAtTheRememberedAddressIsShownWithItsOwnCode) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "120"});
    ASSERT_EQ(capture_->liveBroadcastCode(), QStringLiteral("3WEDH7600101621"));
    stop_and_read();
    // It broadcasts once a second, as the device does.
    replace_device({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "120", "--code",
                    "1PQDH5B00100041", "--broadcast-interval", "1"});
    capture_->startCapture();
    ASSERT_TRUE(recorded_more_than(100)) << capture_->startNotice().toStdString();
    EXPECT_TRUE(
        logged(QStringLiteral("INFO   [lidar] Live Avia device connected, broadcast code 1PQDH5B00100041, "
                              "address 127.0.0.2"))
            .size() == 1)
        << "the new device is not logged with its code";
    EXPECT_EQ(capture_->liveBroadcastCode(), QStringLiteral("1PQDH5B00100041"));
    EXPECT_EQ(
        logged(QStringLiteral("INFO   [lidar] Live Avia device connected, broadcast code 3WEDH7600101621"))
            .size(),
        1u)
        << "the new device was shown with the old one's code";
    stop_and_read();
}

// The device lost and back while the capture is paused: nothing is said to be recorded, Reconnect
// keeps the session, and once resumed the capture records into it.
TEST_F(DeviceStates, AReturnDuringAPauseRecordsNothingUntilTheResumeIntoTheSameSession) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "180"});
    const QString session = capture_->sessionPath();
    // Every packet the file holds from here on arrived after the pause began, and so can only
    // have been recorded after the resume. A time read at the resume would leave out those that
    // waited in the driver's ring meanwhile and were recorded at once, as many as a busy machine
    // lets pile up between two pump ticks.
    const std::uint64_t paused_ns = host_now();
    capture_->pauseCapture();
    ASSERT_TRUE(capture_->isPaused());
    ASSERT_TRUE(fake_.toggle_cable());
    const auto lost = wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia lost: "), 8000);
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->rest.contains(QStringLiteral("The capture stays paused"))) << lost->rest.toStdString();
    capture_->reconnectLiveSource();
    EXPECT_TRUE(capture_->isPaused()) << "Reconnect ended the paused capture";
    EXPECT_EQ(capture_->sessionPath(), session);
    const qlonglong recorded = capture_->packetsRecorded();

    ASSERT_TRUE(fake_.toggle_cable());
    const auto back =
        wait_for_logged(QStringLiteral("INFO   [lidar] Livox Avia back: points flow again"), 30'000);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->rest.contains(QStringLiteral("recorded into the same session")))
        << back->rest.toStdString();
    EXPECT_TRUE(back->rest.endsWith(
        QStringLiteral("; the capture is paused and records nothing until it is resumed")))
        << back->rest.toStdString();
    EXPECT_TRUE(capture_->isPaused());
    EXPECT_EQ(capture_->packetsRecorded(), recorded);

    capture_->resumeCapture();
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(recorded) + 300));
    const replay::SessionContents contents = stop_and_read();
    EXPECT_EQ(capture_->sessionPath(), session);
    const std::size_t after_pause = packets_between(contents, paused_ns, kNever);
    EXPECT_GT(after_pause, 300u);
    EXPECT_EQ(after_pause, static_cast<std::size_t>(capture_->packetsRecorded() - recorded))
        << "the file holds packets that came while the capture was paused";
    // The loss came while nothing recorded: no part of the recording holds a gap.
    EXPECT_EQ(capture_->statusText(), QStringLiteral("Capture complete"));
}

// A stall just longer than the driver's limit of silence: the connection is kept, and the points
// are recorded as soon as they flow again, without a pause or a new handshake.
TEST_F(DeviceStates, AShortStallIsRecordedOnWithoutAReconnect) {
    // The stand-in keeps the host for ten seconds without heartbeats, so the stall alone decides.
    start_capture({"--scene", "room", "--heartbeat-timeout", "10", "--duration", "120"});
    const std::size_t handshakes = fake_.commands(0, 1).size();
    ASSERT_TRUE(fake_.toggle_cable());
    ASSERT_TRUE(wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia lost: "), 8000).has_value());
    const std::uint64_t plugged_ns = host_now();
    ASSERT_TRUE(fake_.toggle_cable());
    const auto back =
        wait_for_logged(QStringLiteral("INFO   [lidar] Livox Avia back: points flow again after "), 30'000);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->rest.endsWith(QStringLiteral(", recorded into the same session")))
        << back->rest.toStdString();
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(capture_->packetsRecorded()) + 300));
    EXPECT_EQ(fake_.commands(0, 1).size(), handshakes) << "the stall cost a new handshake";
    EXPECT_FALSE(mentions(log_lines(), QStringLiteral("Live Avia phase: Sampling -> ")))
        << "the driver left its stream";
    const replay::SessionContents contents = stop_and_read();
    EXPECT_GT(packets_between(contents, plugged_ns, kNever), 300u);
}

}  // namespace
}  // namespace zavrin::desktop::test
