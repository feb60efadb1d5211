// Real recordings through the capture session: the synthetic source into a session file that
// our reader and the independent MCAP reader (@mcap/core) read back, a volume that fills up,
// and a live rebuild against the stand-in Avia.

#include "capture/capture_session.hpp"

#include "../livox_avia/fake_avia_process.hpp"
#include "../mcap/mcap_peer.hpp"
#include "capture_fakes.hpp"
#include "deliverables/map_exports.hpp"
#include "fastest_avia_stream.hpp"
#include "held_disk.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_worker.hpp"
#include "recording/capture_config_reader.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"
#include "replay/session_reader.hpp"
#include "support/scratch_folder.hpp"
#include "support/small_volume.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zavrin::capture {
namespace {

using namespace std::chrono_literals;
using testing::RecordedEvents;

// 15 ms per pump tick: 5 s of capture.
constexpr int kFiveSecondsOfTicks = 5000 / 15;

std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wall_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class RecordingTest : public ::testing::Test {
protected:
    CaptureInputs inputs() {
        CaptureInputs in;
        in.capture_directory = [this] { return scratch.path(); };
        in.device_settings = [this] { return device; };
        in.steady_ns = steady_now;
        in.system_ns = wall_now;
        return in;
    }

    test_support::ScratchFolder scratch{"zavrin-capture-recording"};
    livox_avia::DeviceSettings device;
    RecordedEvents events;
    desktop::ScenePointStore store;
    // Maps as the application does with its default capture profile.
    desktop::MappingWorker worker{store,
                                  desktop::mapping_config_for_profile(desktop::CaptureProfile::Outdoor)};
};

// Timings that find the stand-in on loopback quickly and connect again soon after a link ends.
livox_avia::LiveAviaTimings reconnecting_timings() {
    livox_avia::LiveAviaTimings timings;
    timings.receive_wait_ms = 20;
    timings.probe_interval_ms = 50;
    timings.probe_interval_max_ms = 500;
    timings.handshake_timeout_ms = 300;
    timings.command_timeout_ms = 150;
    timings.heartbeat_period_ms = 100;
    timings.reconnect_pause_ms = 100;
    return timings;
}

CaptureConfigValues sample_config() {
    CaptureConfigValues values;
    values.profile = "outdoor";
    values.return_mode = "first";
    values.scan_pattern = "flower";
    values.imu_from_lidar = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.04165, 0.02326, -0.0284};
    values.build_commit = "test";
    return values;
}

TEST_F(RecordingTest, FiveSecondsOfSyntheticCaptureReadBackByBothReaders) {
    StandardSourceFactory factory;
    CaptureSession session(factory, worker, events, inputs());
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    for (int i = 0; i < kFiveSecondsOfTicks; ++i) session.tick();
    ASSERT_EQ(session.stop(), StopOutcome::Saved);
    // Once the recorder has closed the file, all it was handed is in it.
    const std::uint64_t recorded = session.packets_recorded();
    EXPECT_EQ(recorded, static_cast<std::uint64_t>(kFiveSecondsOfTicks) * 16);
    EXPECT_EQ(session.controller().dropped_count(), 0u);
    const auto path = session.session_path();
    ASSERT_EQ(events.stopped.back(), std::make_pair(path, true));

    const replay::SessionContents contents = replay::read_session(path);
    ASSERT_EQ(contents.error, "");
    ASSERT_EQ(contents.packets.size(), recorded);
    for (std::size_t i = 1; i < contents.packets.size(); ++i) {
        ASSERT_LE(contents.packets[i - 1].host_time_ns, contents.packets[i].host_time_ns) << i;
    }
    const auto config = recording::read_capture_config_metadata(path);
    ASSERT_TRUE(config.has_value());
    // MCAP keeps a record's pairs as a map, so they come back ordered by key.
    auto expected = capture_config_entries(sample_config());
    std::sort(expected.begin(), expected.end());
    auto stored = *config;
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);

    ASSERT_EQ(mcap::testing::peer_missing_reason(), "");
    const auto out = mcap::testing::run_peer("read", path);
    ASSERT_TRUE(out.has_value()) << "the peer could not read the session";
    const nlohmann::json peer = nlohmann::json::parse(*out);
    EXPECT_TRUE(peer["streamDone"].get<bool>());
    EXPECT_EQ(peer["messageCount"], std::to_string(recorded));
    ASSERT_EQ(peer["metadata"].size(), 3u);
    EXPECT_EQ(peer["metadata"][0]["name"], kCaptureConfigRecord);
    EXPECT_EQ(peer["metadata"][0]["metadata"]["profile"], "outdoor");
    EXPECT_EQ(peer["metadata"][0]["metadata"]["rig.imu_from_lidar"], expected[6].second);
    // The stretches without LiDAR data and without IMU data, stored at the Stop: none.
    EXPECT_EQ(peer["metadata"][1]["name"], recording::kCaptureGapsRecordName);
    EXPECT_EQ(peer["metadata"][1]["metadata"]["lidar_stretches"], "0");
    EXPECT_EQ(peer["metadata"][1]["metadata"]["imu_stretches"], "0");
    // What the file lacks of what the device sent, stored as the file closes, last: nothing.
    EXPECT_EQ(peer["metadata"][2]["name"], recording::kCaptureLossRecordName);
    EXPECT_EQ(peer["metadata"][2]["metadata"]["never_arrived"], "0");
    EXPECT_EQ(peer["metadata"][2]["metadata"]["dropped_by_driver_ring"], "0");
    EXPECT_EQ(peer["metadata"][2]["metadata"]["dropped_by_recorder"], "0");
    EXPECT_EQ(peer["metadata"][2]["metadata"]["left_in_driver_ring"], "0");
    const auto& messages = peer["messages"];
    ASSERT_EQ(messages.size(), recorded);
    for (std::size_t i = 1; i < messages.size(); ++i) {
        ASSERT_LT(messages[i - 1]["sequence"].get<std::uint64_t>(),
                  messages[i]["sequence"].get<std::uint64_t>());
    }
    // No camera and no GNSS receiver in this capture: no sidecars beside the session.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".camera.txt"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".gnss.txt"));
}

TEST_F(RecordingTest, StopBeforeAnyDataLeavesNoFile) {
    StandardSourceFactory factory;
    CaptureSession session(factory, worker, events, inputs());
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    EXPECT_EQ(session.stop(), StopOutcome::NothingRecorded);
    EXPECT_FALSE(std::filesystem::exists(session.session_path()));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "sessions"));
    EXPECT_EQ(events.notes.back(), "Capture stopped with no sensor data; no empty session was saved");
}

TEST_F(RecordingTest, AFullVolumeStopsTheCaptureAndLeavesASafeFinishedFile) {
    // The volume has room until about 100 kB of session are written. The recorder's writer thread
    // asks while this thread updates the figure, so it is an atomic.
    std::atomic<std::uint64_t> written_guess{0};
    recording::McapSinkHooks hooks;
    hooks.free_space = [&written_guess](const std::filesystem::path&) -> std::optional<std::uint64_t> {
        return written_guess.load() < 100'000 ? std::optional<std::uint64_t>(1ull << 40)
                                              : std::optional<std::uint64_t>(kRecorderReserveBytes / 2);
    };
    StandardSourceFactory factory({}, hooks);
    CaptureSession session(factory, worker, events, inputs());
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    int ticks = 0;
    while (session.state() == CaptureState::Capturing && ticks < 3000) {
        session.tick();
        written_guess = session.bytes_recorded();
        ++ticks;
        std::this_thread::sleep_for(1ms);  // let the writer thread meet the full volume
    }
    ASSERT_NE(session.state(), CaptureState::Capturing);
    const auto path = session.session_path();
    // Stopped, not failed: the recorder stopped before the reserve was touched, so the file is
    // finished whole and the operator is told it is safe.
    EXPECT_EQ(session.state(), CaptureState::Complete);
    EXPECT_TRUE(session.stopped_for_full_volume());
    ASSERT_EQ(events.stopped.size(), 1u);
    EXPECT_EQ(events.stopped[0], std::make_pair(path, true));
    const std::string& last = events.notes.back();
    EXPECT_EQ(last.rfind("Capture stopped: this volume is out of room, writing ", 0), 0u) << last;
    const std::string safe =
        ". The scan captured before the drive filled was finalized and is safe to replay: " + path.string();
    ASSERT_GE(last.size(), safe.size());
    EXPECT_EQ(last.substr(last.size() - safe.size()), safe) << last;

    const replay::SessionContents contents = replay::read_session(path);
    EXPECT_EQ(contents.error, "");
    EXPECT_GT(contents.packets.size(), 0u);
    EXPECT_TRUE(recording::read_capture_config_metadata(path).has_value());
    ASSERT_EQ(mcap::testing::peer_missing_reason(), "");
    const auto out = mcap::testing::run_peer("read", path);
    ASSERT_TRUE(out.has_value()) << "the peer could not read the session";
    const nlohmann::json peer = nlohmann::json::parse(*out);
    EXPECT_TRUE(peer["streamDone"].get<bool>());
    EXPECT_EQ(peer["messageCount"], std::to_string(contents.packets.size()));
}

// The program's recorders, on a volume far smaller than the 2 GiB a start asks for: the start is
// let through, and the recorder sees the volume as it is. Its LiDAR is streaming, its datagrams
// waiting in a ring as the driver's do until the pump takes them.
class SmallVolumeFactory final : public CaptureSourceFactory {
public:
    BuiltSource make_source(SourceKind kind, const livox_avia::DeviceSettings& device,
                            const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != SourceKind::Live) {
            return standard_.make_source(kind, device, last_device);
        }
        auto source = std::make_unique<testing::FakeSource>(nullptr, "live", false);
        source->tells_waiting = true;
        source->driver_phase = kPhaseSampling;
        live = source.get();
        BuiltSource built;
        built.live = source.get();
        built.source = std::move(source);
        return built;
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(const std::filesystem::path& path) override {
        return standard_.make_recorder(path);
    }
    std::optional<std::uint64_t> free_space(const std::filesystem::path&) const override {
        return 1ull << 40;
    }

    testing::FakeSource* live = nullptr;

private:
    StandardSourceFactory standard_;
};

// A real volume filled by another program while the LiDAR streams and the capture writes, and
// kept full, with room for the file's end but not for another chunk (one is over 200 kB): the
// recorder stops, the packets it then could not write, its last chunk's among them, are told as
// dropped by the recorder, at the Stop and in the file's loss record, and the file it closed whole
// is called whole, reads whole and holds the record of its stretches without data too. What the
// stop left in the driver's ring is the full disk's, as the recorder's note says, and the device's
// health blames the device for none of it.
TEST_F(RecordingTest, AVolumeFilledByAnotherProgramLeavesAFileCalledWholeThatCountsWhatTheDiskRefused) {
    test_support::SmallVolume volume(scratch.path() / "volume", 24ull << 20);
    if (!volume.refused().empty()) GTEST_SKIP() << volume.refused();
    SmallVolumeFactory factory;
    CaptureInputs in = inputs();
    in.capture_directory = [&volume] { return volume.path(); };
    CaptureSession session(factory, worker, events, std::move(in));
    ASSERT_TRUE(session.choose_source(SourceKind::Live));
    livox_avia::SyntheticSource device(livox_avia::avia_rate_config());
    device.start();
    // A pump period's datagrams of the Avia arrive before each tick.
    const auto stream = [&factory, &device] {
        for (int i = 0; i < 40; ++i) factory.live->waiting.push_back(*device.take_packet());
    };
    stream();
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    const auto tick_until = [&session, &stream](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            stream();
            session.tick();
            std::this_thread::sleep_for(1ms);
        }
        return done();
    };
    // A chunk is on the disk once the file has grown past its header.
    ASSERT_TRUE(tick_until([&session] { return session.file_bytes() > 64 * 1024; }));
    ASSERT_TRUE(volume.fill_leaving(64 * 1024));
    ASSERT_TRUE(tick_until([&session] { return session.state() != CaptureState::Capturing; }));

    const std::string path = session.session_path().string();
    const recording::RecordingLoss loss = session.recording_loss();
    EXPECT_EQ(session.state(), CaptureState::Complete);
    EXPECT_TRUE(session.stopped_for_full_volume());
    ASSERT_EQ(events.stopped.size(), 1u);
    EXPECT_EQ(events.stopped[0], std::make_pair(session.session_path(), true));
    EXPECT_FALSE(events.noted("Capture stopped, finalize FAILED"));
    EXPECT_GT(loss.recorder_dropped, 0u) << "the disk refused packets the recorder had taken";
    const std::string finalized = "Capture stopped, session finalized: " + path +
                                  ". The session file lacks " + recording::recording_loss_text(loss);
    EXPECT_TRUE(events.noted(finalized)) << finalized;
    const std::string& last = events.notes.back();
    EXPECT_EQ(last.rfind("Capture stopped: this volume is out of room, writing ", 0), 0u) << last;
    EXPECT_NE(
        last.find(". The scan captured before the drive filled was finalized and is safe to replay: " + path),
        std::string::npos)
        << last;

    // What the recorder took is in the file or counted as dropped, and the file says so.
    const replay::SessionContents contents = replay::read_session(path);
    ASSERT_EQ(contents.error, "");
    EXPECT_EQ(contents.packets.size(), session.packets_recorded());
    EXPECT_EQ(session.controller().accepted_packets_lost(), loss.recorder_dropped);
    const std::optional<recording::RecordingLoss> stored = recording::read_recording_loss(path);
    ASSERT_TRUE(stored.has_value()) << "the file holds no loss record";
    EXPECT_EQ(stored->recorder_dropped, loss.recorder_dropped);
    EXPECT_EQ(stored->left_in_ring, loss.left_in_ring);
    EXPECT_EQ(recording::read_recording_gaps(path), recording::RecordingGaps{})
        << "the file holds no record of its stretches without data";

    // The datagrams the ring held when the recorder stopped are lost to the file, by the full disk.
    EXPECT_GT(loss.left_in_ring, 0u);
    EXPECT_EQ(loss.never_arrived + loss.ring_dropped, 0u);
    EXPECT_EQ(session.lost_before_recorder(), 0u);
    EXPECT_EQ(device_health_word(session.device_reading()), (SectionWord{"OK", "ok", ""}));
    const std::string recorder_note =
        "The disk is full: the recording stopped, and the session file lacks " +
        std::to_string(loss.recorder_dropped) + " packets the recorder could not write and " +
        std::to_string(loss.left_in_ring) + " packets still waiting in the driver's ring.";
    EXPECT_EQ(recorder_word(session.recorder_reading()).note, recorder_note);
    ASSERT_EQ(mcap::testing::peer_missing_reason(), "");
    const auto out = mcap::testing::run_peer("read", path);
    ASSERT_TRUE(out.has_value()) << "the peer could not read the session";
    const nlohmann::json peer = nlohmann::json::parse(*out);
    EXPECT_TRUE(peer["streamDone"].get<bool>());
    EXPECT_EQ(peer["messageCount"], std::to_string(contents.packets.size()));
    EXPECT_EQ(peer["messages"].size(), contents.packets.size());
    ASSERT_EQ(peer["metadata"].size(), 3u);
    EXPECT_EQ(peer["metadata"][1]["name"], recording::kCaptureGapsRecordName);
    EXPECT_EQ(peer["metadata"][2]["name"], recording::kCaptureLossRecordName);
    EXPECT_EQ(peer["metadata"][2]["metadata"]["dropped_by_recorder"], std::to_string(loss.recorder_dropped));
}

// The recorder a capture makes, its disk held up for three seconds of the device's fastest stream
// (7,700 packets a second): it takes every packet meanwhile, and once the disk takes bytes again
// the file holds them all, in order.
TEST_F(RecordingTest, ARecorderWhoseDiskStallsForThreeSecondsAtTheFastestStreamLosesNothing) {
    auto disk = std::make_shared<testing::HeldDisk>();
    const std::filesystem::path path = scratch.path() / "held.mcap";
    std::unique_ptr<recording::RecordingSink> recorder = testing::recorder_on_held_disk(path, disk);
    testing::FastestAviaStream stream(1'700'000'000'000'000'000);
    const std::uint64_t stalled_packets = 3 * testing::kFastestPacketsPerSecond;
    std::uint64_t refused = 0;
    ASSERT_TRUE(recorder->write_packet(stream.next()));
    ASSERT_TRUE(disk->writer_held_within(60s)) << "the writer never reached the disk";
    for (std::uint64_t i = 1; i < stalled_packets; ++i) {
        refused += recorder->write_packet(stream.next()) ? 0 : 1;
    }
    EXPECT_TRUE(disk->held()) << "the disk took bytes before it was let go";
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(recorder->dropped(), 0u);
    EXPECT_EQ(stream.points_sent(), 3 * testing::kFastestPointDatagramsPerSecond);
    EXPECT_EQ(stream.imu_sent(), 3 * testing::kFastestImuReadingsPerSecond);
    disk->let_go();
    ASSERT_TRUE(recorder->close());

    const replay::SessionContents contents = replay::read_session(path);
    ASSERT_EQ(contents.error, "");
    ASSERT_EQ(contents.packets.size(), stalled_packets);
    std::uint64_t points = 0;
    for (std::size_t i = 0; i < contents.packets.size(); ++i) {
        if (i > 0) {
            ASSERT_LE(contents.packets[i - 1].host_time_ns, contents.packets[i].host_time_ns) << i;
        }
        points += contents.packets[i].bytes[domain::kDataTypeOffset] == 7 ? 1 : 0;
    }
    EXPECT_EQ(points, stream.points_sent());
}

// The told events whose text begins with `start`.
std::vector<RecordedEvents::Told> told_starting(const RecordedEvents& events, const std::string& start) {
    std::vector<RecordedEvents::Told> found;
    for (const RecordedEvents::Told& told : events.told) {
        if (told.text.rfind(start, 0) == 0) found.push_back(told);
    }
    return found;
}

// A capture whose disk is held for three seconds: what waits for the disk is not counted as
// recorded, the log says when packets begin to wait longer than a second and when they no
// longer do, and once the disk takes bytes again the counts are what the file holds.
TEST_F(RecordingTest, AWriterHeldForThreeSecondsIsToldAndOnlyWhatReachedTheFileCounts) {
    auto disk = std::make_shared<testing::HeldDisk>();
    StandardSourceFactory factory({}, testing::held_disk_hooks(disk));
    CaptureSession session(factory, worker, events, inputs());
    const testing::LetGoAtExit let_go_at_exit(disk);
    const auto tick_until = [&session](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            session.tick();
            std::this_thread::sleep_for(15ms);
        }
        return done();
    };
    const std::string waits = "The recorder waits for the disk: packets have waited ";
    const std::string writes = "The recorder writes again: packets waited up to ";
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    session.tick();
    ASSERT_TRUE(disk->writer_held_within(60s)) << "the writer never reached the disk";
    ASSERT_TRUE(tick_until([&session] { return session.recorder_held(); }));
    const std::vector<RecordedEvents::Told> began = told_starting(events, waits);
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0].level, EventLevel::Warning);
    EXPECT_NE(began[0].text.find(" s and are not in the session file yet"), std::string::npos)
        << began[0].text;
    ASSERT_TRUE(tick_until([&session] { return session.recorder_wait_seconds() >= 3.0; }));

    EXPECT_TRUE(disk->held());
    EXPECT_GT(session.controller().sink().pending_packets().packets, 150u) << "three seconds of packets wait";
    EXPECT_EQ(session.packets_recorded(), 0u) << "nothing reached the file";
    EXPECT_EQ(session.bytes_recorded(), 0u);
    EXPECT_EQ(session.point_returns_recorded(), 0u);
    EXPECT_TRUE(told_starting(events, writes).empty());
    EXPECT_EQ(told_starting(events, waits).size(), 1u) << "told once, as it begins";

    disk->let_go();
    ASSERT_TRUE(tick_until([&session] { return !session.recorder_held(); }));
    const std::vector<RecordedEvents::Told> ended = told_starting(events, writes);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].level, EventLevel::Info);
    EXPECT_GE(std::stod(ended[0].text.substr(writes.size())), 3.0) << ended[0].text;
    EXPECT_GT(session.packets_recorded(), 0u);
    ASSERT_EQ(session.stop(), StopOutcome::Saved);

    const replay::SessionContents contents = replay::read_session(session.session_path());
    ASSERT_EQ(contents.error, "");
    std::uint64_t returns = 0;
    for (const domain::RawPacket& packet : contents.packets)
        returns += domain::point_returns_in(packet.bytes);
    EXPECT_EQ(session.packets_recorded(), contents.packets.size());
    EXPECT_EQ(session.point_returns_recorded(), returns);
    EXPECT_GT(returns, 0u);
}

TEST_F(RecordingTest, LiveRebuildWhileStreamingRebindsTheDevicePorts) {
    livox_avia::testing_support::FakeAviaProcess fake;
    ASSERT_EQ(fake.start({"--code", "3WEDH7600101621"}), "");
    const livox_avia::LiveAviaTimings timings = reconnecting_timings();
    device.discovery_timeout_ms = 3000;
    StandardSourceFactory factory({}, {}, timings);
    CaptureSession session(factory, worker, events, inputs());

    const auto stream_until_sampling = [&session] {
        std::uint64_t moved = 0;
        for (int i = 0; i < 4000; ++i) {  // a minute at least: the stand-in device is slow under load
            moved += session.tick().packets_moved;
            if (session.live()->phase() == kPhaseSampling && moved > 20) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    };
    ASSERT_TRUE(session.choose_source(SourceKind::Live));
    ASSERT_TRUE(stream_until_sampling()) << "phase " << int(session.live()->phase());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(session.reconnect_live());
        ASSERT_TRUE(stream_until_sampling())
            << "round " << round << ", phase " << int(session.live()->phase());
    }
    for (const auto& note : events.notes) {
        EXPECT_EQ(note.find("in use"), std::string::npos) << note;
        EXPECT_EQ(note.find("-> Failed"), std::string::npos) << note;
    }
}

// Stop ends the LiDAR driver with the capture; Start Capture right after it, before the new driver
// has found the device again, still records: the start waits for the device to stream.
TEST_F(RecordingTest, StartStopStartAgainstTheStandInAviaRecordsBothCaptures) {
    livox_avia::testing_support::FakeAviaProcess fake;
    ASSERT_EQ(fake.start({"--code", "3WEDH7600101621"}), "");
    const livox_avia::LiveAviaTimings timings = reconnecting_timings();
    device.discovery_timeout_ms = 30000;
    StandardSourceFactory factory({}, {}, timings);
    CaptureSession session(factory, worker, events, inputs());

    // A minute at least for each wait: the stand-in device is slow under load.
    const auto tick_until = [&session](const auto& done) {
        for (int i = 0; i < 4000; ++i) {
            session.tick();
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    };
    const auto capture_some_packets = [&] {
        return tick_until([&session] {
            return session.state() == CaptureState::Capturing && session.packets_recorded() > 50;
        });
    };
    ASSERT_TRUE(session.choose_source(SourceKind::Live));
    ASSERT_TRUE(tick_until([&session] { return session.live()->phase() == kPhaseSampling; }));
    ASSERT_EQ(session.start({}), StartResult::Started);
    ASSERT_TRUE(capture_some_packets());
    ASSERT_EQ(session.stop(), StopOutcome::Saved);
    const auto first = session.session_path();
    EXPECT_TRUE(session.recorder_ready());
    EXPECT_TRUE(session.live_closed_by_stop());

    const StartResult second = session.start({});
    EXPECT_TRUE(second == StartResult::Started || session.start_waiting()) << int(second);
    EXPECT_FALSE(events.noted("Start Capture refused: source not ready"));
    ASSERT_TRUE(capture_some_packets())
        << "phase " << int(session.live()->phase()) << ", notice " << session.start_notice();
    EXPECT_EQ(session.start_notice(), "");
    const std::uint64_t recorded = session.packets_recorded();
    ASSERT_EQ(session.stop(), StopOutcome::Saved);
    const auto again = session.session_path();
    EXPECT_NE(again, first);
    ASSERT_EQ(events.started.size(), 2u);
    EXPECT_EQ(events.stopped.size(), 2u);
    for (const auto& path : {first, again}) {
        const replay::SessionContents contents = replay::read_session(path);
        EXPECT_EQ(contents.error, "") << path;
        EXPECT_GT(contents.packets.size(), 50u) << path;
    }
    EXPECT_GE(replay::read_session(again).packets.size(), recorded);
}

std::uint64_t stamp_of(const domain::RawPacket& packet) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        stamp |= static_cast<std::uint64_t>(packet.bytes[10 + i]) << (8 * i);
    }
    return stamp;
}

// The stand-in's running numbers of one data type that the file holds, in order: the stamps of
// its clock, which runs at `period_ns` a datagram.
std::vector<std::uint64_t> numbers_in_file(const replay::SessionContents& contents, std::uint8_t data_type,
                                           std::uint64_t period_ns) {
    std::vector<std::uint64_t> numbers;
    for (const domain::RawPacket& packet : contents.packets) {
        if (packet.bytes.size() >= 18 && packet.bytes[9] == data_type) {
            numbers.push_back(stamp_of(packet) / period_ns);
        }
    }
    return numbers;
}

// The numbers between the first and the last that the file does not hold.
std::vector<std::uint64_t> missing_numbers(const std::vector<std::uint64_t>& numbers) {
    std::vector<std::uint64_t> missing;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        for (std::uint64_t n = numbers[i - 1] + 1; n < numbers[i]; ++n) {
            missing.push_back(n);
        }
    }
    return missing;
}

// What the capture noted of packet loss, one note a line.
std::string packet_loss_notes(const RecordedEvents& events) {
    std::string found;
    for (const std::string& note : events.notes) {
        if (note.find("Packet loss") != std::string::npos) found += "\n" + note;
    }
    return found;
}

struct HeldPumpCase {
    const char* name;
    std::vector<std::uint64_t> left_out;  // point datagrams the stand-in numbers but never sends
    std::string seconds_told;             // how long of the stream the Stop says they were
    int holds = 3;
    std::chrono::milliseconds hold = 1000ms;  // each time the thread that ticks is away
};

// `count` datagram numbers from `first` on.
std::vector<std::uint64_t> run_of(std::uint64_t first, std::uint64_t count) {
    std::vector<std::uint64_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

class FullRateRecording : public RecordingTest, public ::testing::WithParamInterface<HeldPumpCase> {};

// The device's fastest stream (7,500 triple-return datagrams and 200 IMU readings a second)
// while the thread that ticks the session is held, as a window busy drawing holds the GUI thread:
// for a second at a time, three times, and for longer than the driver's ring holds. The file holds
// every datagram the device sent, and what the device's numbering shows missing is counted as lost
// and marked once on the timeline.
TEST_P(FullRateRecording, TheFileHoldsEveryDatagramAndEveryGapIsCounted) {
    const HeldPumpCase& c = GetParam();
    std::string left_out;
    for (const std::uint64_t number : c.left_out) {
        left_out += (left_out.empty() ? "" : ",") + std::to_string(number);
    }
    livox_avia::testing_support::FakeAviaProcess fake;
    ASSERT_EQ(fake.start({"--rate", "7500", "--imu-rate", "200", "--clock", "--duration", "90",
                          "--heartbeat-timeout", "3", "--skip", left_out}),
              "");
    livox_avia::LiveAviaTimings timings;
    timings.receive_wait_ms = 20;
    timings.probe_interval_ms = 50;
    timings.handshake_timeout_ms = 300;
    timings.command_timeout_ms = 150;
    device.discovery_timeout_ms = 5000;
    device.return_mode = livox_avia::ReturnMode::Triple;
    StandardSourceFactory factory({}, {}, timings);
    CaptureSession session(factory, worker, events, inputs());
    ASSERT_TRUE(session.choose_source(SourceKind::Live));
    const auto sampling_deadline = std::chrono::steady_clock::now() + 60s;  // the stand-in is slow under load
    while (session.live()->phase() != kPhaseSampling &&
           std::chrono::steady_clock::now() < sampling_deadline) {
        session.tick();
        std::this_thread::sleep_for(15ms);
    }
    ASSERT_EQ(session.live()->phase(), kPhaseSampling);
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);

    const auto tick_for = [&session](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            session.tick();
            std::this_thread::sleep_for(15ms);
        }
    };
    for (int held = 0; held < c.holds; ++held) {
        tick_for(1000ms);
        std::this_thread::sleep_for(c.hold);  // the thread that ticks is away
    }
    tick_for(1500ms);
    const std::uint64_t lost = session.packets_lost();
    const std::uint64_t ring_dropped = session.live()->ring_dropped();
    const std::uint64_t recorder_dropped = session.controller().dropped_count();
    ASSERT_EQ(session.stop(), StopOutcome::Saved);

    const replay::SessionContents contents = replay::read_session(session.session_path());
    ASSERT_EQ(contents.error, "");
    EXPECT_EQ(contents.packets.size(), session.packets_recorded())
        << "the count shown is what the file holds";
    EXPECT_EQ(std::filesystem::file_size(session.session_path()), session.file_bytes());
    const std::vector<std::uint64_t> points = numbers_in_file(contents, 7, 1'000'000'000 / 7'500);
    const std::vector<std::uint64_t> imu = numbers_in_file(contents, 6, 1'000'000'000 / 200);
    ASSERT_GT(points.size(), 7500u * 5) << "the stand-in did not keep its rate";
    ASSERT_LT(points.front(), c.left_out.empty() ? 7500u : c.left_out.front());
    ASSERT_GT(points.back(), c.left_out.empty() ? 0u : c.left_out.back());
    EXPECT_EQ(missing_numbers(points), c.left_out);
    EXPECT_EQ(missing_numbers(imu), std::vector<std::uint64_t>{});
    EXPECT_EQ(ring_dropped, 0u);
    EXPECT_EQ(recorder_dropped, 0u);
    EXPECT_EQ(lost, c.left_out.size());

    // The Stop tells what the file lacks, by cause and in seconds of the device's stream, as a
    // warning; the file says it again, for its quality report.
    const recording::RecordingLoss loss = session.recording_loss();
    EXPECT_EQ(loss.never_arrived, c.left_out.size());
    EXPECT_EQ(loss.ring_dropped, 0u);
    EXPECT_EQ(loss.recorder_dropped, 0u);
    EXPECT_NEAR(loss.seconds(), static_cast<double>(c.left_out.size()) / 7'500, 0.01);
    const std::string path = session.session_path().string();
    const std::string finalized =
        "Capture stopped, session finalized: " + path +
        (c.left_out.empty() ? "" : ". The session file lacks " + recording::recording_loss_text(loss));
    const auto told =
        std::find_if(events.told.begin(), events.told.end(),
                     [&finalized](const RecordedEvents::Told& t) { return t.text == finalized; });
    ASSERT_NE(told, events.told.end()) << finalized;
    EXPECT_EQ(told->level, c.left_out.empty() ? EventLevel::Info : EventLevel::Warning);
    if (!c.left_out.empty()) {
        EXPECT_NE(finalized.find("never arrived " + std::to_string(c.left_out.size()) + " (" +
                                 c.seconds_told + ")"),
                  std::string::npos)
            << finalized;
    }
    const std::optional<recording::RecordingLoss> stored = recording::read_recording_loss(path);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->datagrams(), loss.datagrams());
    EXPECT_NEAR(stored->never_arrived_seconds, loss.never_arrived_seconds, 0.001);
    desktop::SessionQaInputs qa;
    qa.recording_loss = stored;
    const std::filesystem::path report = scratch.path() / "qa-report.html";
    ASSERT_TRUE(desktop::write_session_qa(qa, report));
    std::ifstream report_file(report);
    const std::string html((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<span class=\"label\">Never arrived (missing from the device's sequence)</span>"
                        "<span class=\"value\">" +
                        std::to_string(c.left_out.size()) + " (" + c.seconds_told + ")</span>"),
              std::string::npos)
        << html;

    const auto& lines = session.markers().lines();
    const auto loss_marks = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("|warn|Packet loss started") != std::string::npos;
    });
    EXPECT_EQ(loss_marks, c.left_out.empty() ? 0 : 1);
    if (!c.left_out.empty()) {
        // The first gap is the first run of numbers left out, seen at once.
        std::size_t first_run = 1;
        while (first_run < c.left_out.size() && c.left_out[first_run] == c.left_out[first_run - 1] + 1) {
            ++first_run;
        }
        // A loaded host that reads the datagrams after the hole late can have part of it counted
        // first and the rest once the stream's lead has settled; the note tells the first count,
        // which is never more than the run, and the Stop above tells the whole.
        const std::string prefix =
            "Packet loss started (recorder 0, driver's ring 0 (dropped before the recorder, not in "
            "the file), missing from the device's stream ";
        const auto started = std::find_if(events.notes.begin(), events.notes.end(),
                                          [&prefix](const std::string& n) { return n.starts_with(prefix); });
        ASSERT_NE(started, events.notes.end()) << "noted instead: " << packet_loss_notes(events);
        const std::uint64_t first_told = std::stoull(started->substr(prefix.size()));
        EXPECT_GT(first_told, 0u) << *started;
        EXPECT_LE(first_told, first_run) << *started;
        EXPECT_TRUE(started->ends_with(") -- see the packet counters")) << *started;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeldForASecond, FullRateRecording,
    ::testing::Values(HeldPumpCase{"NothingLeftOut", {}, "0.0 s"},
                      HeldPumpCase{"DatagramsLeftOutByTheDevice", {15000, 15001, 15002, 30000}, "0.0 s"},
                      HeldPumpCase{"ASecondLeftOutByTheDevice", run_of(15000, 7'500), "1.0 s"}),
    [](const ::testing::TestParamInfo<HeldPumpCase>& info) { return std::string(info.param.name); });

// Twelve seconds of the stream are 92,400 datagrams, far more than the ring's 65,536.
INSTANTIATE_TEST_SUITE_P(HeldLongerThanTheRingHolds, FullRateRecording,
                         ::testing::Values(HeldPumpCase{"NothingLeftOut", {}, "0.0 s", 1, 12'000ms}),
                         [](const ::testing::TestParamInfo<HeldPumpCase>& info) {
                             return std::string(info.param.name);
                         });

// What the stand-in does to its clock and its stream while it sends triple returns at `rate` a
// second and its IMU at 200, and what the file then lacks.
struct StandInClockCase {
    const char* name;
    std::uint64_t rate;
    std::vector<std::string> arguments;
    std::int64_t clock_ahead_ns;          // how far the clock was set ahead (back: below 0)
    std::vector<std::uint64_t> left_out;  // point datagrams the stand-in numbers but never sends
    // The point datagrams from the first the stand-in alters to the last, and one the recording
    // goes on to.
    std::uint64_t altered_from;
    std::uint64_t altered_to;
    std::uint64_t stream_until;
    bool recording_before_the_stream = false;
    // This many seconds into the recording the whole test process stops for 2.5 s, as a starved
    // or swapping machine does; 0: it does not.
    int host_stalls_after_seconds = 0;
    // Or, where set, it stops then for 0.1 s and runs for 0.05 s this many times in a row, as a
    // starved machine that lets the program read only in 100 ms bursts does.
    int burst_reads = 0;
    // The loss falls right at a setting that lasts: across it only the host's clock can count, so
    // a host that read the datagrams after it a few milliseconds late leaves the count short by
    // as many as came in that time (the file's own numbers stay exact).
    bool lost_at_a_lasting_setting = false;
};

// The device numbers of one data type that the file holds, in order: the stand-in stamps number
// times `period_ns`, and the clock's setting ahead besides while it is set, which shows as a
// step of more than half the setting from one stamp to the next in the order they came, and its
// return as the step back. The stamps' order tells it where a host that reads late blurs their
// receive times by more than the setting.
std::vector<std::uint64_t> device_numbers_in_file(const replay::SessionContents& contents,
                                                  std::uint8_t data_type, std::uint64_t period_ns,
                                                  std::int64_t clock_ahead_ns) {
    const auto beyond_half = [](std::int64_t step, std::int64_t setting) {
        return setting > 0 ? step > setting / 2 : step < setting / 2;
    };
    std::vector<std::uint64_t> numbers;
    std::uint64_t previous = 0;
    bool set = false;
    for (const domain::RawPacket& packet : contents.packets) {
        if (packet.bytes.size() < 18 || packet.bytes[9] != data_type) continue;
        const std::uint64_t stamp = stamp_of(packet);
        const auto step = static_cast<std::int64_t>(stamp - previous);
        if (clock_ahead_ns != 0 && !numbers.empty()) {
            if (!set && beyond_half(step, clock_ahead_ns))
                set = true;
            else if (set && beyond_half(step, -clock_ahead_ns))
                set = false;
        }
        previous = stamp;
        numbers.push_back((stamp - static_cast<std::uint64_t>(set ? clock_ahead_ns : 0)) / period_ns);
    }
    return numbers;
}

class StandInClock : public RecordingTest, public ::testing::WithParamInterface<StandInClockCase> {};

// The stand-in over UDP, its device clock set ahead for a while (a time sync that sets a wrong
// second) or its stream losing every other datagram soon after the recording's start: the file
// and the Stop tell the loss that the stand-in made, and only that.
TEST_P(StandInClock, TheLossToldIsWhatTheDeviceLeftOut) {
    const StandInClockCase& c = GetParam();
    std::string left_out;
    for (const std::uint64_t number : c.left_out) {
        left_out += (left_out.empty() ? "" : ",") + std::to_string(number);
    }
    std::vector<std::string> arguments{
        "--rate", std::to_string(c.rate), "--imu-rate", "200",    "--clock", "--duration",
        "120",    "--heartbeat-timeout",  "3",          "--skip", left_out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    livox_avia::testing_support::FakeAviaProcess fake;
    ASSERT_EQ(fake.start(arguments), "");
    livox_avia::LiveAviaTimings timings;
    timings.receive_wait_ms = 20;
    timings.probe_interval_ms = 50;
    timings.handshake_timeout_ms = 300;
    timings.command_timeout_ms = 150;
    device.discovery_timeout_ms = 5000;
    device.return_mode = livox_avia::ReturnMode::Triple;
    StandardSourceFactory factory({}, {}, timings);
    CaptureSession session(factory, worker, events, inputs());
    ASSERT_TRUE(session.choose_source(SourceKind::Live));
    const auto tick_until = [&session](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;  // the stand-in is slow under load
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            session.tick();
            std::this_thread::sleep_for(15ms);
        }
        return done();
    };
    ASSERT_TRUE(tick_until([&session] { return session.live()->phase() == kPhaseSampling; }));
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    if (c.host_stalls_after_seconds > 0) {
        // A shell of its own stops this process and lets it go on, so that nothing of it runs.
        const std::string pid = std::to_string(::getpid());
        const std::string stop_and_go =
            "kill -STOP " + pid + "; sleep " + (c.burst_reads > 0 ? "0.1" : "2.5") + "; kill -CONT " + pid;
        const std::string stall = "(sleep " + std::to_string(c.host_stalls_after_seconds) +
                                  "; i=0; while [ $i -lt " + std::to_string(std::max(c.burst_reads, 1)) +
                                  " ]; do " + stop_and_go +
                                  "; sleep 0.05; i=$((i + 1)); done) >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(stall.c_str()), 0);
    }
    // The recording goes on until the stand-in has sent well past what it does to its stream.
    const std::uint64_t packets_wanted = c.stream_until + c.stream_until * 200 / c.rate;
    ASSERT_TRUE(tick_until([&session, packets_wanted] {
        return session.packets_recorded() >= packets_wanted;
    })) << session.packets_recorded()
        << " of " << packets_wanted << " recorded";
    const std::uint64_t lost = session.packets_lost();
    ASSERT_EQ(session.stop(), StopOutcome::Saved);

    const replay::SessionContents contents = replay::read_session(session.session_path());
    ASSERT_EQ(contents.error, "");
    const std::vector<std::uint64_t> points =
        device_numbers_in_file(contents, 7, 1'000'000'000 / c.rate, c.clock_ahead_ns);
    const std::vector<std::uint64_t> imu =
        device_numbers_in_file(contents, 6, 1'000'000'000 / 200, c.clock_ahead_ns);
    ASSERT_FALSE(points.empty());
    if (c.recording_before_the_stream) {
        ASSERT_EQ(points.front(), 0u) << "the recording began after the stream";
    }
    ASSERT_LT(points.front(), c.altered_from);
    ASSERT_GT(points.back(), c.altered_to) << "the stand-in did not keep its rate";
    const recording::RecordingLoss loss = session.recording_loss();
    const auto told_gaps = std::find_if(
        events.told.begin(), events.told.end(),
        [](const RecordedEvents::Told& t) { return t.text.starts_with("Capture stopped with gaps"); });
    if (c.host_stalls_after_seconds > 0 && c.burst_reads == 0) {
        // What the kernel refused while nothing read is told, and the stall is no silence of the
        // device's.
        const std::size_t lacked = missing_numbers(points).size() + missing_numbers(imu).size();
        EXPECT_GT(lacked, 0u) << "the socket refused nothing while the process stood still";
        EXPECT_NEAR(static_cast<double>(loss.datagrams()), static_cast<double>(lacked), 2.0);
        EXPECT_NEAR(static_cast<double>(loss.never_arrived), static_cast<double>(lacked), 2.0);
        EXPECT_EQ(told_gaps, events.told.end()) << told_gaps->text;
        return;
    }
    EXPECT_EQ(told_gaps, events.told.end()) << told_gaps->text;
    EXPECT_EQ(missing_numbers(points), c.left_out) << "what the stand-in left out, and only that";
    EXPECT_EQ(missing_numbers(imu), std::vector<std::uint64_t>{});
    EXPECT_EQ(session.live()->ring_dropped(), 0u);
    // Up to 5 ms of the stream, and 2 datagrams, where the host may have read late at the setting.
    const double slack = c.lost_at_a_lasting_setting ? 2.0 + static_cast<double>(c.rate) * 0.005 : 0.0;
    const auto expected = static_cast<double>(c.left_out.size());
    EXPECT_NEAR(static_cast<double>(lost), expected, slack);
    EXPECT_LE(lost, c.left_out.size()) << "a loss at a setting is never counted above what was lost";
    EXPECT_NEAR(static_cast<double>(loss.never_arrived), expected, slack);
    EXPECT_NEAR(static_cast<double>(loss.datagrams()), expected, slack);
    const std::string finalized =
        "Capture stopped, session finalized: " + session.session_path().string() +
        (c.left_out.empty() ? "" : ". The session file lacks " + recording::recording_loss_text(loss));
    const auto told =
        std::find_if(events.told.begin(), events.told.end(),
                     [&finalized](const RecordedEvents::Told& t) { return t.text == finalized; });
    ASSERT_NE(told, events.told.end()) << finalized;
    EXPECT_EQ(told->level, c.left_out.empty() ? EventLevel::Info : EventLevel::Warning);
}

// Every other point datagram from the thirtieth of the stream for four hundred.
std::vector<std::uint64_t> every_other_from_the_thirtieth() {
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t number = 31; number < 430; number += 2) numbers.push_back(number);
    return numbers;
}

constexpr std::int64_t kFiveSecondsNs = 5'000'000'000;
constexpr std::int64_t kTenthOfASecondNs = 100'000'000;

// The hundred point datagrams before number `before`.
std::vector<std::uint64_t> the_hundred_before(std::uint64_t before) {
    std::vector<std::uint64_t> numbers(100);
    std::iota(numbers.begin(), numbers.end(), before - 100);
    return numbers;
}

// The clock set 60 ms ahead six seconds into the stream for `count` point datagrams (and back
// after them) while the host reads only in 100 ms bursts, from two seconds into the recording
// for twelve.
StandInClockCase sixty_milliseconds_ahead_read_in_bursts(const char* name, std::uint64_t rate,
                                                         std::uint64_t count) {
    const std::uint64_t first = 6 * rate;
    return StandInClockCase{
        .name = name,
        .rate = rate,
        .arguments = {"--clock-ahead", std::to_string(first) + "," + std::to_string(count) + ",0.06"},
        .clock_ahead_ns = 60'000'000,
        .left_out = {},
        .altered_from = first,
        .altered_to = first + std::min(count, rate),
        .stream_until = 9 * rate,
        .recording_before_the_stream = false,
        .host_stalls_after_seconds = 2,
        .burst_reads = 80};
}

INSTANTIATE_TEST_SUITE_P(
    OverUdp, StandInClock,
    ::testing::Values(
        StandInClockCase{"AheadForSeventeenAt7500",
                         7'500,
                         {"--clock-ahead", "45000,17,5"},
                         kFiveSecondsNs,
                         {},
                         45'000,
                         45'017,
                         60'000},
        StandInClockCase{"AheadForSeventeenAt1000",
                         1'000,
                         {"--clock-ahead", "8000,17,5"},
                         kFiveSecondsNs,
                         {},
                         8'000,
                         8'017,
                         12'000},
        StandInClockCase{"AheadForASecondAt7500",
                         7'500,
                         {"--clock-ahead", "45000,7500,5"},
                         kFiveSecondsNs,
                         {},
                         45'000,
                         52'500,
                         67'500},
        StandInClockCase{"EveryOtherLostFromTheThirtiethAt7500",
                         7'500,
                         {"--stream-delay", "3"},
                         0,
                         every_other_from_the_thirtieth(),
                         31,
                         429,
                         15'000,
                         true},
        StandInClockCase{"EveryOtherLostFromTheThirtiethAt1000",
                         1'000,
                         {"--stream-delay", "3"},
                         0,
                         every_other_from_the_thirtieth(),
                         31,
                         429,
                         3'000,
                         true},
        // A clock that ran free, set again by tenths of a second.
        StandInClockCase{"ThreeTenthsAheadForAHundredAt7500",
                         7'500,
                         {"--clock-ahead", "45000,100,0.3"},
                         3 * kTenthOfASecondNs,
                         {},
                         45'000,
                         45'100,
                         60'000},
        StandInClockCase{"ThreeTenthsBackForGoodAt7500",
                         7'500,
                         {"--clock-ahead", "45000,100000000,-0.3"},
                         -3 * kTenthOfASecondNs,
                         {},
                         45'000,
                         45'001,
                         60'000},
        StandInClockCase{"FourTenthsAheadForGoodAt7500",
                         7'500,
                         {"--clock-ahead", "45000,100000000,0.4"},
                         4 * kTenthOfASecondNs,
                         {},
                         45'000,
                         45'001,
                         60'000},
        StandInClockCase{"AHundredWithheldAsTheClockIsSetAheadForGoodAt7500",
                         7'500,
                         {"--clock-ahead", "45000,100000000,5"},
                         kFiveSecondsNs,
                         the_hundred_before(45'000),
                         44'900,
                         45'001,
                         60'000,
                         false,
                         0,
                         0,
                         true},
        StandInClockCase{
            "TheProcessStandsStillMidCaptureAt7500", 7'500, {}, 0, {}, 45'000, 50'000, 60'000, false, 3},
        StandInClockCase{"TheProcessStandsStillAsTheStreamBeginsAt7500",
                         7'500,
                         {"--stream-delay", "3"},
                         0,
                         {},
                         1,
                         30'000,
                         45'000,
                         true,
                         2},
        // Set 60 ms ahead, less than the host reads late, for a second and for good.
        sixty_milliseconds_ahead_read_in_bursts("SixtyMillisecondsAheadForASecondReadInBurstsAt7500", 7'500,
                                                7'500),
        sixty_milliseconds_ahead_read_in_bursts("SixtyMillisecondsAheadForASecondReadInBurstsAt2500", 2'500,
                                                2'500),
        sixty_milliseconds_ahead_read_in_bursts("SixtyMillisecondsAheadForGoodReadInBurstsAt7500", 7'500,
                                                100'000'000)),
    [](const ::testing::TestParamInfo<StandInClockCase>& info) { return std::string(info.param.name); });

// Farthest any keyframe of a trajectory lies from its first.
double farthest_from_start(const std::vector<desktop::TimedPose>& trajectory) {
    double farthest = 0.0;
    for (const desktop::TimedPose& pose : trajectory) {
        farthest = std::max(
            farthest,
            (pose.pose.topRightCorner<3, 1>() - trajectory.front().pose.topRightCorner<3, 1>()).norm());
    }
    return farthest;
}

bool wait_until_mapped(const desktop::MappingWorker& mapping) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (mapping.status().queued_packets != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The session mapped again from its file, as processing it does.
std::vector<desktop::TimedPose> processed_trajectory(const std::filesystem::path& path) {
    const replay::SessionContents contents = replay::read_session(path);
    EXPECT_EQ(contents.error, "");
    desktop::ScenePointStore replay_store;
    desktop::MappingWorker replay_worker(
        replay_store, desktop::mapping_config_for_profile(desktop::CaptureProfile::Outdoor));
    replay_worker.setReplayMode(true);
    replay_worker.scenePublishing = false;
    replay_worker.reset(0);
    replay_worker.start();
    for (const domain::RawPacket& packet : contents.packets) replay_worker.submitPacket(packet);
    EXPECT_TRUE(wait_until_mapped(replay_worker));
    replay_worker.collectRebuild();
    std::vector<desktop::TimedPose> trajectory = replay_worker.keyframeTrajectory();
    replay_worker.stop();
    return trajectory;
}

// The stand-in Avia looks at a fixed room and its IMU reads rest. A pause only keeps packets
// out of the file: the live map goes on as before, and the file's gap of seconds in its
// packets must not carry the processed trajectory off either.
TEST_F(RecordingTest, APauseMovesNeitherTheLiveNorTheProcessedTrajectoryOfAStaticRoom) {
    livox_avia::testing_support::FakeAviaProcess fake;
    ASSERT_EQ(fake.start({"--code", "3WEDH7600101621", "--scene"}), "");
    livox_avia::LiveAviaTimings timings;
    timings.receive_wait_ms = 20;
    timings.probe_interval_ms = 50;
    timings.handshake_timeout_ms = 300;
    timings.heartbeat_period_ms = 100;
    device.discovery_timeout_ms = 3000;
    StandardSourceFactory factory({}, {}, timings);
    CaptureSession session(factory, worker, events, inputs());
    ASSERT_TRUE(session.choose_source(SourceKind::Live));
    bool sampling = false;
    for (int i = 0; i < 4000 && !sampling; ++i) {  // a minute at least: the stand-in is slow under load
        session.tick();
        sampling = session.live()->phase() == kPhaseSampling;
        std::this_thread::sleep_for(15ms);
    }
    ASSERT_TRUE(sampling) << "phase " << int(session.live()->phase());
    const auto pump_for = [&session](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            session.tick();
            std::this_thread::sleep_for(15ms);
        }
    };
    ASSERT_EQ(session.start(capture_config_entries(sample_config())), StartResult::Started);
    pump_for(3s);
    ASSERT_TRUE(session.pause());
    pump_for(3s);
    ASSERT_TRUE(session.resume());
    pump_for(3s);
    ASSERT_EQ(session.stop(), StopOutcome::Saved);
    ASSERT_TRUE(wait_until_mapped(worker));

    const std::vector<desktop::TimedPose> live = worker.keyframeTrajectory();
    ASSERT_FALSE(live.empty()) << "the live map never tracked";
    EXPECT_LT(farthest_from_start(live), 0.1) << live.size() << " live keyframes";
    EXPECT_EQ(worker.status().scans_against_imu, 0u)
        << "the odometry of a room at rest moved against its IMU";
    const std::vector<desktop::TimedPose> processed = processed_trajectory(session.session_path());
    ASSERT_FALSE(processed.empty()) << "processing never tracked";
    EXPECT_LT(farthest_from_start(processed), 0.1) << processed.size() << " processed keyframes";
}

}  // namespace
}  // namespace zavrin::capture
