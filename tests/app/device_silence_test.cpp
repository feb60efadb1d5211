// A live capture of the stand-in Avia whose cable is pulled for seconds, and whose IMU stops while
// the points flow on: the operator and the log file are told within a few seconds, the capture
// goes on, and the same session records again when the stream is back.

#include "device_silence_fixture.hpp"
#include "support/held_process.hpp"
#include "support/udp_receive_errors.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>

namespace zavrin::desktop::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

bool has_marker(const QStringList& markers, const QString& kind_and_start) {
    for (const QString& marker : markers) {
        if (marker.section(QLatin1Char('|'), 1).startsWith(kind_and_start)) return true;
    }
    return false;
}

// The WARN and ERROR lines of the log file written at or after `from`.
std::vector<QString> warnings_since(const std::vector<LogLine>& lines, const QDateTime& from) {
    std::vector<QString> found;
    for (const LogLine& line : lines) {
        if (line.at >= from && (line.rest.startsWith("WARN") || line.rest.startsWith("ERROR"))) {
            found.push_back(line.rest);
        }
    }
    return found;
}

// The warnings a case is about, each starting so, found in this order among those logged; a busy
// machine may add true warnings of its own between them ("Mapping falls behind ..."), which no
// case here is about.
void expect_told_in_order(const std::vector<QString>& warnings, const std::vector<QString>& starts) {
    auto from = warnings.begin();
    for (const QString& start : starts) {
        from =
            std::find_if(from, warnings.end(), [&](const QString& text) { return text.startsWith(start); });
        if (from == warnings.end()) {
            ADD_FAILURE() << "no warning, after those before it, starts \"" << start.toStdString() << "\"";
            return;
        }
        ++from;
    }
}

std::ptrdiff_t count_containing(const std::vector<QString>& warnings, const QString& part) {
    return std::count_if(warnings.begin(), warnings.end(),
                         [&](const QString& text) { return text.contains(part); });
}

TEST_F(DeviceSilence, AnUnpluggedAviaIsToldLostAndTheSameCaptureRecordsAgainWhenItIsBack) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "180"});
    const QDateTime capture_started = QDateTime::currentDateTime();
    const QString session = capture_->sessionPath();
    const double clock_before = capture_->sessionSeconds();

    const QDateTime unplugged_at = QDateTime::currentDateTime();
    const std::uint64_t unplugged_ns = host_now();
    ASSERT_TRUE(fake_.toggle_cable());
    // The driver's limit is 2 s of silence; the line must follow within a few seconds.
    const auto lost =
        wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia lost: no point data for "), 6000);
    ASSERT_TRUE(lost.has_value()) << "no device-lost line in the log within 6 s";
    EXPECT_GE(lost->at, unplugged_at.addMSecs(1500));
    EXPECT_LE(lost->at, unplugged_at.addMSecs(5000));
    EXPECT_TRUE(lost->rest.contains(QStringLiteral(
        "looking for it again. The capture goes on and records again as soon as the device streams")))
        << lost->rest.toStdString();
    // The panels: the device's health carries the silence, the driver is no longer ready.
    EXPECT_TRUE(run_events_until([&] { return !capture_->liveReady(); }, 3000));
    EXPECT_EQ(capture_->deviceStatusSummary(),
              QStringLiteral("Point stream silent: the Livox Avia is lost, looking for it again"));
    EXPECT_TRUE(has_marker(capture_->timelineMarkers(), QStringLiteral("warn|Livox Avia lost")));
    const QVariantMap newest = capture_->eventLog().value(0).toMap();
    EXPECT_EQ(newest.value(QStringLiteral("level")).toString(), QStringLiteral("WARN"));
    const qlonglong recorded_at_loss = capture_->packetsRecorded();

    // Out for six seconds in all: the capture clock moves on, nothing is recorded.
    let_time_pass(6000ms - std::chrono::milliseconds(unplugged_at.msecsTo(QDateTime::currentDateTime())));
    EXPECT_TRUE(capture_->isCapturing());
    EXPECT_GE(capture_->sessionSeconds() - clock_before, 5.5);
    EXPECT_EQ(capture_->elapsedText(),
              QString::fromStdString(capture::elapsed_text(capture_->sessionSeconds())));
    EXPECT_EQ(capture_->packetsRecorded(), recorded_at_loss);

    const std::uint64_t plugged_ns = host_now();
    ASSERT_TRUE(fake_.toggle_cable());
    const auto back =
        wait_for_logged(QStringLiteral("INFO   [lidar] Livox Avia back: points flow again after "), 30'000);
    ASSERT_TRUE(back.has_value()) << "no line in the log says the device is back";
    EXPECT_TRUE(back->rest.endsWith(QStringLiteral(" s of silence, recorded into the same session")))
        << back->rest.toStdString();
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(recorded_at_loss) + 300));
    EXPECT_EQ(capture_->deviceStatusSummary(), QString());
    EXPECT_TRUE(capture_->liveReady());
    EXPECT_TRUE(has_marker(capture_->timelineMarkers(), QStringLiteral("track|Livox Avia back")));
    EXPECT_EQ(capture_->sessionPath(), session);

    const replay::SessionContents contents = stop_and_read();
    EXPECT_EQ(QString::fromStdString(capture_->sessionPath().toStdString()), session);
    EXPECT_GT(packets_between(contents, 0, unplugged_ns), 300u);
    EXPECT_GT(packets_between(contents, plugged_ns, kNever), 300u) << "nothing recorded after the return";
    EXPECT_EQ(packets_between(contents, unplugged_ns + 500'000'000ull, plugged_ns), 0u)
        << "the silent stretch is a gap in the file";
    // The silence is told once, with what it means for the map, and it is no packet loss. The
    // Stop tells the gap it left.
    const std::vector<QString> warnings = warnings_since(log_lines(), capture_started);
    expect_told_in_order(warnings,
                         {lost->rest, QStringLiteral("WARN   [mapping] Mapping waiting for points -- "),
                          QStringLiteral("WARN   [lidar] Capture stopped with gaps: 1 stretch, ")});
    EXPECT_EQ(count_containing(warnings, QStringLiteral("Livox Avia lost")), 1);
    EXPECT_EQ(count_containing(warnings, QStringLiteral("Packet loss")), 0);
}

TEST_F(DeviceSilence, AnImuThatStopsWhilePointsFlowIsToldAndSoIsItsReturn) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "120"});
    const QDateTime capture_started = QDateTime::currentDateTime();
    const QDateTime stopped_at = QDateTime::currentDateTime();
    ASSERT_TRUE(fake_.toggle_imu());
    const auto silent =
        wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia IMU stream silent for "), 6000);
    ASSERT_TRUE(silent.has_value()) << "no line in the log says the IMU stopped";
    EXPECT_LE(silent->at, stopped_at.addMSecs(5000));
    EXPECT_TRUE(silent->rest.endsWith(QStringLiteral(" s while points flow; the map has no inertial data")))
        << silent->rest.toStdString();
    EXPECT_EQ(capture_->deviceStatusSummary(),
              QStringLiteral("IMU stream silent: no readings from the Livox Avia while points flow"));
    EXPECT_TRUE(capture_->liveReady()) << "the device streams its points on";
    const qlonglong recorded = capture_->packetsRecorded();
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(recorded) + 200));

    ASSERT_TRUE(fake_.toggle_imu());
    const auto back = wait_for_logged(
        QStringLiteral("INFO   [lidar] Livox Avia IMU stream back: readings flow again after "), 10'000);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(run_events_until([&] { return capture_->deviceStatusSummary().isEmpty(); }, 3000));
    const std::uint64_t back_ns = host_now();
    ASSERT_TRUE(recorded_more_than(static_cast<std::uint64_t>(capture_->packetsRecorded()) + 200));
    const replay::SessionContents contents = stop_and_read();
    std::size_t imu_after = 0;
    for (const auto& packet : contents.packets) {
        imu_after +=
            packet.host_time_ns >= back_ns && packet.bytes.size() >= 18 && packet.bytes[9] == 6 ? 1 : 0;
    }
    EXPECT_GT(imu_after, 0u) << "no IMU reading recorded after its return";
    // The silence is told once, with what it means for the map, and the Stop tells the stretch it
    // left.
    const std::vector<QString> warnings = warnings_since(log_lines(), capture_started);
    expect_told_in_order(warnings,
                         {silent->rest, QStringLiteral("WARN   [mapping] Mapping without the IMU -- "),
                          QStringLiteral("WARN   [lidar] Capture stopped with gaps: 1 stretch, ")});
    EXPECT_EQ(count_containing(warnings, QStringLiteral("IMU stream silent")), 1);
    EXPECT_EQ(count_containing(
                  warnings,
                  QStringLiteral(
                      " s hold no IMU data (the Livox Avia's IMU readings stopped while its points flowed)")),
              1);
}

// How long the computer stops the application, every thread of it, and how long the device
// waits for the host's heartbeat before it drops the host.
struct HostHoldCase {
    const char* name;
    const char* heartbeat_timeout_s;
    int heartbeat_period_ms;  // the driver's
    // The hold lasts until the device has dropped the host and this much longer; or, where
    // `held_s` is set, that long from this long after a heartbeat (so that the device, which
    // counts from the heartbeat, drops the host within the hold).
    double after_dropped_s = 0.0;
    double held_s = 0.0;
    double from_heartbeat_s = 0.0;
};

class HostHold : public DeviceSilence, public ::testing::WithParamInterface<HostHoldCase> {
protected:
    // The stand-in's log's records of the host's heartbeats.
    std::size_t heartbeats_logged() const {
        std::size_t count = 0;
        for (const nlohmann::json& record : fake_.records()) {
            count +=
                record.is_object() && record.value("set", -1) == 0 && record.value("id", -1) == 3 ? 1 : 0;
        }
        return count;
    }
    // The seconds the stand-in sent nothing: from dropping the host to streaming again once it
    // was found, by the stand-in's own clock.
    double wire_silent_s() const {
        std::optional<double> dropped_at;
        for (const nlohmann::json& record : fake_.records()) {
            if (!record.is_object()) continue;
            if (record.value("event", "") == "connection_expired") dropped_at = record.value("t", 0.0);
            const bool sampling_starts = record.value("set", -1) == 0 && record.value("id", -1) == 4 &&
                                         record.value("payload", "").starts_with("01");
            if (dropped_at && sampling_starts) return record.value("t", 0.0) - *dropped_at;
        }
        return 0.0;
    }
};

// The computer stops the application for longer than the device waits for its heartbeat: the
// device streams on until it drops the host, the socket refusing what its buffer cannot hold,
// and sends nothing until it is found again. The silence is told as the computer's, over the
// seconds the device sent nothing, and the Stop counts every datagram the socket refused as
// never arrived, those refused after the last one read among them.
TEST_P(HostHold, AComputerThatDidNotRunIsToldAsTheCauseAndWhatItsSocketRefusedAsNeverArrived) {
    const HostHoldCase& c = GetParam();
    auto timings = quick_reconnect_timings();
    timings.heartbeat_period_ms = c.heartbeat_period_ms;
    make_capture(timings);
    constexpr int kRate = 7500;
    start_capture({"--clock", "--rate", std::to_string(kRate), "--count", "60000", "--heartbeat-timeout",
                   c.heartbeat_timeout_s, "--duration", "180"},
                  kRate * 3 / 2);  // over a second of the device's stamps, to know its clock by
    if (HasFatalFailure()) return;
    const std::optional<std::uint64_t> refused_before = zavrin::testing::udp_receive_buffer_errors();
    if (c.held_s > 0) {
        const std::size_t heartbeats = heartbeats_logged();
        ASSERT_TRUE(run_events_until([&] { return heartbeats_logged() > heartbeats; }, 10'000));
        let_time_pass(std::chrono::milliseconds(static_cast<int>(c.from_heartbeat_s * 1000)));
    }
    const std::uint64_t held_from = host_now();
    // The device's last datagram comes before it drops the host.
    ASSERT_TRUE(c.held_s > 0 ? test_support::hold_this_process_for(c.held_s)
                             : test_support::hold_this_process_until_logged(
                                   fake_.log_path(), "connection_expired", c.after_dropped_s));
    const std::uint64_t held_to = host_now();
    ASSERT_TRUE(fake_.logged_event("connection_expired")) << "the stand-in did not drop the silent host";

    const auto lost =
        wait_for_logged(QStringLiteral("WARN   [lidar] Livox Avia lost: no point data for "), 20'000);
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->rest.contains(QStringLiteral(": the computer did not answer the device for ")))
        << lost->rest.toStdString();
    ASSERT_TRUE(run_events_until([&] { return fake_.logged_event("stream_complete"); }, 60'000));
    let_time_pass(500ms);  // for the last datagrams to reach the file
    const std::optional<std::uint64_t> refused_after = zavrin::testing::udp_receive_buffer_errors();
    const replay::SessionContents contents = stop_and_read();

    // Every datagram the stand-in sent while the file recorded is in it or never arrived. Its
    // clock counts both streams from 0 at their own pace, so the first of each in the file tells
    // how many came before the recording.
    std::uint64_t sent = 0;
    for (const nlohmann::json& record : fake_.records()) {
        if (record.is_object() && record.value("event", "") == "stream_complete") {
            sent = record.value("data", 0ull) + record.value("imu", 0ull);
        }
    }
    const auto number_of_first = [&](bool imu, std::uint64_t period_ns) {
        for (const auto& packet : contents.packets) {
            if (packet.bytes.size() >= 18 && (packet.bytes[9] == 6) == imu) {
                std::uint64_t stamp = 0;
                for (int i = 7; i >= 0; --i)
                    stamp = (stamp << 8) | packet.bytes[10 + static_cast<std::size_t>(i)];
                return stamp / period_ns;
            }
        }
        return std::uint64_t{0};
    };
    sent -= number_of_first(false, 1'000'000'000 / kRate) + number_of_first(true, 5'000'000);
    const auto stopped = logged(QStringLiteral("WARN   [session] Capture stopped, session finalized: "));
    ASSERT_EQ(stopped.size(), 1u) << "the Stop tells no loss";
    const QString& stop_line = stopped.front().rest;
    const qsizetype at = stop_line.indexOf(QStringLiteral("never arrived "));
    ASSERT_GE(at, 0) << stop_line.toStdString();
    const std::uint64_t never_arrived = stop_line.mid(at + 14).section(QLatin1Char(' '), 0, 0).toULongLong();
    EXPECT_GT(never_arrived, 0u) << "the socket refused nothing in the hold: it proves nothing";
    EXPECT_EQ(contents.packets.size() + never_arrived, sent) << stop_line.toStdString();
    EXPECT_TRUE(stop_line.contains(QStringLiteral("dropped by the driver's ring before the recorder 0 ")))
        << stop_line.toStdString();
    // The host's own count of what its sockets refused, where it can be read: other programs'
    // sockets may add to it, never take from it.
    if (refused_before && refused_after) {
        std::printf("held %.1f s: the sockets refused %llu, the Stop tells %llu never arrived\n",
                    static_cast<double>(held_to - held_from) / 1e9,
                    static_cast<unsigned long long>(*refused_after - *refused_before),
                    static_cast<unsigned long long>(never_arrived));
        EXPECT_LE(never_arrived, *refused_after - *refused_before + 2)
            << "more never arrived than was refused";
    }

    // The stretch runs from the device's last datagram, sent as it dropped the host, to the first
    // one after it was found again: as long as the stand-in sent nothing.
    const auto gaps = logged(QStringLiteral("WARN   [lidar] Capture stopped with gaps: 1 stretch, "));
    ASSERT_EQ(gaps.size(), 1u);
    const QString& gaps_line = gaps.front().rest;
    const double stretch =
        gaps_line.section(QStringLiteral("1 stretch, "), 1).section(QLatin1Char(' '), 0, 0).toDouble();
    const double silent = wire_silent_s();
    ASSERT_GT(silent, 1.0) << "no silence after the hold";
    std::printf("held %.1f s: the wire was silent %.2f s, the Stop tells a stretch of %.1f s\n",
                static_cast<double>(held_to - held_from) / 1e9, silent, stretch);
    EXPECT_NEAR(stretch, silent, 0.2) << gaps_line.toStdString();
    EXPECT_TRUE(gaps_line.contains(
        QStringLiteral(" hold no LiDAR data (the computer did not answer the device for ")))
        << gaps_line.toStdString();
    EXPECT_TRUE(gaps_line.contains(QStringLiteral(" s, and it stopped sending until it was found again)")))
        << gaps_line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    DeviceSilence, HostHold,
    ::testing::Values(HostHoldCase{"UntilDroppedAndASecondMore", "2", 200, 1.0},
                      // The program's heartbeat, a second apart: the hold starts well after one.
                      HostHoldCase{"TwoAndAHalfSeconds", "3", 1000, 0.0, 2.5, 0.7},
                      HostHoldCase{"FiveSeconds", "3", 1000, 0.0, 5.0, 0.7}),
    [](const ::testing::TestParamInfo<HostHoldCase>& info) { return std::string(info.param.name); });

// An IMU that never streams is told as well: the capture would otherwise map without it and say
// nothing.
TEST_F(DeviceSilence, AnImuThatNeverStreamsIsTold) {
    ASSERT_EQ(fake_.start({"--scene", "room", "--heartbeat-timeout", "3", "--imu-rate", "0"}), "");
    capture_->useLiveAviaSource();
    const auto silent = wait_for_logged(
        QStringLiteral("WARN   [lidar] Livox Avia IMU stream silent: no readings since sampling started"),
        60'000);
    ASSERT_TRUE(silent.has_value());
    EXPECT_FALSE(capture_->deviceStatusSummary().isEmpty());
}

// Reconnect pressed during a capture: the driver that records is streaming, so nothing is done,
// and the press says why, in the events and the log.
TEST_F(DeviceSilence, ReconnectDuringACaptureSaysWhyItCannot) {
    start_capture({"--scene", "room", "--heartbeat-timeout", "3", "--duration", "120"}, 50);
    capture_->reconnectLiveSource();
    const auto refused = wait_for_logged(
        QStringLiteral(
            "WARN   [lidar] Reconnect refused during a capture: the Livox Avia is streaming into this "
            "session. Stop the capture to reconnect with changed device settings"),
        3000);
    EXPECT_TRUE(refused.has_value());
    EXPECT_TRUE(capture_->isCapturing());
    const auto connected = logged(QStringLiteral(
        "INFO   [lidar] Live Avia device connected, broadcast code 3WEDH7600101621, address 127.0.0.2"));
    EXPECT_EQ(connected.size(), 1u) << "the device was connected once, with its code";
    stop_and_read();
}

}  // namespace
}  // namespace zavrin::desktop::test
