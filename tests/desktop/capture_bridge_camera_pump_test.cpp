// The capture bridge's camera step with the stand-in camera driver behind the real camera
// source: frames recorded into the session and read back, the live preview, the counters, a
// camera that refuses or goes away, re-opening after a setting changes, the announcement when
// it starts streaming and the photometric capture fed from the pump.

#include "bridges/capture_session_bridge.hpp"
#include "shell/camera_frame_image_provider.hpp"
#include "stores/capture_config_store.hpp"
#include "support/fake_colour_camera.hpp"
#include "support/qt_test_environment.hpp"

#include "camera/camera_frame_codec.hpp"
#include "mcap/reader.hpp"
#include "recording/session_format.hpp"
#include "replay/session_reader.hpp"
#include "rig/rig_calibration_file.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

namespace zavrin::desktop {
namespace {

using test_support::FakeCameraScript;
using test_support::synthetic_camera_frame;
using test_support::synthetic_pixel;

// events_reading compares this whole text with the end of each event line, so a changed word in
// either literal makes the disconnect count drop to zero.
const QString kDisconnectEvent = QStringLiteral(
    "Camera disconnected. The LiDAR capture is unaffected and continues; frames recorded before this point "
    "remain in the session. Reconnect the camera and press Rescan.");

// Fixture in which the test thread plays the timer: the bridge takes a camera step when a test
// calls pump(), while the fake camera works on its own thread and is steered through script_.
// Tests change the script before start_camera when the opening itself must see the change.
class CameraPump : public ::testing::Test {
protected:
    // The order matters: clearing the settings after writing the capture directory would erase it,
    // and the bridge is built once both are done, so it starts from known settings and a fresh
    // folder.
    void SetUp() override {
        test::clear_all_settings();
        QSettings().setValue(QStringLiteral("capture/directory"),
                             QString::fromStdString(test::fresh_folder("capture-camera-pump").string()));
        bridge_ = std::make_unique<CaptureSessionBridge>();
        // pump_until calls processEvents, which would let running timers add pump steps of their
        // own and take the pace out of the test's hands.
        b().stopTimersForTest();
        b().set_live_camera_provider(&preview_);
        // A lens is reported by default; tests for a camera without one reset this before they
        // start the camera.
        script_->intrinsics = test_support::fake_device_intrinsics();
    }
    // Destroys the bridge while preview_ and script_, which it was given, still exist.
    void TearDown() override { bridge_.reset(); }

    CaptureSessionBridge& b() { return *bridge_; }

    // Returns without waiting for the camera to open, so callers pump until cameraStreaming()
    // before they rely on it. Tests about refusals or a late pump skip that wait on purpose.
    void start_camera() {
        b().setCameraEnabled(true);
        b().useCameraBackend(test_support::fake_camera_backend(script_));
    }
    // Drives the pump as its timer would until `done` holds or 10 s have passed.
    bool pump_until(const std::function<bool()>& done) {
        // `done` is checked after a pump step, so it sees that step's effects. It may run many
        // times and once more after the deadline, so a condition with side effects must tolerate
        // repeated calls.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10'000) {
            b().pump();
            if (done()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last look after the deadline: a condition that came true during the final sleep or
        // event processing still counts.
        return done();
    }
    // Gives an unwanted repeat or late effect time to show. The start time is captured when the
    // lambda is made, and the result is ignored; pump_until's 10 s limit also caps longer values
    // of ms.
    void pump_for(int ms) {
        pump_until([clock = std::chrono::steady_clock::now(), ms] {
            return std::chrono::steady_clock::now() - clock > std::chrono::milliseconds(ms);
        });
    }
    // Counts event lines whose text after the "] " prefix is exactly `text`. Counting instead of
    // searching lets tests tell one report from a repeated one.
    int events_reading(const QString& text) {
        int count = 0;
        for (const QString& line : b().recentEvents()) count += line.endsWith(QStringLiteral("] ") + text);
        return count;
    }
    std::size_t opens() { return script_->opens_seen(); }

    CameraFrameImageProvider preview_;
    // Shared with the camera thread, so fields changed while the camera runs are written under
    // script_->lock.
    std::shared_ptr<FakeCameraScript> script_ = std::make_shared<FakeCameraScript>();
    std::unique_ptr<CaptureSessionBridge> bridge_;
};

// Three frames arrive before the capture and twelve during it, so a correct recording starts at
// sequence 4 and ends at 15.
TEST_F(CameraPump, FramesRecordedWhileCapturingAreInTheSessionWithTheirTimes) {
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    script_->add_frames(1, 3);  // before the capture: shown, not recorded
    ASSERT_TRUE(pump_until([&] { return script_->all_frames_handed_on(); }));
    // Handed on by the camera thread does not mean taken by the pump. Without these extra steps
    // one of the first three frames could still be queued when the capture starts and would be
    // recorded as well.
    pump_for(30);
    b().startCapture();
    ASSERT_TRUE(b().isCapturing());
    script_->add_frames(4, 12);
    ASSERT_TRUE(pump_until([&] { return b().cameraFramesRecorded() == 12; }));
    // 3 frames before the capture plus 12 during it make 15 seen.
    EXPECT_EQ(b().cameraStatusText(), QStringLiteral("Streaming: 15 frames seen, 12 recorded"));
    EXPECT_EQ(b().cameraFramesDropped(), 0);
    b().stopCapture();

    const std::filesystem::path session = b().sessionPath().toStdString();
    const replay::SessionContents contents = replay::read_session(session);
    ASSERT_EQ(contents.error, "");
    EXPECT_EQ(contents.undecodable_camera_messages, 0u);
    ASSERT_EQ(contents.camera_frames.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const camera::CameraFrame& frame = contents.camera_frames[i];
        // The frames must be stored in order and without gaps: index 0 holds sequence 4, index 11
        // holds sequence 15.
        const std::uint64_t sequence = 4 + i;
        EXPECT_EQ(frame.frame_sequence, sequence);
        // For sequence 4 this is 1,000,000,000 + 4 * 33,000,000 = 1,132,000,000 ns, and the host
        // time expected below is 2 ms later, 1,134,000,000 ns. Both times must come back from the
        // file to the nanosecond.
        EXPECT_EQ(frame.source_time_ns, 1'000'000'000 + sequence * 33'000'000);
        EXPECT_EQ(frame.host_receive_time_ns, frame.source_time_ns + 2'000'000);
        EXPECT_EQ(frame.pixel_format, camera::PixelFormat::Jpeg);
        EXPECT_EQ(frame.timestamp_source, camera::TimestampSource::SensorMidExposure);
    }
    // The image itself survives the JPEG encoding within a few grey levels.
    const std::optional<camera::CameraFrame> decoded = camera::decode_camera_frame(contents.camera_frames[0]);
    // These are fatal checks because the loop below indexes the bytes as 64x48 with three
    // channels; another size or format would read wrong or missing bytes.
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 64u);
    ASSERT_EQ(decoded->height, 48u);
    ASSERT_EQ(decoded->pixel_format, camera::PixelFormat::Bgr8);
    double error = 0.0;
    // Rows are packed without padding, so pixel (1, 2) starts at byte (2 * 64 + 1) * 3 = 387. The
    // first recorded frame has sequence 4, which is why the reference pixels are made for 4.
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                error +=
                    std::abs(int(decoded->bytes[(y * 64 + x) * 3 + c]) - int(synthetic_pixel(4, x, y, c)));
    // The mean runs over 64 * 48 * 3 = 9216 channel values. JPEG is lossy, so equality of single
    // bytes cannot be asked for.
    EXPECT_LT(error / (64 * 48 * 3), 4.0);

    // The frames travel on the camera topics in CDR next to the LiDAR packets.
    mcap::Reader reader;
    ASSERT_TRUE(reader.open(session).ok());
    ASSERT_TRUE(reader.read_summary().ok());
    // A set of names, so its final size of 2 proves that both the image and the metadata topic
    // were found, even if one topic had several channels.
    std::set<std::string> camera_topics;
    for (const auto& [id, channel] : reader.summary().channels) {
        if (channel.topic == recording::kCameraImageTopic ||
            channel.topic == recording::kCameraMetadataTopic) {
            EXPECT_EQ(channel.message_encoding, recording::kCdrEncoding);
            camera_topics.insert(channel.topic);
        }
    }
    EXPECT_EQ(camera_topics.size(), 2u);
}

TEST_F(CameraPump, ThePreviewShowsTheNewestImageAndNamesItsClock) {
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    // One frame to show: its format decides how the pixels are compared, its clock what the status
    // text must say.
    struct Shown {
        camera::PixelFormat format;
        camera::TimestampSource clock;
        const char* status;
    };
    const Shown shown[] = {
        {camera::PixelFormat::Bgr8, camera::TimestampSource::SensorMidExposure,
         "64x48, sensor, middle of exposure"},
        {camera::PixelFormat::Grey8, camera::TimestampSource::DeviceFrameClock,
         "64x48, device frame clock (not exposure-centred)"},
    };
    // Rises for each row so that the wait for cameraFrameId() cannot be met by the image of the
    // previous row.
    std::uint64_t sequence = 0;
    for (const Shown& s : shown) {
        ++sequence;
        camera::CameraFrame frame = synthetic_camera_frame(sequence, 5'000'000'000, 64, 48, s.format);
        frame.timestamp_source = s.clock;
        script_->add_frame(frame);
        ASSERT_TRUE(pump_until([&] { return b().cameraFrameId() == QString::number(sequence); }));
        EXPECT_EQ(b().cameraFrameStatus(), QLatin1String(s.status));
        EXPECT_TRUE(QLatin1String(s.status).endsWith(b().cameraTimestampText()));
        QSize size;
        const QImage image = preview_.requestImage(QStringLiteral("live"), &size, QSize());
        ASSERT_EQ(size, QSize(64, 48));
        // Two corners of the top row, a pixel in the bottom row and one inside: mixed-up axes or a
        // wrong row length would move at least some of them.
        for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {10, 47}, {40, 20}}) {
            const QRgb pixel = image.pixel(x, y);
            // Bgr8 stores blue, green, red as channels 0, 1, 2. A grey image has one channel,
            // which must appear equally in all three colours.
            const bool colour = s.format == camera::PixelFormat::Bgr8;
            EXPECT_EQ(qBlue(pixel), synthetic_pixel(sequence, x, y, 0));
            EXPECT_EQ(qGreen(pixel), synthetic_pixel(sequence, x, y, colour ? 1 : 0));
            EXPECT_EQ(qRed(pixel), synthetic_pixel(sequence, x, y, colour ? 2 : 0));
        }
    }
    // Switching the camera off must clear the texts and the picture too, so that an old frame is
    // not taken for a live one.
    b().setCameraEnabled(false);
    EXPECT_EQ(b().cameraFrameId(), QString());
    EXPECT_EQ(b().cameraFrameStatus(), QString());
    QSize size;
    preview_.requestImage(QStringLiteral("live"), &size, QSize());
    // The provider answers with a 1x1 image when it has no frame. A fresh QSize is (-1, -1), so
    // this also proves that the provider filled in the size.
    EXPECT_EQ(size, QSize(1, 1));
}

// With the pump still, the queue keeps 30 of the 45 frames and 15 are dropped. Dropped frames
// still count as seen, hence 45 in the status, and drops reported by the device are kept in a
// separate counter.
TEST_F(CameraPump, FramesTheQueueCouldNotHoldAndDeviceDropsAreCounted) {
    script_->device_drops = 5;
    // Queued before the camera starts, so the whole burst is ready at once.
    script_->add_frames(1, 45);
    start_camera();
    // The pump stays still until the camera thread has queued or dropped every frame.
    QElapsedTimer clock;
    clock.start();
    // Waits without pumping: a pump step here would empty part of the queue and lower the drop
    // count.
    while (!script_->all_frames_handed_on() && clock.elapsed() < 10'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(pump_until([&] { return b().cameraDeviceDrops() == 5 && b().cameraFramesDropped() == 15; }));
    EXPECT_EQ(b().cameraStatusText(), QStringLiteral("Streaming: 45 frames seen, 0 recorded"));
    EXPECT_EQ(b().cameraFramesUndecodable(), 0);
}

// One way of refusing: `status` is what the fake camera gives as its reason, and the other two
// texts are what the bridge must make of it.
struct Refusal {
    const char* name;
    const char* status;
    const char* event;
    const char* status_text;
};

class CameraPumpRefusal : public CameraPump, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CameraPumpRefusal, IsReportedOnceAndTheCaptureGoesOn) {
    const Refusal& c = GetParam();
    // Set before start_camera, so the very first attempt to open fails.
    script_->opens = false;
    script_->status = c.status;
    start_camera();
    b().startCapture();
    ASSERT_TRUE(pump_until([&] { return events_reading(QLatin1String(c.event)) == 1; }));
    // The wait above ends at the first report; these further steps would expose a bridge that
    // reports the refusal again on later pump steps.
    pump_for(100);
    EXPECT_EQ(events_reading(QLatin1String(c.event)), 1);
    EXPECT_EQ(b().cameraStatusText(), QLatin1String(c.status_text));
    EXPECT_FALSE(b().cameraStreaming());
    EXPECT_TRUE(b().isCapturing());
    // Recording must go on without a camera, not merely stay switched on: packets have to arrive.
    EXPECT_GT(b().packetsRecorded(), 0);
}

// The row's name becomes part of the test name, so it must be unique here and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CameraPumpRefusal,
    ::testing::Values(Refusal{"WithItsReason", "USB port busy", "Camera refused to start: USB port busy",
                              "Camera refused: USB port busy"},
                      Refusal{"WithoutAReason", "", "Camera refused to start: no reason reported",
                              "Camera refused: no reason reported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraPump, ADisconnectIsReportedOnceKeepsTheRecordedFramesAndRescanReopens) {
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    b().startCapture();
    script_->add_frames(1, 5);
    ASSERT_TRUE(pump_until([&] { return b().cameraFramesRecorded() == 5; }));
    {
        // The flag is changed while the camera thread is running, hence the lock. The scope ends
        // before pumping, so the camera thread can take the lock to notice the change.
        const std::lock_guard<std::mutex> guard(script_->lock);
        script_->disconnected = true;
    }
    ASSERT_TRUE(pump_until([&] { return !b().cameraAttached(); }));
    pump_for(50);
    EXPECT_EQ(events_reading(kDisconnectEvent), 1);
    EXPECT_EQ(b().cameraError(), QStringLiteral("the camera was disconnected"));
    EXPECT_EQ(b().cameraStatusText(),
              QStringLiteral("the camera was disconnected. Reconnect it and press Rescan."));
    EXPECT_FALSE(b().cameraStreaming());
    EXPECT_TRUE(b().cameraDevices().isEmpty());
    EXPECT_TRUE(b().isCapturing());
    b().stopCapture();
    // The five frames recorded before the disconnect must be readable once the session is closed.
    EXPECT_EQ(replay::read_session(b().sessionPath().toStdString()).camera_frames.size(), 5u);

    {
        const std::lock_guard<std::mutex> guard(script_->lock);
        script_->disconnected = false;
    }
    // The rescan alone has to bring the camera back; the test neither enables it again nor sets
    // the backend again.
    b().refreshCameras();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    // One opening at the start and one after the rescan; a higher number would mean repeated
    // attempts while the camera was away.
    EXPECT_EQ(opens(), 2u);
    EXPECT_EQ(b().cameraError(), QString());
    EXPECT_EQ(b().cameraDevices(), QStringList{QStringLiteral("FAKE-0001")});
}

enum class During { Nothing, Capturing, Paused };

// A setting written in a given capture state, with the expected outcome: whether the camera is
// opened again, and what is stored under which key.
struct SettingChange {
    const char* name;
    During during;
    std::function<void(CaptureSessionBridge&)> write;
    bool reopens;
    const char* key;  // camera/ key persisted at once in every case
    QVariant stored;
};

class CameraPumpRestart : public CameraPump, public ::testing::WithParamInterface<SettingChange> {};

TEST_P(CameraPumpRestart, ReopensForSettingsThatNeedItUnlessRecording) {
    const SettingChange& c = GetParam();
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    if (c.during != During::Nothing) b().startCapture();
    // Paused is reached through a running capture, so both conditions hold for such a row.
    if (c.during == During::Paused) b().pauseCapture();
    c.write(b());
    // Checked before the next pump step: the value must be stored even when the camera cannot take
    // it yet.
    EXPECT_EQ(QSettings().value(QStringLiteral("camera/") + QLatin1String(c.key)), c.stored);
    // cameraStreaming() alone could still be true from the first opening, so the count is part of
    // the condition. Rows that keep the camera open may pass at once, which is why the count is
    // checked again after 30 ms.
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming() && opens() == (c.reopens ? 2u : 1u); }));
    pump_for(30);
    EXPECT_EQ(opens(), c.reopens ? 2u : 1u);
    if (c.reopens) {
        const std::lock_guard<std::mutex> guard(script_->lock);
        // The latest opening must have used the bridge's present rate and size, not those from
        // before the change.
        EXPECT_EQ(script_->opened_with.back().frame_rate_hz, b().cameraFrameRateHz());
        EXPECT_EQ(QString::number(script_->opened_with.back().width) + QLatin1Char('x') +
                      QString::number(script_->opened_with.back().height),
                  b().cameraResolution());
    }
}

// Frame rate and resolution need a new opening, exposure and picture controls do not. A running
// capture holds a frame-rate change back, a paused one does not, and a new serial reopens the
// camera even while capturing.
INSTANTIATE_TEST_SUITE_P(
    Settings, CameraPumpRestart,
    ::testing::Values(SettingChange{"FrameRateReopens", During::Nothing,
                                    [](auto& b) { b.setCameraFrameRateHz(15); }, true, "frameRateHz", 15u},
                      SettingChange{"ResolutionReopens", During::Nothing,
                                    [](auto& b) { b.setCameraResolution(QStringLiteral("848x480")); }, true,
                                    "colourWidth", 848u},
                      SettingChange{"ExposureKeepsTheCameraOpen", During::Nothing,
                                    [](auto& b) { b.setCameraExposureUs(20000); }, false, "exposureUs",
                                    20000u},
                      SettingChange{"PictureControlKeepsTheCameraOpen", During::Nothing,
                                    [](auto& b) { b.setCameraPictureControl(QStringLiteral("gamma"), 300); },
                                    false, "picture/gamma", 300},
                      SettingChange{"FrameRateWaitsWhileCapturing", During::Capturing,
                                    [](auto& b) { b.setCameraFrameRateHz(15); }, false, "frameRateHz", 15u},
                      SettingChange{"FrameRateReopensWhilePaused", During::Paused,
                                    [](auto& b) { b.setCameraFrameRateHz(15); }, true, "frameRateHz", 15u},
                      SettingChange{"SerialReopens", During::Capturing,
                                    [](auto& b) { b.setCameraSerial(QStringLiteral("FAKE-0002")); }, true,
                                    "serial", QStringLiteral("FAKE-0002")}),
    [](const auto& info) { return std::string(info.param.name); });

struct Announcement {
    const char* name;
    bool intrinsics;
    bool sensor_timestamps;
    const char* intrinsics_text;
    std::vector<const char*> events;  // oldest first
};

class CameraPumpAnnouncement : public CameraPump, public ::testing::WithParamInterface<Announcement> {};

TEST_P(CameraPumpAnnouncement, NamesTheLensAndHandsTheDeviceModelToMapping) {
    const Announcement& c = GetParam();
    if (!c.intrinsics) script_->intrinsics.reset();
    script_->sensor_timestamps = c.sensor_timestamps;
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    EXPECT_EQ(b().cameraIntrinsicsText(), QLatin1String(c.intrinsics_text));
    // The worker shows its camera model with its first scan.
    b().startCapture();
    // Until a scan has been accepted the model flag is not yet meaningful, so checking it earlier
    // could fail by timing alone.
    ASSERT_TRUE(pump_until([&] { return b().mappingWorkerForTest().status().scans_accepted > 0; }));
    EXPECT_EQ(b().mappingWorkerForTest().status().camera_model_present, c.intrinsics);
    // The announcement's lines, right after the camera's own start.
    QStringList lines = b().recentEvents();
    const qsizetype started = lines.indexOf(QRegularExpression(QStringLiteral(".*\\] Camera enabled")));
    ASSERT_GE(started, 0);
    QStringList announced;
    // The newest event comes first in the list, so walking down from the start entry visits later
    // events in the order they happened. The walk ends at the capture's start, whose later lines
    // do not belong to the announcement.
    for (qsizetype i = started - 1; i >= 0; --i) {
        if (lines[i].contains(QStringLiteral("Capture started"))) break;
        // Drops the prefix up to the first "] " and keeps the rest, even if the text contains that
        // separator again.
        announced.append(lines[i].section(QStringLiteral("] "), 1));
    }
    QStringList expected;
    for (const char* event : c.events) expected.append(QLatin1String(event));
    // Only the tail is compared, so other lines may come between the camera's start and the
    // announcement. With three lines collected and two expected, the comparison starts at index 1.
    EXPECT_EQ(announced.mid(announced.size() - expected.size()), expected);
    EXPECT_EQ(events_reading(expected.back()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CameraPumpAnnouncement,
    ::testing::Values(
        Announcement{"WithIntrinsics",
                     true,
                     true,
                     "64x48  fx 50.00  fy 51.13  cx 32.00  cy 24.00 (device-reported)",
                     {"Camera streaming: 64x48  fx 50.00  fy 51.13  cx 32.00  cy 24.00 (device-reported)"}},
        Announcement{
            "WithoutIntrinsics", false, true, "", {"Camera streaming: device reported no intrinsics"}},
        Announcement{
            "WithHostTimes",
            true,
            false,
            "64x48  fx 50.00  fy 51.13  cx 32.00  cy 24.00 (device-reported)",
            {"Camera timestamps are host arrival times: the camera's timestamp metadata set-up step has "
             "not been run on this machine",
             "Camera streaming: 64x48  fx 50.00  fy 51.13  cx 32.00  cy 24.00 (device-reported)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Streaming shows from the pump step that announces it, together with the lens the camera
// reported: however late the pump runs, no reader sees a streaming camera without its intrinsics.
TEST_F(CameraPump, StreamingShowsOnlyTogetherWithTheReportedLens) {
    start_camera();
    // The camera thread opens the device and grabs while no pump step has run.
    QElapsedTimer clock;
    clock.start();
    while (!script_->all_frames_handed_on() && clock.elapsed() < 10'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(script_->all_frames_handed_on());
    EXPECT_FALSE(b().cameraStreaming());
    EXPECT_EQ(b().cameraIntrinsicsText(), QString());
    // A single step has to bring both the streaming flag and the lens text; pumping in a loop
    // would hide a step in which only one of them had changed.
    b().pump();
    EXPECT_TRUE(b().cameraStreaming());
    EXPECT_EQ(b().cameraIntrinsicsText(),
              QStringLiteral("64x48  fx 50.00  fy 51.13  cx 32.00  cy 24.00 (device-reported)"));
}

// The rig file's lens serves mapping also when the device reports none of its own.
TEST_F(CameraPump, TheRigFilesIntrinsicsGiveMappingACameraModelWhenTheDeviceReportsNone) {
    RigCalibration rig;
    rig.intrinsics_override = test_support::fake_device_intrinsics();
    ASSERT_TRUE(save_rig_calibration(rig_calibration_path(), rig));
    // The fixture's first bridge was built before the file existed, so a second one replaces it
    // and needs the timer and preview set-up again.
    bridge_ = std::make_unique<CaptureSessionBridge>();  // the rig file is read at start-up
    // Removed as soon as it has been read, so bridges built by later tests do not pick up this
    // lens.
    std::filesystem::remove(rig_calibration_path());
    b().stopTimersForTest();
    b().set_live_camera_provider(&preview_);
    script_->intrinsics.reset();
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    // This text describes the device's own lens, so it stays empty although mapping gets a model
    // from the rig file.
    EXPECT_EQ(b().cameraIntrinsicsText(), QString());
    b().startCapture();
    ASSERT_TRUE(pump_until([&] { return b().mappingWorkerForTest().status().scans_accepted > 0; }));
    EXPECT_TRUE(b().mappingWorkerForTest().status().camera_model_present);
}

TEST_F(CameraPump, TheBracketTakesItsFramesFromThePumpWhilePaused) {
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    b().startCapture();
    b().startPhotometricBracket();
    // During a running capture the request must be refused with one message and leave the bracket
    // idle; the same call is accepted once the capture is paused.
    EXPECT_EQ(events_reading(QStringLiteral(
                  "Stop the capture before calibrating the camera response: it changes the exposure")),
              1);
    EXPECT_FALSE(b().photometricBusy());
    b().pauseCapture();
    b().startPhotometricBracket();
    ASSERT_TRUE(b().photometricBusy());
    EXPECT_FALSE(b().cameraAutoExposure());
    EXPECT_EQ(b().cameraExposureUs(), 250);
    // Six frames settle the first exposure and four are averaged; the eleventh starts the second.
    script_->add_frames(1, 11);
    // The exact count proves that the pump took all 11 frames, and zero drops that none was lost
    // on the way; a lost frame would leave the bracket one short of its second step.
    ASSERT_TRUE(pump_until([&] {
        return script_->all_frames_handed_on() && b().cameraFramesDropped() == 0 &&
               b().cameraStatusText() == QStringLiteral("Streaming: 11 frames seen, 0 recorded");
    }));
    pump_for(30);
    EXPECT_EQ(b().photometricStatusText(), QStringLiteral("Bracket step 2 of 8 at 0.50 ms exposure..."));
    EXPECT_EQ(b().cameraExposureUs(), 500);
    EXPECT_EQ(b().cameraFramesRecorded(), 0);
    EXPECT_EQ(opens(), 1u) << "the bracket's exposures reach the camera without re-opening it";
    b().cancelPhotometricCapture();
    // Cancelling must give back the exposure mode and time from before the bracket, not leave the
    // camera at the 500 us step.
    EXPECT_TRUE(b().cameraAutoExposure());
    EXPECT_EQ(b().cameraExposureUs(), 10000);
}

// The camera stamps its frames with the exposure it runs at, so the bracket steps on only when
// its exposure has reached the open camera; the exposure from before the bracket reaches it last.
TEST_F(CameraPump, TheBracketsExposuresReachTheRunningCameraInOrderAndAutoExposureAfterThem) {
    script_->stamp_exposure = true;
    start_camera();
    ASSERT_TRUE(pump_until([&] { return b().cameraStreaming(); }));
    b().startPhotometricBracket();
    ASSERT_TRUE(b().photometricBusy());
    // Exposures the bridge asked for, in order, with repeats in a row stored once, because the
    // condition below runs after each pump step.
    std::vector<std::uint32_t> commanded;
    std::uint64_t next_frame = 1;
    ASSERT_TRUE(pump_until([&] {
        if (!b().cameraAutoExposure()) {
            const auto exposure = static_cast<std::uint32_t>(b().cameraExposureUs());
            if (commanded.empty() || commanded.back() != exposure) commanded.push_back(exposure);
        }
        // Feeds one frame at a time while fewer than two are waiting, so the bracket does not run
        // dry and few frames stamped with an earlier exposure pile up.
        if (script_->frames_waiting() < 2) script_->add_frames(next_frame++, 1);
        // Automatic exposure coming back marks the end of the bracket, whether finished or given
        // up; the check for eight steps below tells the two apart.
        return b().cameraAutoExposure();
    })) << b().photometricStatusText().toStdString();
    // The bridge's own values change before the camera thread has applied them, so the restored
    // settings are awaited separately.
    ASSERT_TRUE(pump_until([&] {
        const auto applied = script_->settings_applied();
        return !applied.empty() && applied.back().auto_exposure && applied.back().exposure_us == 10000u;
    }));
    ASSERT_EQ(commanded.size(), 8u);
    EXPECT_EQ(commanded.front(), 250u);

    std::vector<std::uint32_t> received;
    for (const camera::ColourCameraSettings& settings : script_->settings_applied()) {
        // Leaves out settings whose exposure is not one of the bracket's steps, so the comparison
        // covers the bracket alone.
        const bool bracket_step =
            std::find(commanded.begin(), commanded.end(), settings.exposure_us) != commanded.end();
        if (!settings.auto_exposure && bracket_step &&
            (received.empty() || received.back() != settings.exposure_us))
            received.push_back(settings.exposure_us);
    }
    // Equality covers order and completeness: a step that was skipped, swapped or overtaken by a
    // later one on its way to the camera fails here.
    EXPECT_EQ(received, commanded);
    const camera::ColourCameraSettings last = script_->settings_applied().back();
    EXPECT_TRUE(last.auto_exposure);
    EXPECT_EQ(last.exposure_us, 10000u);
    EXPECT_EQ(opens(), 1u);
}

}  // namespace
}  // namespace zavrin::desktop
