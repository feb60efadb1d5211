// The capture session's devices, stepped by its tick without Qt: the GNSS receiver against the
// stand-in receiver on a pseudo-terminal, its correction link against a local NTRIP caster, and
// the colour camera against the stand-in camera driver, with the routing of its frames.

#include "capture/capture_session.hpp"

#include "capture_fakes.hpp"
#include "deliverables/session_qa_report.hpp"
#include "gnss/ntrip_config.hpp"
#include "mapping/mapping_worker.hpp"
#include "support/fake_colour_camera.hpp"
#include "support/fake_ublox_receiver.hpp"
#include "support/local_ntrip_caster.hpp"
#include "support/scratch_folder.hpp"
#include "ublox_f9p/timed_receiver_stream.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

namespace zavrin::capture {
namespace {

using testing::FakeFactory;
using testing::RecordedEvents;

constexpr std::int64_t kSecond = 1'000'000'000;
const std::filesystem::path kGnssData = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss";
const std::string kLens = "64x48  fx 50.00  fy 51.13  cx 32.00  cy 24.00 (device-reported)";

// Waits for `done` with a generous deadline, without stepping anything.
bool wait_for(const std::function<bool()>& done, int limit_ms = 10'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

class CaptureDevices : public ::testing::Test {
protected:
    CaptureDevices() {
        inputs.capture_directory = [this] { return scratch.path(); };
        inputs.device_settings = [] { return livox_avia::DeviceSettings{}; };
        inputs.steady_ns = [this] { return now_ns; };
        inputs.system_ns = [this] { return ++wall_ns; };
        session_ = std::make_unique<CaptureSession>(factory, worker, events, inputs);
        script->intrinsics = test_support::fake_device_intrinsics();
    }
    ~CaptureDevices() override { session_.reset(); }

    CaptureSession& session() { return *session_; }

    // Ticks as the pump would, keeping every device event and the last camera report, until
    // `done` holds after a tick.
    bool tick_until(const std::function<bool()>& done, int limit_ms = 20'000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < end) {
            PumpTickResult tick = session().tick();
            for (auto* events : {&tick.gnss.events, &tick.camera.events}) {
                device_events.insert(device_events.end(), events->begin(), events->end());
            }
            last_camera = std::move(tick.camera);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // An operator event of that text, marking no timeline, at that level.
    bool reported(const std::string& text, EventLevel level) const {
        return std::find(device_events.begin(), device_events.end(), DeviceEvent{text, {}, level}) !=
               device_events.end();
    }
    bool reported_starting(const std::string& start, const std::string& kind = {}) const {
        return std::any_of(device_events.begin(), device_events.end(), [&](const DeviceEvent& e) {
            return e.text.rfind(start, 0) == 0 && e.timeline_kind == kind;
        });
    }

    // A receiver log without the comment lines at its head, which the stand-in would send too.
    std::filesystem::path ubx_log(const std::string& name) {
        std::ifstream in(kGnssData / "ubx" / "gpsd" / name, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t start = 0;
        while (start < bytes.size() && bytes[start] == '#') start = bytes.find('\n', start) + 1;
        const std::filesystem::path path = scratch.path() / name;
        std::ofstream(path, std::ios::binary) << bytes.substr(start);
        return path;
    }
    static gnss::GnssSettings receiver_on(const std::string& port) {
        gnss::GnssSettings settings;
        settings.enabled = true;
        settings.port = port;
        settings.configureReceiver = false;
        return settings;
    }

    test_support::ScratchFolder scratch{"zavrin-capture-devices"};
    FakeFactory factory;
    RecordedEvents events;
    desktop::ScenePointStore store;
    desktop::MappingWorker worker{store, desktop::MappingConfig{}};
    CaptureInputs inputs;
    std::int64_t now_ns = 100 * kSecond;
    std::int64_t wall_ns = 1'700'000'000'000'000'000;
    std::shared_ptr<test_support::FakeCameraScript> script =
        std::make_shared<test_support::FakeCameraScript>();
    std::vector<DeviceEvent> device_events;
    CameraStepReport last_camera;
    std::unique_ptr<CaptureSession> session_;
};

// --- GNSS receiver ---

TEST_F(CaptureDevices, TheReceiverIsSteppedByTheTickAndItsPacketsAreRecordedWhileCapturing) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, ubx_log("ublox-zed-f9p-rtk.log"));
    ASSERT_EQ(fake.start(), "");
    session().open_gnss(receiver_on(fake.path()));
    EXPECT_TRUE(events.noted("GNSS: opening " + fake.path()));
    EXPECT_TRUE(session().gnss().open_now());
    ASSERT_TRUE(tick_until([&] { return session().gnss().streaming() && session().gnss().live_fix(); }))
        << "link state " << int(session().gnss().readout()->link_state);

    EXPECT_TRUE(reported_starting("GNSS link: Idle -> "));
    EXPECT_TRUE(reported_starting("GNSS receiver on " + fake.path()));
    // The fix is announced on the capture timeline too.
    EXPECT_TRUE(reported_starting("GNSS fix: ", "gnss"));
    EXPECT_GT(session().gnss().counters().fixes, 0u);
    EXPECT_EQ(session().gnss().readout()->port_name, fake.path());

    // Outside a capture nothing is recorded; during one, the receiver's packets are.
    EXPECT_EQ(session().receiver_packets_recorded(), 0u);
    ASSERT_EQ(session().start({}), StartResult::Started);
    ASSERT_TRUE(tick_until([&] { return session().receiver_packets_recorded() > 5; }));
    // The next capture's new controller keeps the receiver.
    session().stop();
    ASSERT_EQ(session().start({}), StartResult::Started);
    ASSERT_TRUE(tick_until([&] { return session().receiver_packets_recorded() > 0; }));
    session().stop();

    session().close_gnss();
    EXPECT_TRUE(events.noted("GNSS receiver disconnected"));
    EXPECT_FALSE(session().gnss().open_now());
    EXPECT_FALSE(session().gnss().readout());
    EXPECT_FALSE(session().gnss().live_fix());
    EXPECT_EQ(session().gnss().counters().fixes, 0u);
    const PumpTickResult quiet = session().tick();
    EXPECT_TRUE(quiet.gnss.events.empty());
    EXPECT_FALSE(quiet.gnss.changed);
}

// A receiver that falls silent while it streams is told within seconds, and so is its return.
TEST_F(CaptureDevices, AReceiverThatFallsSilentIsToldAndSoIsItsReturn) {
    test::FakeReceiver fake(ZAVRIN_PYTHON3, ubx_log("ublox-zed-f9p-rtk.log"));
    ASSERT_EQ(fake.start(), "");
    session().open_gnss(receiver_on(fake.path()));
    ASSERT_TRUE(tick_until(
        [&] { return session().gnss().streaming() && session().gnss().counters().bytes_read > 0; }));
    const std::string silent = "GNSS receiver silent: no data from " + fake.path() + " for ";
    now_ns += 2 * kSecond;  // bytes flowing: no silence, however the clock moves
    ASSERT_TRUE(tick_until([&] { return session().gnss().counters().bytes_read > 2000; }));
    EXPECT_FALSE(reported_starting(silent, "warn"));

    ASSERT_TRUE(fake.toggle_cable());
    // What was on its way is read; then the receiver's port stays open and quiet.
    std::uint64_t bytes = 0;
    ASSERT_TRUE(tick_until([&] {
        const std::uint64_t now = session().gnss().counters().bytes_read;
        const bool still = now == bytes;
        bytes = now;
        return still && (std::this_thread::sleep_for(std::chrono::milliseconds(300)), true) &&
               session().gnss().counters().bytes_read == now;
    }));
    tick_until([] { return true; });  // one tick
    EXPECT_FALSE(reported_starting(silent, "warn")) << "not before its few seconds";
    now_ns += 4 * kSecond;
    tick_until([] { return true; });  // one tick
    EXPECT_TRUE(reported_starting(silent + "4.0 s", "warn"));

    ASSERT_TRUE(fake.toggle_cable());
    ASSERT_TRUE(tick_until([&] {
        return reported_starting("GNSS receiver back: data flows again from " + fake.path() + " after ",
                                 "track");
    }));
    session().close_gnss();
}

// A receiver behind a serial adapter that restarts in the middle of a GNSS-only capture (its
// start-up text, then NMEA only until it is configured again): the restart is noted once, its raw
// observations are told missing, in the device's health too, and back, and the recording, and the
// quality report made of it, name the stretch without them.
TEST_F(CaptureDevices, AReceiverThatRestartsIsNotedOnceAndTheReportNamesItsStretchWithoutRawData) {
    const std::filesystem::path stream = scratch.path() / "restarting.timed";
    ublox_f9p::testing_support::write_epochs(stream, std::string(12, 'R'));
    test::FakeReceiver fake(ZAVRIN_PYTHON3, stream);
    ASSERT_EQ(fake.start({"--timed", "--start-at-configuration", "--restart-at", "4.8"}), "");
    // The capture clock runs as the receiver's does.
    const auto began = std::chrono::steady_clock::now();
    const auto follow_the_clock = [&] {
        now_ns = 100 * kSecond + std::chrono::nanoseconds(std::chrono::steady_clock::now() - began).count();
    };
    factory.live_connected = true;
    ASSERT_TRUE(session().choose_source(SourceKind::GnssOnly));
    ASSERT_EQ(session().start({}), StartResult::Started);
    gnss::GnssSettings settings = receiver_on(fake.path());
    settings.configureReceiver = true;
    session().open_gnss(settings);

    const std::string back = "GNSS raw observations (RXM-RAWX) arrive again from " + fake.path() + " after ";
    std::string health_while_missing;
    ASSERT_TRUE(tick_until(
        [&] {
            follow_the_clock();
            if (session().gnss().raw_missing_since_ns() != 0) {
                health_while_missing = session().device_reading().summary;
            }
            return reported_starting(back, "track");
        },
        40'000))
        << "restarts " << session().gnss().counters().receiver_restarts << ", raw "
        << session().gnss().counters().rawx_messages;
    EXPECT_TRUE(reported_starting(
        "GNSS raw observations (RXM-RAWX) stopped: none from " + fake.path() + " since ", "warn"));
    EXPECT_EQ(health_while_missing.rfind("No raw observables (RXM-RAWX) since ", 0), 0u)
        << health_while_missing;
    EXPECT_EQ(session().device_reading().summary, "");
    // Its last epochs come with raw observations again.
    ASSERT_TRUE(tick_until([&] {
        follow_the_clock();
        return session().gnss().counters().rawx_messages >= 3;
    }));
    EXPECT_EQ(
        std::count(device_events.begin(), device_events.end(), DeviceEvent{kReceiverRestartedText, "warn"}),
        1);
    EXPECT_EQ(session().gnss().counters().receiver_restarts, 1u);
    session().stop();

    const recording::RecordingGaps gaps = session().recording_gaps();
    ASSERT_EQ(gaps.without_gnss_raw.size(), 1u);
    const recording::GapStretch stretch = gaps.without_gnss_raw.front();
    // From the last raw observation before the restart (4.5 s into the stream) to the first after
    // it (at 5.5 s), however late a busy machine reads them.
    EXPECT_GT(stretch.start_seconds, 4.0);
    EXPECT_GT(stretch.seconds, 0.1);
    EXPECT_LT(stretch.seconds, 20.0);

    desktop::SessionQaData qa;
    qa.recording_gaps = gaps;
    const std::filesystem::path report = scratch.path() / "qa-report.html";
    ASSERT_TRUE(desktop::write_session_qa_report(report, qa));
    std::ifstream in(report);
    const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(
        html.find("Stretches without GNSS raw observations (RXM-RAWX, while the receiver was heard)</span>"
                  "<span class=\"value\">1 ("),
        std::string::npos)
        << html;
    session().close_gnss();
}

// --- Correction link ---

TEST_F(CaptureDevices, TheCorrectionLinkOpensAndClosesWithTheReceiver) {
    const std::filesystem::path rtcm = kGnssData / "rtcm3" / "rtklib" / "GMSD7_20121014.rtcm3";
    test::LocalNtripCaster caster(
        ZAVRIN_PYTHON3, rtcm, "GMSD7",
        "GMSD;RTCM 3.1;1077(1),1087(1);2;GPS+GLO+QZS+BDS;GMSD;JPN;30.56;131.02;0;0;str2str;none;N;N;0");
    switch (caster.start()) {
    case test::LocalNtripCaster::Outcome::Serving:
        break;
    case test::LocalNtripCaster::Outcome::Missing:
        FAIL() << caster.reason() << "; scripts/install-deps.sh installs it";
    case test::LocalNtripCaster::Outcome::CannotServe:
        GTEST_SKIP() << "str2str cannot serve on this machine: " << caster.reason();
    }
    test::FakeReceiver fake(ZAVRIN_PYTHON3, ubx_log("ublox-zed-f9p-rtk.log"));
    ASSERT_EQ(fake.start(), "");

    gnss::GnssSettings settings = receiver_on(fake.path());
    settings.correctionSource = "ntrip";
    gnss::NtripConfig ntrip;
    ntrip.host = "127.0.0.1";
    ntrip.port = caster.port();
    ntrip.mountpoint = "GMSD7";
    settings.ntripUrl = gnss::ntrip_config_text(ntrip);
    const std::string address = "127.0.0.1:" + std::to_string(caster.port()) + "/GMSD7";

    session().open_gnss(settings);
    EXPECT_TRUE(events.noted("NTRIP: connecting to " + address));
    ASSERT_TRUE(session().gnss().readout());
    EXPECT_TRUE(session().gnss().readout()->corrections.expects_corrections);
    ASSERT_TRUE(tick_until(
        [&] {
            const OptionalReceiver receiver = session().gnss().readout();
            return receiver->corrections.connected && receiver->counters.correction_frames_written > 0;
        },
        30'000));

    session().close_gnss();
    EXPECT_TRUE(events.noted("GNSS receiver disconnected"));
    EXPECT_TRUE(events.noted("NTRIP: disconnected from " + address));
}

// A change of the correction link's status, which its own thread makes while nothing else moves,
// is told by the tick that first sees it: the panel's read-outs follow it when it happens.
TEST_F(CaptureDevices, AChangeOfTheCorrectionLinkIsToldByTheNextTick) {
    // A caster that takes the connection and never answers, until the test closes it.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // No receiver answers on this port; its link state changes only every few seconds.
    gnss::GnssSettings settings = receiver_on((scratch.path() / "no-such-receiver").string());
    settings.correctionSource = "ntrip";
    gnss::NtripConfig ntrip;
    ntrip.host = "127.0.0.1";
    ntrip.port = ntohs(address.sin_port);
    ntrip.mountpoint = "MP";
    settings.ntripUrl = gnss::ntrip_config_text(ntrip);
    session().open_gnss(settings);

    // Ticks, noting for each the link's status as seen after it and whether it told a change.
    struct Tick {
        gnss::CorrectionStatus seen;
        bool changed = false;
    };
    std::vector<Tick> ticks;
    const auto tick = [&] {
        const bool changed = session().tick().gnss.changed;
        ticks.push_back({session().gnss().readout()->corrections, changed});
    };
    for (int i = 0; i < 100; ++i) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string before = ticks.back().seen.text;
    ::close(listener);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ticks.back().seen.text == before && std::chrono::steady_clock::now() < deadline) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(ticks.back().seen.text, before) << "the link's status stayed \"" << before << "\"";
    tick();
    tick();
    // A change seen after tick n was seen by tick n itself or happened after its reading: then
    // tick n + 1 tells it.
    for (std::size_t n = 1; n + 1 < ticks.size(); ++n) {
        if (ticks[n].seen == ticks[n - 1].seen) continue;
        EXPECT_TRUE(ticks[n].changed || ticks[n + 1].changed)
            << "tick " << n << ": \"" << ticks[n - 1].seen.text << "\" -> \"" << ticks[n].seen.text << "\"";
    }
    session().close_gnss();
}

// --- Colour camera ---

TEST_F(CaptureDevices, TheCameraShowsStreamingInTheStepThatAnnouncesItWithItsLens) {
    script->sensor_timestamps = false;
    session().open_camera(test_support::fake_camera_backend(script), {});
    // The camera thread opens the device and grabs while no step has run.
    ASSERT_TRUE(wait_for([&] { return script->all_frames_handed_on(); }));
    EXPECT_FALSE(session().camera().streaming());
    EXPECT_EQ(session().camera().intrinsics_text(), "");

    const PumpTickResult tick = session().tick();
    EXPECT_TRUE(tick.camera.streaming_started);
    EXPECT_TRUE(tick.changed);
    EXPECT_TRUE(session().camera().streaming());
    EXPECT_EQ(session().camera().intrinsics_text(), kLens);
    EXPECT_EQ(tick.camera.events,
              (std::vector<DeviceEvent>{{kCameraHostTimestampsEvent, {}, EventLevel::Warning},
                                        {"Camera streaming: " + kLens, {}}}));
    // Once only.
    EXPECT_FALSE(session().tick().camera.streaming_started);
}

TEST_F(CaptureDevices, CameraFramesGoToTheRecorderOnlyWhileCapturingAndToTheTapAlways) {
    std::vector<std::uint64_t> tapped;
    session().set_camera_frame_tap(
        [&](const camera::CameraFrame& frame) { tapped.push_back(frame.frame_sequence); });
    session().open_camera(test_support::fake_camera_backend(script), {});
    ASSERT_TRUE(tick_until([&] { return session().camera().streaming(); }));

    script->add_frames(1, 3);  // before the capture: tapped, not recorded
    ASSERT_TRUE(tick_until([&] { return tapped.size() == 3; }));
    ASSERT_EQ(session().start({}), StartResult::Started);
    script->add_frames(4, 5);
    ASSERT_TRUE(tick_until([&] { return tapped.size() == 8; }));
    EXPECT_EQ(factory.newest_recorder->camera_frames, (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(session().camera().counters().frames_recorded(), 5u);
    ASSERT_TRUE(session().pause());
    script->add_frames(9, 2);
    ASSERT_TRUE(tick_until([&] { return tapped.size() == 10; }));
    EXPECT_EQ(factory.newest_recorder->camera_frames.size(), 5u);
    EXPECT_EQ(session().camera().view()->frames_recorded, 5u);
}

TEST_F(CaptureDevices, APreviewIsPickedOnlyWhileOneIsWantedAndDue) {
    session().open_camera(test_support::fake_camera_backend(script), {});
    ASSERT_TRUE(tick_until([&] { return session().camera().streaming(); }));
    script->add_frames(1, 1);
    ASSERT_TRUE(wait_for([&] { return script->all_frames_handed_on(); }));
    EXPECT_FALSE(session().tick().camera.preview);

    // The image still waiting is shown once something wants it.
    session().set_camera_preview_wanted(true);
    const PumpTickResult first = session().tick();
    ASSERT_TRUE(first.camera.preview);
    EXPECT_EQ(first.camera.preview->frame_sequence, 1u);
    // The next one waits for the preview interval on the session's clock.
    script->add_frames(2, 1);
    ASSERT_TRUE(wait_for([&] { return script->all_frames_handed_on(); }));
    EXPECT_FALSE(session().tick().camera.preview);
    now_ns += kSecond;
    const PumpTickResult later = session().tick();
    ASSERT_TRUE(later.camera.preview);
    EXPECT_EQ(later.camera.preview->frame_sequence, 2u);
}

TEST_F(CaptureDevices, ARefusingCameraIsReportedOnceAndAVanishedOneIsClosed) {
    script->opens = false;
    script->status = "";
    session().open_camera(test_support::fake_camera_backend(script), {});
    ASSERT_TRUE(tick_until([&] { return last_camera.refused.has_value(); }));
    EXPECT_EQ(*last_camera.refused, "no reason reported");
    EXPECT_TRUE(reported("Camera refused to start: no reason reported", EventLevel::Warning));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(session().tick().camera.refused);

    {
        const std::lock_guard<std::mutex> guard(script->lock);
        script->opens = true;
    }
    session().open_camera(test_support::fake_camera_backend(script), {});
    ASSERT_TRUE(tick_until([&] { return session().camera().streaming(); }));
    {
        const std::lock_guard<std::mutex> guard(script->lock);
        script->disconnected = true;
    }
    ASSERT_TRUE(tick_until([&] { return last_camera.disconnected; }));
    EXPECT_TRUE(reported(kCameraDisconnectedEvent, EventLevel::Warning));
    EXPECT_FALSE(session().camera().open_now());
    EXPECT_FALSE(session().camera().streaming());
    EXPECT_FALSE(session().camera().view());
}

}  // namespace
}  // namespace zavrin::capture
