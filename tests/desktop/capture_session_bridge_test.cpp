#include "bridges/capture_session_bridge.hpp"
#include "../capture/capture_fakes.hpp"
#include "bridges/readiness_model.hpp"
#include "support/qt_test_environment.hpp"
#include "support/run_events_until.hpp"

#include "capture/capture_sources.hpp"
#include "deliverables/map_exports.hpp"
#include "domain/packet_encoder.hpp"
#include "mcap/io.hpp"
#include "recording/free_space.hpp"
#include "replay/session_reader.hpp"
#include "stores/capture_config_store.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class CaptureBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        folder_ = test::fresh_folder("capture-bridge");
        QSettings().setValue(QStringLiteral("capture/directory"), QString::fromStdString(folder_.string()));
    }

    CaptureSessionBridge& bridge() {
        if (!bridge_) {
            bridge_ = std::make_unique<CaptureSessionBridge>();
        }
        return *bridge_;
    }

    bool noted(const QString& text) const {
        for (const QString& line : bridge_->recentEvents()) {
            if (line.endsWith(QStringLiteral("] ") + text)) return true;
        }
        return false;
    }

    std::filesystem::path folder_;
    std::unique_ptr<CaptureSessionBridge> bridge_;
};

TEST_F(CaptureBridgeTest, StartsReadyOnTheSyntheticSourceWithADefaultRigCalibrationFile) {
    std::filesystem::remove(rig_calibration_path());
    CaptureSessionBridge& b = bridge();
    EXPECT_EQ(b.statusText(), QStringLiteral("Ready"));
    EXPECT_EQ(b.sourceLabel(), QStringLiteral("Synthetic fixture"));
    EXPECT_FALSE(b.isCapturing());
    EXPECT_TRUE(b.recorderReady());
    EXPECT_TRUE(b.sourceReady());
    EXPECT_TRUE(noted(QStringLiteral("Source: synthetic fixture selected")));
    EXPECT_TRUE(b.sessionPath().startsWith(QString::fromStdString((folder_ / "sessions").string())));
    EXPECT_TRUE(std::filesystem::exists(rig_calibration_path()));
    EXPECT_EQ(b.captureProfile(), QStringLiteral("outdoor"));
    EXPECT_EQ(b.mappingPositionText(), QStringLiteral("—"));
    EXPECT_FALSE(b.tracking());
    EXPECT_EQ(b.cameraError(),
              QStringLiteral("Intel RealSense D455 support was not compiled into this build"));
    EXPECT_FALSE(b.cameraAttached());
    EXPECT_EQ(b.deviceReturnModeOptions().size(), 4);
    EXPECT_TRUE(
        b.deviceReturnModeOptions().first().startsWith(QStringLiteral("first|Single return (first)|")));
}

struct DeviceWrite {
    const char* name;
    std::function<void(CaptureSessionBridge&)> write;
    std::function<QVariant(CaptureSessionBridge&)> read;
    QVariant expected;
    const char* key;
    QVariant stored;
};

class CaptureBridgeDeviceWrite : public CaptureBridgeTest,
                                 public ::testing::WithParamInterface<DeviceWrite> {};

TEST_P(CaptureBridgeDeviceWrite, ClampsStoresAllKeysAndSignalsOnce) {
    const DeviceWrite& c = GetParam();
    CaptureSessionBridge& b = bridge();
    QSignalSpy spy(&b, &CaptureSessionBridge::deviceSettingsChanged);
    c.write(b);
    EXPECT_EQ(c.read(b), c.expected);
    EXPECT_EQ(QSettings().value(QString::fromLatin1(c.key)), c.stored);
    EXPECT_TRUE(QSettings().contains(QStringLiteral("device/scanPattern")));
    EXPECT_EQ(spy.count(), 1);
    c.write(b);  // the held value again: nothing
    EXPECT_EQ(spy.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CaptureBridgeDeviceWrite,
    ::testing::Values(
        DeviceWrite{"DataPortAboveRange", [](auto& b) { b.setDeviceDataPort(70000); },
                    [](auto& b) { return QVariant(b.deviceDataPort()); }, 65535, "device/dataPort", 65535},
        DeviceWrite{"ImuPortBelowRange", [](auto& b) { b.setDeviceImuPort(-5); },
                    [](auto& b) { return QVariant(b.deviceImuPort()); }, 0, "device/imuPort", 0},
        DeviceWrite{"TimeoutBelowRange", [](auto& b) { b.setDeviceDiscoveryTimeoutMs(100); },
                    [](auto& b) { return QVariant(b.deviceDiscoveryTimeoutMs()); }, 500,
                    "device/discoveryTimeoutMs", 500},
        DeviceWrite{"TimeoutAboveRange", [](auto& b) { b.setDeviceDiscoveryTimeoutMs(200000); },
                    [](auto& b) { return QVariant(b.deviceDiscoveryTimeoutMs()); }, 120000,
                    "device/discoveryTimeoutMs", 120000},
        DeviceWrite{"ScanPatternId", [](auto& b) { b.setDeviceScanPattern(QStringLiteral("band")); },
                    [](auto& b) { return QVariant(b.deviceScanPatternLabel()); },
                    QStringLiteral("Repetitive (band)"), "device/scanPattern", QStringLiteral("band")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureBridgeTest, AnInvalidStoredDeviceRecordIsReplacedByTheDefaultsWhole) {
    QSettings settings;
    settings.setValue(QStringLiteral("device/dataPort"), 57001);  // the same as the IMU port
    settings.setValue(QStringLiteral("device/broadcastCode"), QStringLiteral("3WEDH7600101621"));
    EXPECT_EQ(bridge().deviceDataPort(), 57000);
    EXPECT_EQ(bridge().deviceBroadcastCode(), QString());
    EXPECT_EQ(bridge().deviceSettingsError(), QString());
    bridge().setDeviceImuPort(57000);
    EXPECT_FALSE(bridge().deviceSettingsError().isEmpty());
}

TEST_F(CaptureBridgeTest, ForestProfileAdvisesTheLidarAndNoProfileIsTakenDuringACapture) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    b.setCaptureProfile(QStringLiteral("forest"));
    EXPECT_EQ(b.deviceReturnMode(), QStringLiteral("triple"));
    EXPECT_EQ(b.deviceScanPattern(), QStringLiteral("band"));
    EXPECT_TRUE(b.recentEvents().at(1).contains(QStringLiteral("Capture profile: forest (")));
    EXPECT_TRUE(b.recentEvents().at(0).contains(
        QStringLiteral("Profile set the LiDAR to Triple return / Repetitive (band) - ")));
    EXPECT_EQ(QSettings().value(QStringLiteral("capture/profile")).toString(), QStringLiteral("forest"));

    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    QSignalSpy told(&b, &CaptureSessionBridge::deviceSettingsChanged);
    b.setCaptureProfile(QStringLiteral("indoor"));
    EXPECT_EQ(b.captureProfile(), QStringLiteral("forest"));
    EXPECT_EQ(QSettings().value(QStringLiteral("capture/profile")).toString(), QStringLiteral("forest"));
    EXPECT_EQ(b.deviceReturnMode(), QStringLiteral("triple"));
    EXPECT_EQ(told.count(), 1);
    EXPECT_TRUE(noted(QStringLiteral("The capture profile cannot change while a capture is running.")));
    b.stopCapture();
    EXPECT_FALSE(noted(QStringLiteral("Capture profile: indoor (") +
                       b.profileSummary(QStringLiteral("indoor")) + ")"));
    EXPECT_EQ(b.captureProfile(), QStringLiteral("forest"));
    EXPECT_EQ(b.profileSummary(QStringLiteral("Forest")), b.profileSummary(QString()));
    EXPECT_EQ(b.profileSummary(QString()), b.profileSummary(QStringLiteral("outdoor")));
}

// The operator events, oldest first, without their times.
std::vector<QString> events_in_order(const CaptureSessionBridge& b) {
    std::vector<QString> events;
    for (const QString& line : b.recentEvents())
        events.insert(events.begin(), line.section(QStringLiteral("] "), 1));
    return events;
}

bool starts_any(const std::vector<QString>& events, const QString& start) {
    return std::any_of(events.begin(), events.end(), [&](const QString& e) { return e.startsWith(start); });
}

// A mapper slower than what feeds it: held between batches while the synthetic rig records, its
// queue small enough to fill within seconds. The mapping says that its live map falls behind and
// how far, the log tells when that begins, when packets are left out and when the map has caught
// up, and the tracking that recovers past the packets left out tells its loss first.
TEST_F(CaptureBridgeTest, AMapperThatCannotKeepUpSaysSoUntilItHasCaughtUp) {
    using test_support::run_events_until;
    CaptureSessionBridge& b = bridge();
    MappingWorker& worker = b.mappingWorkerForTest();
    worker.setQueueLimitForTest(1'500);
    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    ASSERT_TRUE(run_events_until([&] { return b.mappingScansOk() >= 30; })) << "the rig was never mapped";
    // Paused, the mapper maps whatever its start or a busy machine left waiting: it is not behind
    // and says nothing of it before it is held, however fast the machine maps against the rig's
    // real time.
    b.pauseCapture();
    ASSERT_TRUE(b.isPaused());
    ASSERT_TRUE(run_events_until([&] { return !b.mappingBehind(); })) << b.mappingLagSeconds();
    EXPECT_EQ(b.mappingBehindReason(), QString());

    worker.holdMappingForTest(true);
    b.resumeCapture();
    ASSERT_FALSE(b.isPaused());
    ASSERT_TRUE(run_events_until([&] { return b.mappingBehind(); })) << b.mappingLagSeconds();
    EXPECT_GE(b.mappingLagSeconds(), capture::kMappingBehindSeconds);
    EXPECT_TRUE(b.mappingBehindReason().startsWith(QStringLiteral("The live map is ")))
        << b.mappingBehindReason().toStdString();
    EXPECT_TRUE(starts_any(events_in_order(b), QStringLiteral("Mapping falls behind: the live map is ")));
    // Full: the mapper leaves packets out, which its note and the log say.
    ASSERT_TRUE(run_events_until([&] { return b.mappingDroppedCount() >= 600; }));
    ASSERT_TRUE(run_events_until(
        [&] { return b.mappingBehindReason().contains(QStringLiteral(" out to hold the delay")); }, 5'000))
        << b.mappingBehindReason().toStdString();
    EXPECT_TRUE(starts_any(events_in_order(b), QStringLiteral("Mapping cannot keep up: ")));
    EXPECT_TRUE(b.mappingBehind());

    // Paused, nothing more comes: the mapper maps what waits, however fast it is, and catches up.
    b.pauseCapture();
    ASSERT_TRUE(b.isPaused());
    worker.holdMappingForTest(false);
    ASSERT_TRUE(run_events_until([&] { return !b.mappingBehind(); })) << b.mappingLagSeconds();
    EXPECT_EQ(b.mappingBehindReason(), QString());
    const std::vector<QString> events = events_in_order(b);
    EXPECT_TRUE(starts_any(
        events, QStringLiteral("Mapping caught up: the live map follows the sensor again after falling ")));
    // Two seconds and more of points left out: the tracking is lost there, and each recovery or
    // new segment is told after a loss.
    std::size_t losses = 0;
    std::size_t recoveries = 0;
    for (const QString& event : events) {
        if (event.startsWith(QStringLiteral("Tracking lost"))) ++losses;
        if (event.startsWith(QStringLiteral("Tracking recovered")) ||
            event.startsWith(QStringLiteral("Mapping resumed as map segment"))) {
            ++recoveries;
            EXPECT_GE(losses, recoveries) << event.toStdString();
        }
    }
    EXPECT_GE(recoveries, 1u) << "the packets left out did not interrupt the tracking";
    b.stopCapture();
}

TEST_F(CaptureBridgeTest, FixedFrameIsClampedAndEventListsKeepTheNewestTwoHundred) {
    CaptureSessionBridge& b = bridge();
    QSignalSpy spy(&b, &CaptureSessionBridge::captureStateChanged);
    b.setFixedFrame(5);
    EXPECT_EQ(b.fixedFrame(), 1);
    b.setFixedFrame(-3);
    EXPECT_EQ(b.fixedFrame(), 0);
    b.setFixedFrame(0);
    EXPECT_EQ(spy.count(), 2);

    const int before = b.eventCounts().value(QStringLiteral("INFO")).toInt();
    for (int i = 0; i < 201; ++i) b.noteEvent(QStringLiteral("note %1").arg(i));
    EXPECT_EQ(b.recentEvents().size(), 200);
    EXPECT_EQ(b.eventLog().size(), 200);
    EXPECT_TRUE(b.recentEvents().first().endsWith(QStringLiteral("] note 200")));
    EXPECT_EQ(b.eventLog().first().toMap().value(QStringLiteral("text")).toString(),
              QStringLiteral("note 200"));
    EXPECT_EQ(b.eventCounts().value(QStringLiteral("INFO")).toInt(), before + 201);
}

// A warning marked on the timeline counts as a warning in the event log, whatever its words.
TEST_F(CaptureBridgeTest, MarkedWarningsAreLoggedAsWarnings) {
    CaptureSessionBridge& b = bridge();
    const struct {
        const char* kind;
        const char* text;
        const char* level;
    } cases[] = {
        {"warn", "Scan quality: unreliable -- Go back over the last few metres", "WARN"},
        {"warn", "Geometry weakly constrained — the map will drift along the unconstrained direction",
         "WARN"},
        {"track", "Scan quality: good", "INFO"},
    };
    for (const auto& c : cases) {
        const int before = b.eventCounts().value(QLatin1String(c.level)).toInt();
        b.markTimeline(QLatin1String(c.kind), QString::fromUtf8(c.text));
        const QVariantMap newest = b.eventLog().first().toMap();
        EXPECT_EQ(newest.value(QStringLiteral("text")).toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(newest.value(QStringLiteral("level")).toString(), QLatin1String(c.level)) << c.text;
        EXPECT_EQ(b.eventCounts().value(QLatin1String(c.level)).toInt(), before + 1) << c.text;
    }
}

struct StopLossCase {
    const char* name;
    std::uint64_t ring_dropped;      // by the driver's ring while recording
    std::uint64_t recorder_dropped;  // by the recorder
    QString lacks;                   // what the Stop sentence says the file lacks
    QString state;                   // what the state says of it, in short
};

class CaptureBridgeStopLoss : public CaptureBridgeTest, public ::testing::WithParamInterface<StopLossCase> {};

// Datagrams the device sent that the file lacks are told at Stop, by cause, in the Stop sentence,
// which the event log (and with it the log file) holds as a warning, and the capture's state
// says it is complete with losses, not plainly complete.
TEST_P(CaptureBridgeStopLoss, IsToldInTheStopSentenceAsAWarningAndInTheState) {
    const StopLossCase& c = GetParam();
    auto factory = std::make_unique<capture::testing::FakeFactory>();
    capture::testing::FakeFactory& fakes = *factory;
    bridge_ = std::make_unique<CaptureSessionBridge>(nullptr, std::move(factory));
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    b.pump();
    std::ofstream(b.sessionPath().toStdString()) << "x";  // the fake recorder writes no file
    fakes.newest_source->ring_drops = c.ring_dropped;
    fakes.newest_recorder->dropped_count = c.recorder_dropped;
    b.pump();
    b.stopCapture();
    ASSERT_TRUE(b.captureComplete());
    const QString told =
        QStringLiteral("Capture stopped, session finalized: ") + b.sessionPath() +
        (c.lacks.isEmpty() ? QString() : QStringLiteral(". The session file lacks ") + c.lacks);
    const QVariantList log = b.eventLog();
    const auto entry = std::find_if(log.begin(), log.end(), [&](const QVariant& record) {
        return record.toMap().value(QStringLiteral("text")).toString() == told;
    });
    ASSERT_NE(entry, log.end()) << "the Stop does not tell what the file lacks: " << told.toStdString();
    EXPECT_EQ(entry->toMap().value(QStringLiteral("level")).toString(),
              c.lacks.isEmpty() ? QStringLiteral("INFO") : QStringLiteral("WARN"));
    EXPECT_EQ(b.statusText(), c.lacks.isEmpty() ? QStringLiteral("Capture complete")
                                                : QStringLiteral("Capture complete with losses: ") + c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CaptureBridgeStopLoss,
    ::testing::Values(
        StopLossCase{"NothingLost", 0, 0, {}, {}},
        StopLossCase{"TheRecorderDropped", 0, 9123,
                     QStringLiteral(
                         "9123 datagrams the device sent (0.0 s): never arrived 0 (0.0 s), dropped by the "
                         "driver's ring before the recorder 0 (0.0 s), dropped by the recorder 9123 (0.0 s)"),
                     QStringLiteral("9123 datagrams (0.0 s) not in the file: dropped by the recorder 9123")},
        StopLossCase{
            "TheRingDropped", 57312, 0,
            QStringLiteral(
                "57312 datagrams the device sent (0.0 s): never arrived 0 (0.0 s), dropped by the "
                "driver's ring before the recorder 57312 (0.0 s), dropped by the recorder 0 (0.0 s)"),
            QStringLiteral("57312 datagrams (0.0 s) not in the file: dropped before the recorder 57312")},
        StopLossCase{
            "BothEachCountedOnce", 57312, 64638,
            QStringLiteral("121950 datagrams the device sent (0.0 s): never arrived 0 (0.0 s), dropped by "
                           "the driver's ring before the recorder 57312 (0.0 s), dropped by the recorder "
                           "64638 (0.0 s)"),
            QStringLiteral("121950 datagrams (0.0 s) not in the file: dropped before the recorder 57312, "
                           "dropped by the recorder 64638")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureBridgeTest, TelemetryAfterAResetHasNoRatesAndSixEmptyLanes) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    b.resetTelemetry();
    b.sampleTelemetry();
    const QVariantMap t = b.telemetry();
    EXPECT_EQ(t.value(QStringLiteral("seconds")).toLongLong(), 0);
    EXPECT_FALSE(t.value(QStringLiteral("pointRate")).isValid());
    EXPECT_FALSE(t.value(QStringLiteral("writeRate")).isValid());
    EXPECT_FALSE(t.contains(QStringLiteral("lanes")));
    const QVariantList lanes = b.telemetryLanes();
    ASSERT_EQ(lanes.size(), 6);
    EXPECT_EQ(lanes[0].toMap().value(QStringLiteral("key")).toString(), QStringLiteral("points"));
    EXPECT_EQ(lanes[5].toMap().value(QStringLiteral("key")).toString(), QStringLiteral("diagnostics"));
    EXPECT_TRUE(lanes[0].toMap().value(QStringLiteral("segments")).toList().isEmpty());
    EXPECT_TRUE(
        t.value(QStringLiteral("sparks")).toMap().value(QStringLiteral("pointRate")).toList().isEmpty());
}

// The lanes are announced apart from the rest of the telemetry, and only when they differ: a
// second sample with the same runs costs the timeline nothing.
TEST_F(CaptureBridgeTest, TelemetryLanesAreAnnouncedOnlyWhenTheyChange) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    b.resetTelemetry();
    QSignalSpy lanes(&b, &CaptureSessionBridge::telemetryLanesChanged);
    QSignalSpy telemetry(&b, &CaptureSessionBridge::telemetryChanged);
    QVariantList last = b.telemetryLanes();
    int differed = 0;
    constexpr int kSamples = 6;
    for (int i = 0; i < kSamples; ++i) {
        b.sampleTelemetryForTest();
        if (b.telemetryLanes() != last) {
            ++differed;
            last = b.telemetryLanes();
        }
        EXPECT_EQ(lanes.count(), differed) << "after sample " << i;
    }
    // No capture runs and nothing streams: the first sample is the reference, the second records
    // the silence, and the later ones would only repeat it, so they change nothing.
    EXPECT_EQ(telemetry.count(), 2);
    EXPECT_LT(lanes.count(), kSamples) << "unchanged lanes announced again";
    b.resetTelemetry();
    EXPECT_EQ(lanes.count(), differed + 1);
    EXPECT_TRUE(b.telemetryLanes().isEmpty());
}

// The Avia's single-return stream, 96 points every 0.4 ms, and its IMU at 200 Hz.
constexpr std::uint64_t kDatagramStepNs = 400'000;
constexpr std::uint64_t kImuStepNs = 5'000'000;
constexpr double kDevicePointRate = 240'000.0;
constexpr double kDeviceImuRate = 200.0;

// What the device sent between two telemetry samples: its datagrams stamped from `from_s` up to,
// not including, `to_s` of its own time; with `lose_every` n, every n-th point datagram never
// arrives. All of it waits for the pump at once, however long the device took to send it: the pump
// takes it in one tick `pumped_at_s` seconds into the host's run, and that tick takes the sample.
struct DeviceStretch {
    double from_s;
    double to_s;
    double pumped_at_s;
    std::uint64_t lose_every = 0;
};

void queue_stretch(capture::testing::FakeSource& device, const DeviceStretch& stretch) {
    const auto from = static_cast<std::uint64_t>(stretch.from_s * 1e9);
    const auto to = static_cast<std::uint64_t>(stretch.to_s * 1e9);
    const std::vector<domain::RawPoint> points(96, domain::RawPoint{4000, 1000, 500, 40, 0});
    std::uint64_t next_imu = (from + kImuStepNs - 1) / kImuStepNs * kImuStepNs;
    std::uint64_t index = 0;
    for (std::uint64_t stamp = from; stamp < to; stamp += kDatagramStepNs, ++index) {
        for (; next_imu <= stamp; next_imu += kImuStepNs) {
            device.waiting.push_back({domain::encode_imu_packet(0, 0, 0, 0, 0, 1, next_imu), next_imu});
        }
        if (stretch.lose_every != 0 && index % stretch.lose_every == stretch.lose_every - 1) continue;
        device.waiting.push_back({domain::encode_point_packet(points, stamp), stamp});
    }
}

// Two seconds of stream, a silent minute with the bridge's tick coming round every second of it,
// and the stream again.
std::vector<DeviceStretch> stream_silent_minute_stream() {
    std::vector<DeviceStretch> stretches{{0.0, 1.0, 1.0}, {1.0, 2.0, 2.0}};
    for (int second = 3; second <= 62; ++second) {
        stretches.push_back({2.0, 2.0, static_cast<double>(second)});
    }
    stretches.push_back({62.0, 63.0, 63.0});
    return stretches;
}

struct RateCase {
    const char* name;
    // One telemetry sample after each stretch, the first only the reference.
    std::vector<DeviceStretch> stretches;
    double point_rate;
    double imu_rate;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureBridgeRates : public CaptureBridgeTest, public ::testing::WithParamInterface<RateCase> {};

// The rates shown are what the device sent, by its own stamps: samples taken late, datagrams that
// reach the pump bunched behind a busy window, datagrams lost on the way and the first sample
// after a long silence all read the stream's rate, never more and never a fraction of it. The
// host's seconds pass as each case lays them out, on a clock the test moves, so a sample is late
// or follows a silence on the host as its name says.
TEST_P(CaptureBridgeRates, FollowTheDevicesOwnClock) {
    const RateCase& c = GetParam();
    // A LiDAR driver that streams what the test queues, as a live one's ring would hold it.
    auto factory = std::make_unique<capture::testing::FakeFactory>();
    capture::testing::FakeFactory& fakes = *factory;
    fakes.live_connected = true;
    fakes.new_live_phase = capture::kPhaseSampling;
    // Far from 0, which no monotonic clock reads.
    constexpr std::int64_t kHostStartNs = 1'000'000'000'000;
    auto host_ns = std::make_shared<std::int64_t>(kHostStartNs);
    bridge_ =
        std::make_unique<CaptureSessionBridge>(nullptr, std::move(factory), [host_ns] { return *host_ns; });
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    b.useLiveAviaSource();
    ASSERT_TRUE(b.usingLiveSource());
    capture::testing::FakeSource* device = fakes.newest_source;
    b.resetTelemetry();
    for (const DeviceStretch& stretch : c.stretches) {
        *host_ns = kHostStartNs + static_cast<std::int64_t>(stretch.pumped_at_s * 1e9);
        queue_stretch(*device, stretch);
        // One tick takes all that waited, and then the second's sample.
        b.pump();
        ASSERT_TRUE(device->waiting.empty()) << "at " << stretch.pumped_at_s << " s";
    }
    const QVariantMap t = b.telemetry();
    ASSERT_TRUE(t.value(QStringLiteral("pointRate")).isValid());
    EXPECT_NEAR(t.value(QStringLiteral("pointRate")).toDouble(), c.point_rate, c.point_rate * 0.005);
    EXPECT_NEAR(t.value(QStringLiteral("imuRate")).toDouble(), c.imu_rate, c.imu_rate * 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, CaptureBridgeRates,
    ::testing::Values(
        RateCase{
            "OnTime", {{0.0, 1.0, 1.0}, {1.0, 2.0, 2.0}, {2.0, 3.0, 3.0}}, kDevicePointRate, kDeviceImuRate},
        // The host's tick comes round 2.5 s after the one before, longer than a stream may stay
        // quiet before it reads as stopped.
        RateCase{"SampleTakenLate", {{0.0, 1.0, 1.0}, {1.0, 3.5, 3.5}}, kDevicePointRate, kDeviceImuRate},
        RateCase{"ThreeSecondsBunchedIntoOneSample",
                 {{0.0, 0.2, 1.0}, {0.2, 3.2, 2.0}},
                 kDevicePointRate,
                 kDeviceImuRate},
        RateCase{"ASecondAfterABunch", {{0.0, 3.0, 1.0}, {3.0, 4.0, 2.0}}, kDevicePointRate, kDeviceImuRate},
        RateCase{"DatagramsLostOnTheWay",
                 {{0.0, 1.0, 1.0, 10}, {1.0, 2.0, 2.0, 10}},
                 kDevicePointRate * 0.9,
                 kDeviceImuRate},
        RateCase{"FirstSampleAfterASilentMinute", stream_silent_minute_stream(), kDevicePointRate,
                 kDeviceImuRate},
        // The stream stops: the sample a second on reads the quarter second of it behind the
        // reading, the one after reads no rate, long before the driver would tell it silent.
        RateCase{"ASecondIntoASilence",
                 {{0.0, 1.0, 1.0}, {1.0, 2.0, 2.0}, {2.0, 2.0, 3.0}},
                 kDevicePointRate * 0.25,
                 kDeviceImuRate * 0.25},
        RateCase{"TwoSecondsIntoASilence",
                 {{0.0, 1.0, 1.0}, {1.0, 2.0, 2.0}, {2.0, 2.0, 3.0}, {2.0, 2.0, 4.0}},
                 0.0,
                 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every read-out of the bridge and every notification around one step of a capture.
class ReadoutWatch {
public:
    explicit ReadoutWatch(CaptureSessionBridge& bridge) : bridge_(bridge) {
        const QMetaObject& meta = CaptureSessionBridge::staticMetaObject;
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            const QMetaProperty property = meta.property(index);
            if (!property.hasNotifySignal()) continue;
            properties_.push_back(property);
            const int notice = property.notifySignalIndex();
            if (!spies_.contains(notice)) {
                spies_.emplace(notice, std::make_unique<QSignalSpy>(&bridge, property.notifySignal()));
            }
        }
        before_ = values();
    }

    // The properties whose value changed though their notification never came.
    QStringList unannounced() const {
        QStringList names;
        const std::vector<QVariant> after = values();
        for (std::size_t i = 0; i < properties_.size(); ++i) {
            if (after[i] != before_[i] && !announced(properties_[i])) names << properties_[i].name();
        }
        return names;
    }

    // The notifications that came though no property they announce changed.
    QStringList idle() const {
        QStringList names;
        const std::vector<QVariant> after = values();
        for (const auto& [notice, spy] : spies_) {
            bool moved = false;
            for (std::size_t i = 0; i < properties_.size(); ++i) {
                moved = moved || (properties_[i].notifySignalIndex() == notice && after[i] != before_[i]);
            }
            if (!spy->isEmpty() && !moved)
                names << CaptureSessionBridge::staticMetaObject.method(notice).name();
        }
        return names;
    }

    // Of `names`, the properties whose notification came.
    QStringList announcedOf(const QStringList& names) const {
        QStringList told;
        for (const QMetaProperty& property : properties_) {
            if (names.contains(QLatin1String(property.name())) && announced(property))
                told << property.name();
        }
        return told;
    }

private:
    bool announced(const QMetaProperty& property) const {
        return !spies_.at(property.notifySignalIndex())->isEmpty();
    }
    std::vector<QVariant> values() const {
        std::vector<QVariant> read;
        for (const QMetaProperty& property : properties_) read.push_back(property.read(&bridge_));
        return read;
    }

    CaptureSessionBridge& bridge_;
    std::vector<QMetaProperty> properties_;
    std::map<int, std::unique_ptr<QSignalSpy>> spies_;
    std::vector<QVariant> before_;
};

// A capture tick moves the counters, the storage estimate and the map, and leaves the rest as it
// was: its bindings must not run again for values that did not change, and no value may change
// unannounced. The telemetry is sampled and announced once a second whatever it holds.
TEST_F(CaptureBridgeTest, AReadOutIsAnnouncedWhenItChangesAndOnlyThen) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    const auto ticks = [&b](int count) {
        for (int i = 0; i < count; ++i) {
            b.pump();
            b.pollMappingStatus();
        }
    };
    // Steady capture ticks leave these alone, and so does anything that changes nothing.
    const QStringList steady = {QStringLiteral("statusText"),       QStringLiteral("isCapturing"),
                                QStringLiteral("sourceLabel"),      QStringLiteral("sessionPath"),
                                QStringLiteral("sourceReady"),      QStringLiteral("recorderReady"),
                                QStringLiteral("gnssStatusText"),   QStringLiteral("gnssSatellites"),
                                QStringLiteral("cameraStatusText"), QStringLiteral("cameraFramesRecorded"),
                                QStringLiteral("calibrationError"), QStringLiteral("photometricStatusText"),
                                QStringLiteral("sequoiaMountText"), QStringLiteral("fixedFrame")};
    struct Step {
        const char* name;
        std::function<void()> run;
        QStringList quiet;
    };
    const std::vector<Step> steps = {
        {"ticks before a capture", [&] { ticks(4); }, steady},
        {"the fixed frame it has", [&] { b.setFixedFrame(b.fixedFrame()); }, steady},
        {"start", [&] { b.startCapture(); }, {}},
        {"steady capture ticks",
         [&] {
             const qlonglong points = b.pointsRecorded();
             for (int i = 0; i < 400 && b.pointsRecorded() == points; ++i) {
                 spin(15);
                 ticks(1);
             }
             ASSERT_GT(b.pointsRecorded(), points) << "the capture ran";
             ticks(3);
             // The counters are read four times a second; the tick after a quarter of a second
             // tells what moved since.
             spin(260);
             ticks(1);
         },
         steady},
        {"pause", [&] { b.pauseCapture(); }, {}},
        {"resume", [&] { b.resumeCapture(); }, {}},
        {"stop", [&] { b.stopCapture(); }, {}},
        {"ticks after a capture", [&] { ticks(4); }, steady},
    };
    for (const Step& step : steps) {
        ReadoutWatch watch(b);
        step.run();
        // The room left on the disk, which other programs fill too, and the export name, which
        // carries the time of day, are read when the bridge announces, at most once a second.
        QStringList unannounced = watch.unannounced();
        unannounced.removeAll(QStringLiteral("captureStorageText"));
        unannounced.removeAll(QStringLiteral("captureStorageSufficient"));
        unannounced.removeAll(QStringLiteral("suggestedExportBaseName"));
        EXPECT_EQ(unannounced, QStringList()) << step.name;
        QStringList idle = watch.idle();
        idle.removeAll(QStringLiteral("telemetryChanged"));
        idle.removeAll(QStringLiteral("storageChanged"));
        EXPECT_EQ(idle, QStringList()) << step.name;
        EXPECT_EQ(watch.announcedOf(step.quiet), QStringList()) << step.name;
    }
}

// The counters move on every tick of a capture, and every announcement that changes a text on
// screen is a frame of the whole window: they are told four times a second, not on every tick.
TEST_F(CaptureBridgeTest, TheCountersOfASteadyCaptureAreToldFourTimesASecond) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    QSignalSpy counters(&b, &CaptureSessionBridge::countersChanged);
    const qlonglong packets = b.packetsRecorded();
    QElapsedTimer second;
    second.start();
    while (!second.hasExpired(1000)) {
        spin(15);
        b.pump();
        b.pollMappingStatus();
    }
    EXPECT_GT(b.packetsRecorded(), packets) << "the capture ran";
    EXPECT_GE(counters.count(), 1);
    EXPECT_LE(counters.count(), 5);
    b.stopCapture();
}

TEST_F(CaptureBridgeTest, StopRefusedWhileReadyAndStopBeforeDataSavesNothing) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    QSignalSpy started(&b, &CaptureSessionBridge::recordingStarted);
    QSignalSpy stopped(&b, &CaptureSessionBridge::recordingStopped);
    b.stopCapture();
    EXPECT_EQ(stopped.count(), 0);
    EXPECT_TRUE(noted(QStringLiteral("Stop Capture refused: nothing is being captured")));

    b.startCapture();
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started[0][0].toString(), b.sessionPath());
    b.stopCapture();
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_FALSE(stopped[0][1].toBool());
    EXPECT_FALSE(std::filesystem::exists(b.sessionPath().toStdString()));
    // No file was kept: nothing, the title and the status bar least of all, says it is complete.
    EXPECT_FALSE(b.captureComplete());
    EXPECT_EQ(b.statusText(), QStringLiteral("Nothing recorded"));
}

// A volume that fills ends the capture as a stop would, with its file finished: the state and the
// status bar say the disk was full and the recording is safe, never that the capture failed.
TEST_F(CaptureBridgeTest, AFullVolumeReadsAsAStopWithASafeRecording) {
    // Room for the first chunk the recorder writes, then the volume is down to half its reserve.
    // The recorder's writer thread asks, so the count is an atomic.
    // The storage read-outs ask too, about the capture folder; only the recorder's questions
    // about its file count.
    auto asked = std::make_shared<std::atomic<int>>(0);
    recording::McapSinkHooks hooks;
    hooks.free_space = [asked](const std::filesystem::path& path) -> std::optional<std::uint64_t> {
        if (path.extension() != ".mcap") return 1ull << 40;
        return asked->fetch_add(1) < 1 ? std::optional<std::uint64_t>(1ull << 40)
                                       : std::optional<std::uint64_t>(capture::kRecorderReserveBytes / 2);
    };
    bridge_ = std::make_unique<CaptureSessionBridge>(
        nullptr, std::make_unique<capture::StandardSourceFactory>(std::function<bool()>{}, hooks));
    CaptureSessionBridge& b = bridge();
    QSignalSpy stopped(&b, &CaptureSessionBridge::recordingStopped);
    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    for (int i = 0; i < 1200 && b.isCapturing(); ++i) spin(50);  // a minute at most
    ASSERT_FALSE(b.isCapturing()) << "the volume never filled";
    const QString path = b.sessionPath();
    EXPECT_EQ(b.statusText(), QStringLiteral("Capture stopped: disk full, recording safe"));
    EXPECT_TRUE(b.captureComplete());
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped[0][0].toString(), path);
    EXPECT_TRUE(stopped[0][1].toBool());
    const QString newest = b.recentEvents().value(0);
    EXPECT_TRUE(newest.startsWith(QStringLiteral("[")) &&
                newest.contains(QStringLiteral("] Capture stopped: this volume is out of room, writing ")))
        << newest.toStdString();
    EXPECT_TRUE(newest.endsWith(
        QStringLiteral(". The scan captured before the drive filled was finalized and is safe to replay: ") +
        path))
        << newest.toStdString();
    EXPECT_FALSE(noted(QStringLiteral("Capture stopped, finalize FAILED")));
    const replay::SessionContents contents = replay::read_session(path.toStdString());
    EXPECT_EQ(contents.error, "");
    EXPECT_GT(contents.packets.size(), 0u);
    // What the recorder had accepted when the volume filled and could not write is not recorded.
    EXPECT_EQ(static_cast<std::size_t>(b.packetsRecorded()), contents.packets.size());
    EXPECT_GT(b.packetsDropped(), 0);
    // The next capture is set up afresh and forgets why the last one ended.
    b.useSyntheticSource();
    EXPECT_EQ(b.statusText(), QStringLiteral("Ready"));
}

TEST_F(CaptureBridgeTest, StopWithTightCouplingOnStillFinishesAndAnnouncesTheRecording) {
    CaptureSessionBridge& b = bridge();
    EXPECT_EQ(b.gnssTightStatusText(), "Tight solve off; receiver fixes are used for loose georeferencing.");
    b.setGnssTightCoupling(true);
    QSignalSpy stopped(&b, &CaptureSessionBridge::recordingStopped);
    b.startCapture();
    spin(500);
    b.stopCapture();
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_TRUE(stopped[0][1].toBool());
    EXPECT_TRUE(noted(QStringLiteral("Capture stopped, session finalized: ") + b.sessionPath()));
    EXPECT_TRUE(b.captureComplete());
    // The synthetic rig has no receiver: nothing reached the coupler.
    EXPECT_EQ(b.gnssTightStatusText(), "Tight solve waiting for recorded raw UBX observables.");
}

TEST_F(CaptureBridgeTest, AnExportDuringACaptureLosesNoPacket) {
    CaptureSessionBridge& b = bridge();
    b.startCapture();
    spin(3000);  // the real 15 ms pump and 100 ms poll, until there is a map
    ASSERT_GT(b.mappingPointCount(), 0) << b.mappingStatusText().toStdString();
    const QString map = b.exportMap(QString());
    EXPECT_EQ(map, b.sessionPath() + QStringLiteral(".map.ply"));
    EXPECT_TRUE(std::filesystem::exists(map.toStdString()));
    // The session's quality report lands beside the map, with the sections of this session.
    const std::filesystem::path report = (b.sessionPath() + QStringLiteral(".map.qa.html")).toStdString();
    EXPECT_TRUE(
        noted(QStringLiteral("Wrote the session QA report to ") + QString::fromStdString(report.string())));
    std::ifstream in(report);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* section : {"<h2>Trajectory</h2>", "<h2>Loop closure</h2>",
                                "<h2>Degenerate geometry</h2>", "<h2>Ground-truth-free map quality</h2>"}) {
        EXPECT_NE(html.find(section), std::string::npos) << section;
    }
    EXPECT_EQ(b.exportQaReport(QStringLiteral("/nonexistent-folder/qa.html")), QString());
    EXPECT_TRUE(noted(QStringLiteral("QA report failed: could not write /nonexistent-folder/qa.html")));
    const QString trajectory = b.exportTrajectory(QString());
    ASSERT_EQ(trajectory, b.sessionPath() + QStringLiteral(".trajectory.tum"));
    std::ifstream tum(trajectory.toStdString());
    std::string first_line;
    std::getline(tum, first_line);
    EXPECT_EQ(first_line.rfind("# ", 0), 0u) << first_line;
    spin(300);
    b.stopCapture();
    EXPECT_EQ(b.packetsDropped(), 0);
    const auto contents = replay::read_session(b.sessionPath().toStdString());
    ASSERT_EQ(contents.error, "");
    EXPECT_EQ(static_cast<qint64>(contents.packets.size()), b.packetsRecorded());
    EXPECT_EQ(b.packetsRecorded() % 16, 0);
}

// Holds the mapping thread inside its lock, as a scan that takes seconds does when the mapping
// has fallen behind the sensor's full rate.
class MappingThreadHold {
public:
    std::uint64_t clock() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_) {
            inside_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void hold() {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    bool inside() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return inside_;
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        released_ = true;
        changed_.notify_all();
    }
    // Releases the hold after `limit`, or returns at once when it was released before.
    void release_after(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return released_; });
        held_ = false;
        released_ = true;
        changed_.notify_all();
    }
    bool released() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool inside_ = false;
    bool released_ = false;
};

TEST_F(CaptureBridgeTest, StopFinishesTheFileWithoutWaitingForTheMappingThread) {
    CaptureSessionBridge& b = bridge();
    auto hold = std::make_shared<MappingThreadHold>();
    b.mappingWorkerForTest().setFidelityClockForTest([hold] { return hold->clock(); });
    QSignalSpy stopped(&b, &CaptureSessionBridge::recordingStopped);
    b.startCapture();
    spin(800);
    hold->hold();
    // The pump goes on feeding the mapping thread meanwhile, so it comes round to the hold.
    QElapsedTimer waited;
    waited.start();
    while (!hold->inside() && waited.elapsed() < 30000) spin(20);
    ASSERT_TRUE(hold->inside());
    // Should the stop wait for the mapping thread, the hold ends after a while all the same.
    std::thread releaser([hold] { hold->release_after(std::chrono::seconds(5)); });
    b.stopCapture();
    const bool returned_while_held = !hold->released();
    hold->release();
    releaser.join();
    EXPECT_TRUE(returned_while_held) << "the stop waited for the mapping thread";
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_TRUE(stopped[0][1].toBool());
    EXPECT_TRUE(b.captureComplete());
    const auto contents = replay::read_session(b.sessionPath().toStdString());
    EXPECT_EQ(contents.error, "");
    EXPECT_EQ(static_cast<qint64>(contents.packets.size()), b.packetsRecorded());
    // The georeference update that followed on the pool ends before the bridge does.
    bridge_.reset();
}

// A session file whose final sync waits until the test lets it go, as the sync of a long
// capture's unwritten bytes does for seconds.
class HeldSync {
public:
    // Returns whether the sync was let go, false when it gave up waiting after `limit`.
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        return changed_.wait_for(lock, limit, [this] { return released_; });
    }
    bool waiting() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
};

class HeldSyncOutput : public mcap::Output {
public:
    HeldSyncOutput(std::unique_ptr<mcap::Output> file, std::shared_ptr<HeldSync> sync,
                   std::shared_ptr<std::atomic<bool>> let_go)
        : file_(std::move(file)), sync_(std::move(sync)), let_go_(std::move(let_go)) {}
    mcap::Status write(const std::uint8_t* data, std::size_t size) override {
        return file_->write(data, size);
    }
    mcap::Status close() override {
        let_go_->store(sync_->wait(std::chrono::seconds(10)));
        return file_->close();
    }

private:
    std::unique_ptr<mcap::Output> file_;
    std::shared_ptr<HeldSync> sync_;
    std::shared_ptr<std::atomic<bool>> let_go_;
};

// The window goes on while the recorder syncs the file at a stop: its timers still run, a start
// they ask for is refused, and the stop ends with the whole file once the sync is done.
TEST_F(CaptureBridgeTest, TheWindowGoesOnWhileTheStopSyncsTheFile) {
    auto sync = std::make_shared<HeldSync>();
    auto let_go = std::make_shared<std::atomic<bool>>(false);
    recording::McapSinkHooks hooks;
    hooks.create_output = [sync, let_go](const std::filesystem::path& path,
                                         mcap::Status& status) -> std::unique_ptr<mcap::Output> {
        auto file = mcap::FileOutput::create(path, mcap::CreateMode::Exclusive, true, status);
        if (!file) return nullptr;
        return std::make_unique<HeldSyncOutput>(std::move(file), sync, let_go);
    };
    bridge_ = std::make_unique<CaptureSessionBridge>(
        nullptr, std::make_unique<capture::StandardSourceFactory>(std::function<bool()>{}, hooks));
    CaptureSessionBridge& b = bridge();
    QSignalSpy started(&b, &CaptureSessionBridge::recordingStarted);
    QSignalSpy stopped(&b, &CaptureSessionBridge::recordingStopped);
    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    spin(500);
    const QString path = b.sessionPath();
    // Only the window's own thread can let the sync go: a stop that holds that thread meets a
    // sync that gives up after ten seconds.
    QTimer tick;
    bool asked_to_start = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!sync->waiting()) return;
        if (!asked_to_start) {
            asked_to_start = true;
            b.startCapture();
        }
        sync->release();
    });
    tick.start(10);
    b.stopCapture();
    tick.stop();
    EXPECT_TRUE(let_go->load()) << "the stop held the window until the sync gave up";
    EXPECT_TRUE(asked_to_start);
    EXPECT_TRUE(noted(QStringLiteral("Start Capture refused: invalid state")));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(b.sessionPath(), path);
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_TRUE(stopped[0][1].toBool());
    EXPECT_TRUE(b.captureComplete());
    EXPECT_TRUE(noted(QStringLiteral("Capture stopped, session finalized: ") + path));
    const auto contents = replay::read_session(path.toStdString());
    EXPECT_EQ(contents.error, "");
    EXPECT_GT(contents.packets.size(), 0u);
    EXPECT_EQ(static_cast<qint64>(contents.packets.size()), b.packetsRecorded());
    bridge_.reset();
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t pose_lines(const std::string& tum) {
    std::size_t poses = 0;
    std::istringstream lines(tum);
    for (std::string line; std::getline(lines, line);) poses += !line.empty() && line[0] != '#';
    return poses;
}

// The live screen writes the trajectory the replay of the same session writes: the keyframe
// poses, not one pose per scan.
TEST_F(CaptureBridgeTest, TheLiveTrajectoryExportWritesTheKeyframeTrajectoryTheReplayWrites) {
    CaptureSessionBridge& b = bridge();
    b.startCapture();
    spin(3000);  // the real pump and poll, until there is a map
    // A slower machine (or one under a checker) maps fewer scans a second: capture on until the
    // map has passed its first keyframe.
    MappingWorker& worker = b.mappingWorkerForTest();
    for (int waited = 0; waited < 60000 && worker.keyframeTrajectory().size() < 2; waited += 200) spin(200);
    b.stopCapture();
    b.stopTimersForTest();
    // Mapping works through what it still holds; then the trajectory stays as it is.
    std::size_t keyframes = 0;
    for (int waited = 0; waited < 20000; waited += 200) {
        spin(200);
        const std::size_t now = worker.keyframeTrajectory().size();
        if (now > 0 && now == keyframes && worker.status().queued_packets == 0) break;
        keyframes = now;
    }
    ASSERT_GT(keyframes, 1u) << b.mappingStatusText().toStdString();
    ASSERT_GT(worker.correctedTrajectory().size(), keyframes)
        << "the scan poses must outnumber the keyframes";

    const QString live = b.exportTrajectory(QString::fromStdString((folder_ / "live.tum").string()));
    ASSERT_FALSE(live.isEmpty());
    const ExportOutcome replayed = export_trajectory(worker, folder_ / "replay.tum");
    ASSERT_EQ(replayed.error, "");
    const std::string written = file_text(live.toStdString());
    EXPECT_EQ(written, file_text(replayed.written));
    EXPECT_EQ(pose_lines(written), keyframes);
    EXPECT_TRUE(noted(QStringLiteral("Exported %1 trajectory poses to %2").arg(keyframes).arg(live)));
}

TEST_F(CaptureBridgeTest, ExportsRefuseWithoutAMapAndGeoreferencedOnesWithoutAlignment) {
    CaptureSessionBridge& b = bridge();
    b.stopTimersForTest();
    EXPECT_EQ(b.exportMap(QString()), QString());
    EXPECT_TRUE(noted(QStringLiteral("Export refused: the mapping filter has no map yet")));
    EXPECT_EQ(b.exportTrajectory(QString()), QString());
    EXPECT_TRUE(noted(QStringLiteral("Trajectory export refused: nothing has been tracked yet")));
    EXPECT_EQ(b.exportGeoreferencedMap(QString()), QString());
    EXPECT_TRUE(noted(QStringLiteral("Georeferenced export refused: no accepted fixes yet")));
    EXPECT_EQ(b.exportGeoreferencedMap(QString(), QStringLiteral("EPSG:32633")), QString());
    EXPECT_EQ(b.exportGeoreferencedTrajectory(QString()), QString());
    EXPECT_TRUE(noted(QStringLiteral("Georeferenced trajectory refused: no accepted fixes yet")));
    EXPECT_EQ(b.exportQaReport(QString()), QString());
    EXPECT_TRUE(noted(QStringLiteral("QA report refused: nothing has been tracked yet")));
    EXPECT_EQ(b.toLocalPath(QUrl(QStringLiteral("https://example.org/a"))), QString());
    EXPECT_EQ(b.toLocalPath(QUrl::fromLocalFile(QStringLiteral("/tmp/a b"))), QStringLiteral("/tmp/a b"));
}

// The export's name chooses its format within the family the dialog's filter chose: a name
// whose extension no export of that family writes is refused with the reason, before a file is
// touched, and the refusal is an event like any other.
TEST_F(CaptureBridgeTest, AnExportNameMustEndInAnExtensionItsFamilyWrites) {
    CaptureSessionBridge& b = bridge();
    const QString plain = QStringLiteral("the plain exports write (.laz, .las, .e57, .ply, .pcd, .tum).");
    const QString geo = QStringLiteral("the georeferenced exports write (.laz, .las, .e57, .ply, .csv).");
    struct Case {
        const char* path;
        bool georeferenced;
        const char* refused_name;  // null when the name is taken
    };
    const Case cases[] = {
        {"/d/map.laz", false, nullptr},
        {"/d/MAP.LAZ", false, nullptr},
        {"/d/scan #1 a?b.ply", false, nullptr},
        {"/d/track.tum", false, nullptr},
        {"/d/cloud.pcd", false, nullptr},
        {"/d/map.e57", false, nullptr},
        {"/d/map.ply.las", false, nullptr},
        {"/d/points.csv", false, "points.csv"},
        {"/d/points.xyz", false, "points.xyz"},
        {"/d/map", false, "map"},
        {"/d/.tum", false, ".tum"},
        {"/d/map.", false, "map."},
        {"/d/t.csv", true, nullptr},
        {"/d/T.CSV", true, nullptr},
        {"/d/m.laz", true, nullptr},
        {"/d/m.enu.ply", true, nullptr},
        {"/d/track.tum", true, "track.tum"},
        {"/d/cloud.pcd", true, "cloud.pcd"},
        {"/d/map", true, "map"},
    };
    for (const Case& c : cases) {
        const QStringList before = b.recentEvents();
        const QString refusal = b.exportNameRefusal(QString::fromUtf8(c.path), c.georeferenced);
        const QStringList after = b.recentEvents();
        if (c.refused_name == nullptr) {
            EXPECT_EQ(refusal, QString()) << c.path;
            EXPECT_EQ(after, before) << c.path << ": an accepted name is no event";
            continue;
        }
        EXPECT_EQ(refusal, QStringLiteral("Not exported: \"%1\" does not end in an extension %2")
                               .arg(QString::fromUtf8(c.refused_name), c.georeferenced ? geo : plain))
            << c.path;
        ASSERT_FALSE(after.isEmpty());
        EXPECT_TRUE(after.front().endsWith(QStringLiteral("] ") + refusal)) << after.front().toStdString();
    }
}

// The time left is free bytes over the bytes written per second: one unit throughout.
// The session's size and the time left are the file's bytes on disk, compressed, not the bytes
// the recorder was handed.
TEST_F(CaptureBridgeTest, SessionSizeAndStorageTimeLeftUseTheBytesOnDisk) {
    CaptureSessionBridge& b = bridge();
    b.startCapture();
    spin(1500);
    b.stopCapture();
    ASSERT_TRUE(b.captureComplete());
    const double bytes = static_cast<double>(std::filesystem::file_size(b.sessionPath().toStdString()));
    ASSERT_GT(bytes, 0.0);
    ASSERT_LT(bytes, b.writeRateMBps() * 1e6 * b.sessionSeconds()) << "the file is compressed";
    QSignalSpy telemetry(&b, &CaptureSessionBridge::telemetryChanged);
    ASSERT_TRUE(telemetry.wait(5000));  // the next sample, taken after the stop
    EXPECT_EQ(b.telemetry().value(QStringLiteral("sessionBytes")).toLongLong(),
              static_cast<qlonglong>(bytes));
    const std::string shown = b.captureStorageText().toStdString();
    const recording::FreeSpaceEstimate expected =
        recording::estimate_recording_time(folder_, bytes / b.sessionSeconds());
    ASSERT_TRUE(expected.seconds_left.has_value()) << shown;
    // The text gives hours with one decimal (or whole minutes); a rate taken as 2^20 bytes per
    // megabyte would read about 5 % less time.
    const std::size_t about = shown.find("about ");
    ASSERT_NE(about, std::string::npos) << shown;
    const double value = std::stod(shown.substr(about + 6));
    const bool hours = shown.find(" h of recording") != std::string::npos;
    const double shown_seconds = value * (hours ? 3600.0 : 60.0);
    EXPECT_NEAR(shown_seconds, *expected.seconds_left, *expected.seconds_left * 0.02 + (hours ? 180.0 : 60.0))
        << shown;
}

// A volume that fills as a capture runs, as the recorder and every read-out measure it: room
// until the recorder has asked about its file `room_for` times, then half the recorder's reserve.
recording::McapSinkHooks filling_volume(int room_for) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto full = std::make_shared<std::atomic<bool>>(false);
    recording::McapSinkHooks hooks;
    hooks.free_space = [asked, full,
                        room_for](const std::filesystem::path& path) -> std::optional<std::uint64_t> {
        if (path.extension() == ".mcap" && asked->fetch_add(1) >= room_for) full->store(true);
        return full->load() ? capture::kRecorderReserveBytes / 2 : 1ull << 40;
    };
    return hooks;
}

// After a stop for a full disk the recorder is not ready by every read-out (the capture
// screen's, the readiness gate's and the free space's colour), and a Start is refused with the
// sentence that says why, leaving no file behind.
TEST_F(CaptureBridgeTest, AfterADiskFullStopEveryRecorderReadOutSaysNotReadyAndStartIsRefused) {
    bridge_ = std::make_unique<CaptureSessionBridge>(
        nullptr,
        std::make_unique<capture::StandardSourceFactory>(std::function<bool()>{}, filling_volume(1)));
    CaptureSessionBridge& b = bridge();
    ReadinessModel readiness;
    readiness.setCaptureSession(&b);
    ASSERT_TRUE(b.recorderReady());
    ASSERT_TRUE(readiness.recorderPass());
    b.startCapture();
    ASSERT_TRUE(b.isCapturing());
    for (int i = 0; i < 1200 && b.isCapturing(); ++i) spin(50);  // a minute at most
    ASSERT_FALSE(b.isCapturing()) << "the volume never filled";
    ASSERT_EQ(b.statusText(), QStringLiteral("Capture stopped: disk full, recording safe"));
    const std::filesystem::path saved = b.sessionPath().toStdString();

    EXPECT_FALSE(readiness.recorderPass());
    EXPECT_FALSE(b.recorderReady());
    EXPECT_FALSE(b.captureStorageSufficient());
    b.startCapture();
    EXPECT_FALSE(b.isCapturing());
    const QString why = QStringLiteral(" free in ") + QString::fromStdString(folder_.string()) +
                        QStringLiteral(
                            " is less than the 2.0 GB a capture needs: make room there, or open a "
                            "project on another drive");
    EXPECT_TRUE(b.startNotice().startsWith(QStringLiteral("Start Capture refused: recorder not ready. 4 MB")))
        << b.startNotice().toStdString();
    EXPECT_TRUE(b.startNotice().endsWith(why)) << b.startNotice().toStdString();
    // The free space beside it says the same room in the same words.
    EXPECT_TRUE(b.captureStorageText().startsWith(QStringLiteral("4 MB free")))
        << b.captureStorageText().toStdString();
    EXPECT_TRUE(b.recentEvents().value(0).endsWith(why)) << b.recentEvents().value(0).toStdString();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "sessions"))
        files.push_back(entry.path());
    EXPECT_EQ(files, std::vector<std::filesystem::path>{saved});
}

// The free space, the recorder's readiness and their notification follow the capture folder to
// its volume as soon as it changes, not a capture later.
TEST_F(CaptureBridgeTest, StorageReadOutsFollowTheCaptureFolderToItsVolumeAtOnce) {
    const std::filesystem::path small = test::fresh_folder("small-volume");
    recording::McapSinkHooks hooks;
    hooks.free_space = [small](const std::filesystem::path& path) -> std::optional<std::uint64_t> {
        const bool on_small = path.string().rfind(small.string(), 0) == 0;
        return on_small ? 30'000'000ull : 65'712'999'000ull;
    };
    bridge_ = std::make_unique<CaptureSessionBridge>(
        nullptr, std::make_unique<capture::StandardSourceFactory>(std::function<bool()>{}, hooks));
    CaptureSessionBridge& b = bridge();
    ASSERT_EQ(b.captureStorageText(), QStringLiteral("61.1 GB free"));
    ReadinessModel readiness;
    readiness.setCaptureSession(&b);
    QSignalSpy storage(&b, &CaptureSessionBridge::storageChanged);
    b.setCaptureDirectory(QString::fromStdString(small.string()));
    EXPECT_EQ(storage.count(), 1);
    // As the refusal of a start words the same room.
    EXPECT_EQ(b.captureStorageText(), QStringLiteral("28 MB free"));
    EXPECT_FALSE(b.captureStorageSufficient());
    EXPECT_FALSE(b.recorderReady());
    EXPECT_FALSE(readiness.recorderPass());
}

TEST_F(CaptureBridgeTest, CalibrationOffsetsAreHeldInCentimetresWhateverTheUnitAndSurviveARestart) {
    QSettings().setValue(QStringLiteral("camera/picture/gamma"), 300);
    bridge().setCalibrationOffsetUnit(QStringLiteral("in"));
    bridge().setCalibrationOffsetY(1.0);
    EXPECT_DOUBLE_EQ(bridge().calibrationOffset(1), 1.0);
    EXPECT_EQ(bridge().calibrationOffsetInCentimetres(), QStringLiteral("x 0.0  y 2.5  z 0.0 cm"));
    QSignalSpy spy(bridge_.get(), &CaptureSessionBridge::calibrationChanged);
    bridge().setCalibrationOffset(3, 5.0);
    bridge().setCalibrationOffset(0, std::nan(""));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(bridge().calibrationOffset(3), 0.0);

    bridge_.reset();
    EXPECT_EQ(bridge().calibrationOffsetUnit(), QStringLiteral("in"));
    EXPECT_DOUBLE_EQ(bridge().calibrationOffsetY(), 1.0);
    const QVariantMap gamma = bridge().cameraPictureControls().at(3).toMap();
    EXPECT_EQ(gamma.value(QStringLiteral("key")).toString(), QStringLiteral("gamma"));
    EXPECT_EQ(gamma.value(QStringLiteral("value")).toInt(), 300);
    EXPECT_FALSE(bridge().cameraPictureControls().at(0).toMap().value(QStringLiteral("value")).isValid());
}

}  // namespace
}  // namespace zavrin::desktop
