/*
 * Drives a ReplaySessionBridge through loading, playback, seeking, remapping, importing and
 * exporting, and compares what it shows with the recorded packets, with the mapping worker's own
 * status and with files read back by Node peers. Most tests record a synthetic session to disk,
 * load it and wait for the load to end before they touch the cursor or the map. Loads, remaps and
 * imports end after the call that starts them has returned and are announced through `changed`, so
 * the helpers connect first, start the job and then run the event loop until its flag drops. A map
 * export needs a finished remap, because a freshly loaded session has no map yet. Tests on
 * RecordedSession share its replaced clock and backlog probe, through which they decide how much
 * time a playback tick sees.
 */
#include "support/mcap_record_offsets.hpp"
#include "support/qt_test_environment.hpp"
#include "support/shell_command.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "capture/capture_pump.hpp"
#include "domain/packet_encoder.hpp"
#include "gnss_raw/rinex_export.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/mapping_status_texts.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"
#include "replay/replay_texts.hpp"
#include "replay/session_reader.hpp"
#include "shell/camera_frame_image_provider.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

using test_support::run_command;
using test_support::shell_quote;

// Writes a session through @mcap/core; false when the peer is not installed or failed.
bool peer_session(const std::string& mode, const QString& file, int packets = 0) {
    // The script comes from the source tree, while its Node packages are found through
    // ZAVRIN_PEERS_DIR, set for this one command. Paths are quoted for the shell; `mode` is passed
    // bare and so has to be a single plain word such as "empty" or "packets".
    const auto script = fs::path(ZAVRIN_SOURCE_DIR) / "tests" / "app" / "replay_session_peer.mjs";
    const std::string command = "ZAVRIN_PEERS_DIR=" + shell_quote(ZAVRIN_PEERS_DIR) + " node " +
                                shell_quote(script.string()) + " " + mode + " " +
                                shell_quote(file.toStdString()) + " " + std::to_string(packets);
    // Just an exit status of zero counts as success, so a shell without node and a script that
    // failed look the same to the caller.
    return std::system(command.c_str()) == 0;
}

// The pixel format is only a label here: the bytes are taken as they come, which lets a caller
// pair Jpeg with bytes that do not decode. Receive time and source time are the same, so a frame's
// place in the recording depends on one number.
camera::CameraFrame frame_at(std::uint64_t host_time, camera::PixelFormat format,
                             std::vector<std::uint8_t> bytes) {
    camera::CameraFrame f;
    f.width = 8;
    f.height = 6;
    f.pixel_format = format;
    f.host_receive_time_ns = host_time;
    f.source_time_ns = host_time;
    f.bytes = std::move(bytes);
    return f;
}

// Encoded in memory at 8 x 6, the size frame_at() declares; the image provider is later expected
// to give back exactly that size.
std::vector<std::uint8_t> png_bytes() {
    QImage image(8, 6, QImage::Format_RGB888);
    image.fill(Qt::darkGreen);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {data.begin(), data.end()};
}

// `packets` counts the pump's packets and the receiver's slices together, which is what the
// bridge's packetCount() is compared with. Camera frames are not in it.
struct Recorded {
    QString path;
    std::uint64_t packets = 0;
};

// A session recorded the way the application records one: the synthetic source through the
// capture pump into the session file, with a capture configuration and, when asked, camera
// frames (a good PNG and a corrupt JPEG) at the given times after the first packet.
// `receiver_log` is recorded as the receiver's raw byte stream, cut into packets.
Recorded record_session(const QString& folder, int ticks, const std::string& profile,
                        const std::vector<std::pair<std::uint64_t, bool>>& frames = {},
                        const std::vector<std::uint8_t>& receiver_log = {}) {
    // The fixed name matters to the tests: "capture" comes back as the suggested export name and
    // as the RINEX marker name. A second recording in the same folder would use the same path.
    const fs::path path = (folder + "/capture.mcap").toStdString();
    Recorded out;
    {
        // The sink lives in its own block, so it is closed and destroyed before the path is handed
        // out and a test reads, cuts or overwrites the file.
        recording::McapRecordingSink sink(path, 0);
        sink.write_metadata(recording::kCaptureConfigRecordName, {{"profile", profile}});
        livox_avia::SyntheticSource source;
        source.start();
        capture::CapturePump pump(source);
        pump.set_recorder(&sink);
        for (int i = 0; i < ticks; ++i) pump.tick();
        // Read before the receiver's bytes are written: those go straight to the sink and bypass
        // the pump's counter, so the loop below adds them by hand.
        out.packets = pump.counters().packets_recorded;
        // Slices of at most 4000 bytes: a log of 9000 bytes gives packets starting at 0, 4000 and
        // 8000, the last one 1000 bytes long because the end is capped at the log's size. An empty
        // log writes no packet.
        for (std::size_t at = 0; at < receiver_log.size(); at += 4000) {
            const auto end =
                receiver_log.begin() + static_cast<std::ptrdiff_t>(std::min(receiver_log.size(), at + 4000));
            // The slice's offset is added to the host time, so successive slices carry rising
            // times, 4000 ns apart. The header is written first and the slice appended behind it;
            // the exported log must later come out without these headers.
            domain::RawPacket raw{{}, 1'000'000 + at};
            domain::write_packet_header(raw.bytes, 0xF2, raw.host_time_ns);
            raw.bytes.insert(raw.bytes.end(), receiver_log.begin() + static_cast<std::ptrdiff_t>(at), end);
            EXPECT_TRUE(sink.write_packet(raw));
            ++out.packets;
        }
        // The first value is used directly as the frame's host time. That equals a time after the
        // first packet because the synthetic clock starts at 0. The corrupt frame begins with
        // JPEG's start-of-image marker and then breaks off, so it looks like a JPEG until it is
        // decoded.
        for (const auto& [offset, good] : frames) {
            sink.write_camera_frame(good
                                        ? frame_at(offset, camera::PixelFormat::Png, png_bytes())
                                        : frame_at(offset, camera::PixelFormat::Jpeg, {0xFF, 0xD8, 1, 2, 3}));
        }
        // Closing is checked here and not left to the destructor, so a session that could not be
        // finished fails at its recording instead of as a puzzling load error later.
        EXPECT_TRUE(sink.close());
    }
    out.path = QString::fromStdString(path.string());
    return out;
}

// Waits up to 600 times 100 ms, about a minute when no signal comes. Each wait ends early on a
// `changed`, and progress sends those too, so the loop asks loading() again rather than counting
// signals. A failed ASSERT leaves this helper but not the calling test; a test that depends on the
// session has to check loaded() itself.
void wait_for_load(ReplaySessionBridge& bridge) {
    if (!bridge.loading()) return;
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 600 && bridge.loading(); ++i) spy.wait(100);
    ASSERT_FALSE(bridge.loading());
}

// One file and what the bridge must say of it. `make` returns the path to load, or an empty string
// when the file could not be produced; an empty `error_prefix` means that no error may be shown.
// `loaded` and `recovered` are separate answers, and a load can fail with `recovered` set.
struct LoadCase {
    const char* name;
    std::function<QString(const QString& folder)> make;
    bool loaded;
    std::string error_prefix;
    bool recovered;
};

class ReplayLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ReplayLoad, SaysWhatBecameOfTheFile) {
    const LoadCase& c = GetParam();
    const QString folder = test::make_test_folder(QString::fromUtf8(c.name));
    const QString path = c.make(folder);
    // An empty path means the peer did not deliver. Stopping here keeps that from being mistaken
    // for the bridge's answer to a file that does not exist.
    ASSERT_FALSE(path.isEmpty()) << "could not make the file (is the MCAP peer installed?)";
    ReplaySessionBridge bridge;
    bridge.load(path);
    wait_for_load(bridge);
    EXPECT_EQ(bridge.loaded(), c.loaded);
    EXPECT_TRUE(bridge.loadError().startsWith(QString::fromStdString(c.error_prefix)))
        << bridge.loadError().toStdString();
    // Every string starts with the empty string, so the prefix check above passes for any error
    // when none is expected. This one requires the error to be empty.
    if (c.error_prefix.empty()) {
        EXPECT_TRUE(bridge.loadError().isEmpty()) << bridge.loadError().toStdString();
    }
    EXPECT_EQ(bridge.recovered(), c.recovered);
    // Progress text belongs to a running load and must be gone afterwards, whether the load
    // succeeded or failed.
    EXPECT_TRUE(bridge.loadProgressText().isEmpty());
    EXPECT_EQ(bridge.currentIndex(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replay, ReplayLoad,
    ::testing::Values(LoadCase{"missing", [](const QString& f) { return f + "/none.mcap"; }, false,
                               "File not found.", false},
                      LoadCase{"not_mcap",
                               [](const QString& f) {
                                   // A file that exists and can be read but does not begin as an
                                   // MCAP file, which sets this case apart from the one where the
                                   // path leads nowhere.
                                   QFile file(f + "/notes.mcap");
                                   file.open(QIODevice::WriteOnly);
                                   file.write("these are field notes, not a recording\n");
                                   return file.fileName();
                               },
                               false, "Could not read this session: ", true},
                      LoadCase{"empty_mcap",
                               [](const QString& f) {
                                   // The peer writes a well-formed session without packets. The
                                   // load then fails for want of raw packets and not as an
                                   // unreadable file, and nothing counts as recovered.
                                   return peer_session("empty", f + "/empty.mcap") ? f + "/empty.mcap"
                                                                                   : QString();
                               },
                               false, replay::no_raw_packets_text, false},
                      LoadCase{"recovered",
                               [](const QString& f) {
                                   // The session is recorded and closed in full before it is cut,
                                   // so its packets are all still there. MCAP's magic is eight
                                   // bytes long; removing the last eight takes the end mark and
                                   // leaves the records, so the load succeeds but is marked as
                                   // recovered.
                                   const Recorded r = record_session(f, 40, "outdoor");
                                   const auto size = fs::file_size(r.path.toStdString());
                                   fs::resize_file(r.path.toStdString(), size - 8);  // no closing magic
                                   return r.path;
                               },
                               true, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayBridge, LoadReportsProgressEveryTwentyThousandPackets) {
    const QString folder = test::make_test_folder(QStringLiteral("progress"));
    const QString path = folder + "/peer.mcap";
    ASSERT_TRUE(peer_session("packets", path, 40'000)) << "the MCAP peer did not write the session";
    ReplaySessionBridge bridge;
    // Holds the progress sentences in the order shown. The connection is made before load(), since
    // the first sentence may be shown while load() is still running.
    QStringList seen;
    QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        // isEmpty() is asked first because back() needs an element. A sentence is otherwise kept
        // when it differs from the last one, or whenever it speaks of 40000 packets; the repeats
        // this lets in are removed after the load.
        if (seen.isEmpty() || seen.back() != bridge.loadProgressText() ||
            bridge.loadProgressText().contains("40000"))
            seen.push_back(bridge.loadProgressText());
    });
    bridge.load(path);
    wait_for_load(bridge);
    // removeDuplicates() keeps the first occurrence of each sentence and their order, so the
    // positions checked below are the order of first appearance.
    seen.removeDuplicates();
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen[0], QStringLiteral("Reading session..."));
    EXPECT_TRUE(seen[1].startsWith(QStringLiteral("Reading session... 20000 packets, ")))
        << seen[1].toStdString();
    EXPECT_TRUE(seen[2].startsWith(QStringLiteral("Reading session... 40000 packets, ")))
        << seen[2].toStdString();
    EXPECT_TRUE(bridge.loadProgressText().isEmpty());
    EXPECT_EQ(bridge.packetCount(), 40'000);
    // 40,000 packets have 39,999 gaps between them, so a span of 39.999 s is 1 ms a gap. The span
    // runs from the first packet to the last and does not count an interval after the last.
    EXPECT_NEAR(bridge.durationSeconds(), 39.999, 1e-6);
}

TEST(ReplayBridge, LoadIsIgnoredWhileALoadRuns) {
    const QString folder = test::make_test_folder(QStringLiteral("busy"));
    const Recorded r = record_session(folder, 20, "outdoor");
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    ASSERT_TRUE(bridge.loading());
    // The spy is made after the first load() has announced itself, and no event loop runs before
    // the count, so progress posted by the first load is not mistaken for an answer to the second
    // call.
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    bridge.load(folder + "/other.mcap");
    EXPECT_EQ(spy.count(), 0);
    // The refused call must not leave its path behind either: the name shown still belongs to the
    // session being read.
    EXPECT_EQ(bridge.filePath(), r.path);
    wait_for_load(bridge);
}

TEST(ReplayBridge, ABridgeGoneBeforeItsJobsEndIsNeverTouchedByThem) {
    const QString folder = test::make_test_folder(QStringLiteral("gone"));
    const QString path = folder + "/peer.mcap";
    ASSERT_TRUE(peer_session("packets", path, 40'000)) << "the MCAP peer did not write the session";
    {
        // Held by pointer so that the test chooses the moment of destruction. The 40,000 packets
        // are enough for the load to report progress more than once, which gives it something to
        // deliver late.
        auto bridge = std::make_unique<ReplaySessionBridge>();
        bridge->load(path);
        ASSERT_TRUE(bridge->loading());
        bridge.reset();  // progress and the finish are still on their way
    }
    // Whatever the load posted is delivered now, to nobody.
    QCoreApplication::processEvents();
    // A second pass for events that were posted while the first one was being handled.
    QCoreApplication::sendPostedEvents();
    // There is nothing left to compare. Getting here without a crash is the result, and a memory
    // checker would report a touch of the destroyed bridge on the way.
    SUCCEED();
}

// A loaded session of 120 ticks, and beside it the same file read directly with read_session(), so
// that cursor positions can be checked against packet times the bridge did not supply. No map
// exists until a test remaps.
class RecordedSession : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::make_test_folder(QStringLiteral("recorded"));
        recorded = record_session(folder, 120, "forest");
        contents = replay::read_session(recorded.path.toStdString());
        // Both hooks read the fixture's members through `this`, so a test moves time or blocks the
        // worker by assigning to them. They are set before load(), and so before any tick could
        // read the real clock.
        bridge.setClockForTest([this] { return now_ms; });
        bridge.setBacklogProbeForTest([this] { return backlogged; });
        bridge.load(recorded.path);
        wait_for_load(bridge);
        ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    }
    // The index is the bridge's cursor. It can be used on `contents` because both were read from
    // the same file in the same order.
    std::uint64_t host_time(qlonglong index) const { return contents.packets.at(index).host_time_ns; }

    QString folder;
    Recorded recorded;
    replay::SessionContents contents;
    ReplaySessionBridge bridge;
    // Milliseconds. The starting value has no meaning of its own, since playback depends on the
    // difference between two ticks; tests add 16 for each tick.
    std::int64_t now_ms = 1000;
    bool backlogged = false;
};

TEST_F(RecordedSession, LoadsEveryRecordedPacketWithItsProfile) {
    EXPECT_EQ(static_cast<std::uint64_t>(bridge.packetCount()), recorded.packets);
    EXPECT_EQ(bridge.captureProfileName(), QStringLiteral("forest"));
    EXPECT_TRUE(bridge.hasImuSamples());
    EXPECT_FALSE(bridge.recovered());
    EXPECT_EQ(bridge.cameraStatusText(), QStringLiteral("This recording carries no camera frames."));
    EXPECT_FALSE(bridge.hasGnssFixes());
    EXPECT_EQ(bridge.gnssFixLabel(), QStringLiteral("\u2014"));
    EXPECT_FALSE(bridge.georeferenced());
    EXPECT_EQ(bridge.gnssStatusText(), QStringLiteral("No GNSS in this recording."));
    EXPECT_EQ(bridge.gnssSatellites(), 0);
    EXPECT_EQ(bridge.georeferenceText(), QStringLiteral("no GNSS fixes replayed"));
    EXPECT_EQ(bridge.imuStatusText(), QStringLiteral("%1 IMU samples").arg(bridge.imuSampleCount()));
    // The read-outs follow the cursor: inside the recording a sample is in force.
    bridge.seek(bridge.packetCount() / 2);
    EXPECT_TRUE(bridge.imuAccelText().endsWith(")")) << bridge.imuAccelText().toStdString();
    EXPECT_TRUE(bridge.imuRateText().endsWith("samples / 2 s)")) << bridge.imuRateText().toStdString();
}

TEST_F(RecordedSession, PlaybackHandsOverTheRecordedPaceOfEachTick) {
    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    // The clock stands still until the first advance(), so the first tick has no earlier one to
    // measure from and must assume a length.
    bridge.play();
    EXPECT_TRUE(bridge.playing());
    const std::uint64_t t0 = host_time(0);
    bridge.advance();  // first tick: 16 ms of recording
    const qlonglong after_first = bridge.currentIndex();
    // The cursor rests on the first packet that is not yet due: it lies more than 16 ms after the
    // start, while the packet before it lies within the 16 ms. The two checks together allow
    // exactly one index.
    EXPECT_GT(host_time(after_first) - t0, 16'000'000u);
    EXPECT_LE(host_time(after_first - 1) - t0, 16'000'000u);

    now_ms += 16;
    bridge.setPlaybackSpeed(20.0);
    // The next tick is measured from the packet at the cursor and not from the end of the previous
    // 16 ms, so this packet's time is the base for the 320 ms.
    const std::uint64_t t1 = host_time(after_first);
    bridge.advance();  // 16 ms at 20x: 320 ms of recording
    const qlonglong after_second = bridge.currentIndex();
    EXPECT_GT(host_time(after_second) - t1, 320'000'000u);
    EXPECT_LE(host_time(after_second - 1) - t1, 320'000'000u);

    // A backlogged worker holds playback at the frontier and says so once.
    backlogged = true;
    // Signals from the ticks so far are dropped, so the count of 1 below covers the two blocked
    // ticks: the first announces the limit, the second finds it already announced.
    changed.clear();
    now_ms += 16;
    bridge.advance();
    now_ms += 16;
    bridge.advance();
    EXPECT_TRUE(bridge.mappingLimited());
    EXPECT_EQ(bridge.currentIndex(), after_second);
    EXPECT_EQ(changed.count(), 1);
    backlogged = false;
    now_ms += 16;
    bridge.advance();
    EXPECT_FALSE(bridge.mappingLimited());
    EXPECT_GT(bridge.currentIndex(), after_second);

    bridge.pause();
    EXPECT_FALSE(bridge.playing());
}

TEST_F(RecordedSession, SeekStaysInsideTheSessionAndStopsPlayback) {
    // Starting from 5 makes clamping visible: a seek that was pulled to either end instead of
    // being refused would leave the cursor on 0 or on the last packet.
    bridge.seek(5);
    // One below the first index and one above the last. Playback is started anew for each, because
    // the refused seek itself stops it, and the spies are made after play() so that its own signal
    // is not counted.
    for (qlonglong bad : {-1LL, bridge.packetCount()}) {
        bridge.play();
        QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
        QSignalSpy panels(&bridge, &ReplaySessionBridge::sensorPanelsChanged);
        bridge.seek(bad);
        EXPECT_EQ(bridge.currentIndex(), 5);
        EXPECT_FALSE(bridge.playing());
        // Although the cursor stays where it is, one signal of each kind is due, since playback
        // has stopped and the view has to learn of it.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(panels.count(), 1);
    }
    // A step past either end leaves the cursor in place, so stepping needs no check by the caller.
    bridge.seek(bridge.packetCount() - 1);
    bridge.stepForward();
    EXPECT_EQ(bridge.currentIndex(), bridge.packetCount() - 1);
    bridge.seek(0);
    bridge.stepBackward();
    EXPECT_EQ(bridge.currentIndex(), 0);
    EXPECT_EQ(bridge.elapsedText(), QStringLiteral("0.0 / %1 s").arg(bridge.durationSeconds(), 0, 'f', 1));
}

// The remap sentences in the order the bridge showed them, until the remap ends.
QStringList remap_statuses(ReplaySessionBridge& bridge, const std::function<void()>& during = {}) {
    QStringList seen;
    auto note = [&] {
        // Drops only a repeat that follows directly. A sentence that returned after another one
        // would be listed twice, so a step backwards in the sequence would show.
        if (seen.isEmpty() || seen.back() != bridge.remapStatus()) seen.push_back(bridge.remapStatus());
    };
    // Connected before `during` runs, because the first sentence appears while the remap is being
    // started. With no `during` the remap must already be under way, and the list holds just what
    // came after this point.
    const auto connection = QObject::connect(&bridge, &ReplaySessionBridge::changed, note);
    if (during) during();
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 1200 && bridge.remapActive(); ++i) spy.wait(50);
    // The connected lambda refers to `seen` and to the bridge; left connected, the next `changed`
    // would write into a list that went out of scope with this function.
    QObject::disconnect(connection);
    return seen;
}

TEST_F(RecordedSession, RemapStatusSequence) {
    const qlonglong n = bridge.packetCount();
    // The list below expects the sentences for 0 and 500 packets and a later one for draining.
    // More than 1000 packets make sure the batch of 500 is not already the last.
    ASSERT_GT(n, 1000);
    const QStringList seen = remap_statuses(bridge, [&] { bridge.remapAll(); });
    ASSERT_FALSE(bridge.remapActive());
    ASSERT_GE(seen.size(), 5);
    EXPECT_EQ(seen.front(), QStringLiteral("Preparing remap: waiting for mapping worker"));
    EXPECT_EQ(seen[1], QStringLiteral("Submitting 0 / %1 packets").arg(n));
    EXPECT_EQ(seen[2], QStringLiteral("Submitting 500 / %1 packets").arg(n));
    // One arg() fills both places, since QString replaces every occurrence of the lowest-numbered
    // marker: with 1200 packets this reads 1200 / 1200.
    EXPECT_EQ(seen[seen.size() - 2], QStringLiteral("Draining remap queue: %1 / %1 submitted").arg(n));
    EXPECT_EQ(seen.back(), QStringLiteral("Remap complete: %1 packets mapped").arg(n));
    EXPECT_EQ(bridge.remapProgress(), 1.0);
    EXPECT_EQ(bridge.mappedPrefixProgress(), 1.0);
    EXPECT_FALSE(bridge.mappingRecoveryRequired());

    // Up to the cursor on the first packet: exactly one packet.
    bridge.seek(0);
    // The packet under the cursor is included, so cursor 0 maps one packet and cursor 10 would map
    // eleven.
    remap_statuses(bridge, [&] { bridge.remapToCurrentPosition(); });
    EXPECT_EQ(bridge.remapStatus(), QStringLiteral("Remap complete: 1 packets mapped"));
    // The mapped prefix now holds one packet. Browsing on to packet 10 is allowed, but the view
    // has to be told that the map does not reach that far.
    bridge.seek(10);
    EXPECT_TRUE(bridge.browsingBeyondMappedPrefix());
}

TEST_F(RecordedSession, PausedRemapHoldsItsBatchesUntilResumed) {
    // Paused before the start, so that no batch can slip out between remapAll() and the pause.
    bridge.setRemapPaused(true);
    bridge.remapAll();
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    // Preparing reads the whole recording first, slowly on a busy machine; then nothing moves.
    for (int i = 0; i < 1200 && bridge.remapStatus().startsWith("Preparing"); ++i) spy.wait(50);
    // Gives the event loop up to another 300 ms in which a batch could be submitted. The checks
    // below then show that it stayed at 0 because of the pause and not because too little time had
    // passed.
    spy.wait(300);
    EXPECT_TRUE(bridge.remapActive());
    EXPECT_EQ(bridge.remapStatus(), QStringLiteral("Submitting 0 / %1 packets").arg(bridge.packetCount()));
    EXPECT_EQ(bridge.mappedPrefixProgress(), 0.0);
    // Playback, seeking and loading are refused while the remap runs.
    bridge.play();
    EXPECT_FALSE(bridge.playing());
    // The cursor has not moved since the load, so 0 means that this seek was ignored. Unlike a
    // seek out of range, it names a valid packet and is refused only because of the remap.
    bridge.seek(7);
    EXPECT_EQ(bridge.currentIndex(), 0);
    // Resuming happens inside the helper, after it has connected, and the same remap runs to its
    // end; it does not have to be started again.
    const QStringList seen = remap_statuses(bridge, [&] { bridge.setRemapPaused(false); });
    EXPECT_EQ(seen.back(), QStringLiteral("Remap complete: %1 packets mapped").arg(bridge.packetCount()));
}

TEST_F(RecordedSession, CancelledRemapLeavesAnEmptyRunningMap) {
    const QStringList seen = remap_statuses(bridge, [&] {
        // Cancelled before the event loop has run again, so the remap is still waiting for the
        // worker. The cancellation must wait for the worker as well, which is why its sentence
        // comes between the first and the last.
        bridge.remapAll();
        bridge.cancelRemap();
    });
    EXPECT_EQ(seen.front(), QStringLiteral("Preparing remap: waiting for mapping worker"));
    EXPECT_TRUE(seen.contains(QStringLiteral("Cancelling remap: waiting for mapping worker")));
    EXPECT_EQ(seen.back(), QStringLiteral("Remap cancelled; mapping reset to an empty map"));
    EXPECT_FALSE(bridge.remapActive());
    EXPECT_FALSE(bridge.mappingRecoveryRequired());
    EXPECT_EQ(bridge.remapProgress(), 0.0);
    // A remap starts from an empty map and cancelling does not bring an earlier one back: after it
    // there are no points and no progress, yet no recovery is asked for.
    EXPECT_EQ(bridge.mappingPointCount(), 0);
    bridge.play();  // the worker runs again
    EXPECT_TRUE(bridge.playing());
}

TEST_F(RecordedSession, ExportsTheRemappedMapAndRefusesUnsafePaths) {
    EXPECT_EQ(bridge.suggestedExportBaseName(), QStringLiteral("capture"));
    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    // A refused export returns an empty string and gives its reason in lastExportError(); a
    // successful one returns the path and clears the error. The other exports below are read the
    // same way.
    EXPECT_EQ(bridge.exportMap(folder + "/early.laz"), QString());
    EXPECT_EQ(bridge.lastExportError(), QStringLiteral("Export refused: the mapping filter has no map yet"));
    EXPECT_EQ(changed.count(), 1);

    bridge.remapAll();
    // remapAll() returns while the work is still going on, so this call meets a running remap. Its
    // reason differs from the one for a map that does not exist yet.
    EXPECT_EQ(bridge.exportMap(folder + "/during.laz"), QString());
    EXPECT_EQ(bridge.lastExportError(), QStringLiteral("Export unavailable while remapping"));
    // The remap was started above, so the helper is called without `during` and serves only to
    // wait for its end.
    remap_statuses(bridge);
    ASSERT_FALSE(bridge.remapActive());

    // The session's own file is offered as the target. The size taken before the call shows that
    // the refusal comes before the file is opened for writing, which would have cut it short.
    const auto before = fs::file_size(recorded.path.toStdString());
    EXPECT_EQ(bridge.exportMap(recorded.path), QString());
    EXPECT_TRUE(bridge.lastExportError().startsWith("Export refused: "))
        << bridge.lastExportError().toStdString();
    EXPECT_EQ(fs::file_size(recorded.path.toStdString()), before);
    // A name no export writes is refused with the capture's sentence, not as a file that could not
    // be written.
    EXPECT_EQ(bridge.exportMap(folder + "/cloud.csv"), QString());
    EXPECT_EQ(
        bridge.lastExportError(),
        QStringLiteral("Not exported: \"cloud.csv\" does not end in an extension the plain exports write "
                       "(.laz, .las, .e57, .ply, .pcd, .tum)."));
    EXPECT_FALSE(QFile::exists(folder + "/cloud.csv"));
    // The two lists differ: .pcd is written by the plain export alone and .csv by the
    // georeferenced one alone. This is refused for its extension before the lack of fixes is
    // considered, which gives another sentence further down.
    EXPECT_EQ(bridge.exportGeoreferencedMap(folder + "/map.pcd"), QString());
    EXPECT_EQ(
        bridge.lastExportError(),
        QStringLiteral("Not exported: \"map.pcd\" does not end in an extension the georeferenced exports "
                       "write (.laz, .las, .e57, .ply, .csv)."));

    // The extension is recognised whatever its case, and the path comes back as it was given, not
    // in lower case.
    const QString laz = folder + "/map.LAZ";
    ASSERT_EQ(bridge.exportMap(laz), laz) << bridge.lastExportError().toStdString();
    EXPECT_TRUE(bridge.lastExportError().isEmpty());
    const auto map_points = bridge.mappingWorker().mapSnapshot().points.size();
    ASSERT_GT(map_points, 0u);
    const auto script =
        fs::path(ZAVRIN_SOURCE_DIR) / "tests" / "deliverables" / "peers" / "read_las_coordinates.mjs";
    const auto out = run_command("node " + shell_quote(script.string()) + " " +
                                 shell_quote(ZAVRIN_PEERS_DIR) + " " + shell_quote(laz.toStdString()));
    ASSERT_TRUE(out) << "the LAS peer could not read the export";
    // The comma belongs to the search: without it a map of 12 points would also be found in a
    // count of 123.
    EXPECT_NE(out->find("\"count\":" + std::to_string(map_points) + ","), std::string::npos)
        << out->substr(0, 200);

    EXPECT_EQ(bridge.exportTrajectory(folder + "/trajectory.csv"), folder + "/trajectory.csv")
        << bridge.lastExportError().toStdString();
    // Named .csv, yet its fields are parted by blanks, as the split below relies on: the content
    // follows the trajectory format and not the extension. Empty parts are skipped, so a closing
    // newline does not become the last row.
    QFile tum(folder + "/trajectory.csv");
    ASSERT_TRUE(tum.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(tum.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows.front().startsWith('#'));
    EXPECT_EQ(rows.back().split(' ').size(), 8);  // time, position, quaternion
    // The synthetic rig has no GNSS: nothing to georeference with.
    EXPECT_EQ(bridge.exportGeoreferencedMap(folder + "/geo.laz"), QString());
    EXPECT_EQ(bridge.lastExportError(),
              QStringLiteral("Georeferenced export refused: no accepted fixes yet"));
    EXPECT_EQ(bridge.exportGeoreferencedTrajectory(folder + "/geo.csv"), QString());
    EXPECT_EQ(bridge.lastExportError(),
              QStringLiteral("Georeferenced trajectory refused: no accepted fixes yet"));

    // The synthetic rig records no receiver bytes.
    EXPECT_EQ(bridge.exportGnssRaw(folder + "/gnss.ubx"), QString());
    EXPECT_TRUE(bridge.lastExportError().startsWith("GNSS raw export refused: "))
        << bridge.lastExportError().toStdString();
    // A refusal must not leave an empty file that could pass for a receiver log.
    EXPECT_FALSE(fs::exists((folder + "/gnss.ubx").toStdString()));
}

TEST_F(RecordedSession, TheViewFindsTheReplayedMapThroughTheSceneInterface) {
    // Held as a plain QObject first, so the cast has to find the scene interface at run time from
    // the object alone. It gives null if the bridge does not implement SceneProvider.
    QObject* object = &bridge;
    SceneProvider* scene = dynamic_cast<SceneProvider*>(object);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(&scene->scene_points(), &bridge.scene_points());
    EXPECT_EQ(scene->units_label(), "m");
    const Eigen::Vector3d down(0.0, 0.0, -1.0);
    EXPECT_FALSE(scene->pick_point(Eigen::Vector3d(0.0, 0.0, 50.0), down).has_value());

    remap_statuses(bridge, [&] { bridge.remapAll(); });
    const auto map = bridge.mappingWorker().mapSnapshot();
    ASSERT_FALSE(map.points.empty());
    const Eigen::Vector3d target = map.points.front();
    // The ray starts five metres straight above the target: for a point at (1, 2, 3) it starts at
    // (1, 2, 8) and looks down.
    const auto picked = scene->pick_point(target - 5.0 * down, down);
    ASSERT_TRUE(picked.has_value());
    // The pick may land on a neighbour of the target, since other points can lie near the same
    // ray. The test therefore asks for a point close by and not for the very same one.
    EXPECT_LT((*picked - target).norm(), 5.0);
}

TEST_F(RecordedSession, StatusReadOutsShowTheWorkersOwnFigures) {
    remap_statuses(bridge, [&] { bridge.remapAll(); });
    ASSERT_FALSE(bridge.remapActive());
    // Has the bridge take over the worker's figures before both are compared. With the remap
    // finished nothing feeds the worker any more, so the status read next describes the same
    // state.
    bridge.pollMappingStatus();
    const MappingStatus status = bridge.mappingWorker().status();
    // These counts must be above zero, or a property that is stuck at its initial 0 would pass the
    // comparison below.
    ASSERT_GT(status.scans_accepted, 0u);
    ASSERT_GT(status.keyframes, 0u);
    ASSERT_GT(status.points_used, 0u);
    // Read as QML reads them, so a property missing from the meta-object fails too.
    struct Case {
        const char* property;
        QVariant value;
    };
    // Brings the unsigned counts to the signed 64-bit type that QVariant can hold and QML can
    // read.
    const auto count = [](std::uint64_t n) { return QVariant(static_cast<qlonglong>(n)); };
    // Some rows share a figure: the lag count and the catching-up flag both come from the queue,
    // and `tracking` and `mappingInitialized` from one flag, so each pair must change together.
    const Case cases[] = {
        {"mappingScansOk", count(status.scans_accepted)},
        {"mappingScansRejected", count(status.scans_rejected)},
        {"mappingLagCount", count(status.queued_packets)},
        {"mappingCatchingUp", status.queued_packets > 0},
        {"mappingDroppedCount", count(status.dropped_packets)},
        {"loopsClosed", count(status.loops_closed)},
        {"keyframeCount", count(status.keyframes)},
        {"loopStatusText", QString::fromStdString(loop_status_text(status))},
        {"accumulatedPointBudget", count(status.point_budget)},
        {"accumulatedPointsUsed", count(status.points_used)},
        {"accumulatedPointsDropped", count(status.points_dropped)},
        {"accumulatedPointsWarning", QString::fromStdString(accumulated_points_warning(status))},
        {"degenerateScans", count(status.degenerate_scans)},
        {"degenerateScansText", QString::fromStdString(degenerate_scans_text(status))},
        {"geometryDegenerate", geometry_degenerate(status)},
        {"scanQuality",
         QString::fromLatin1(tracking_health_name(static_cast<std::uint8_t>(status.scan_quality)))},
        {"scanQualityActionable", status.scan_quality != TrackingHealth::Good},
        {"scanQualityAdvice", QString::fromStdString(status.scan_quality_advice)},
        {"scanQualityEvidence", QString::fromStdString(status.scan_quality_evidence)},
        {"mappingRebuildingViewport", status.rebuilding_viewport},
        {"lastLoopUpdateMs", status.last_loop_update_ms},
        {"lastViewportRebuildMs", status.last_viewport_rebuild_ms},
        {"tracking", status.tracking},
        {"mappingInitialized", status.tracking},
        {"hasRecordedOdometry", false},  // the synthetic rig records no odometry
    };
    for (const Case& c : cases) {
        const QVariant read = bridge.property(c.property);
        ASSERT_TRUE(read.isValid()) << c.property << " is not a property";
        EXPECT_EQ(read, c.value) << c.property << ": " << read.toString().toStdString();
    }
    // The table compares this text with the output of the function that words it, so a change
    // there would go unnoticed; here the sentence is written out.
    EXPECT_EQ(bridge.loopStatusText(), QStringLiteral("no revisit yet / %1 keyframes").arg(status.keyframes));
}

TEST_F(RecordedSession, ImuTraceCoversTheFourSecondsBeforeTheCursorAndIsBuiltOncePerCursor) {
    bridge.seek(bridge.packetCount() - 1);
    const QVariantList trace = bridge.imuTrace();
    ASSERT_FALSE(trace.isEmpty());
    // The trace is thinned to at most 240 points however many samples the window holds, so its
    // size cannot be used as a sample count.
    EXPECT_LE(trace.size(), 240);
    // Starts below the range of `u`, so that a first point at exactly 0 still counts as rising.
    double previous = -1.0;
    for (const QVariant& entry : trace) {
        const QVariantMap point = entry.toMap();
        // A QVariantMap keeps its keys sorted, so they are compared in alphabetical order,
        // whatever order they were inserted in.
        ASSERT_EQ(point.keys(), (QStringList{"accel", "gyro", "u"}));
        const double u = point.value("u").toDouble();
        EXPECT_GT(u, previous);
        EXPECT_LE(u, 1.0);
        previous = u;
        EXPECT_GT(point.value("accel").toDouble(), 0.0);
    }
    // A second read at the same cursor is the same list, not a new one.
    EXPECT_EQ(bridge.imuTrace().constData(), trace.constData());
    // One move of the cursor announces the panels once, and the next read then builds a new list.
    // `trace` is still held here, so its memory cannot be reused and the comparison of addresses
    // below is meaningful.
    QSignalSpy panels(&bridge, &ReplaySessionBridge::sensorPanelsChanged);
    bridge.seek(bridge.packetCount() / 2);
    EXPECT_EQ(panels.count(), 1);
    const QVariantList earlier = bridge.imuTrace();
    EXPECT_NE(earlier.constData(), trace.constData());
    EXPECT_NE(earlier, trace);
    // A session loaded anew is traced anew, even where its cursor time and sample count match.
    const qlonglong at = bridge.currentIndex();
    bridge.load(recorded.path);
    wait_for_load(bridge);
    // A load puts the cursor back on 0, so the old position has to be sought again before the two
    // traces can be compared.
    bridge.seek(at);
    const QVariantList reloaded = bridge.imuTrace();
    // A different address with equal content: the list was built again for the new load and not
    // served from the earlier one, although the same file gives the same figures.
    EXPECT_NE(reloaded.constData(), earlier.constData());
    EXPECT_EQ(reloaded, earlier);
}

// Waits for the import alone. A successful import goes on to load the session it wrote, so a test
// that needs the packets has to call wait_for_load() as well.
void wait_for_import(ReplaySessionBridge& bridge) {
    QSignalSpy spy(&bridge, &ReplaySessionBridge::changed);
    for (int i = 0; i < 600 && bridge.importing(); ++i) spy.wait(100);
    ASSERT_FALSE(bridge.importing());
}

// The import sentences in the order the bridge showed them, each with whether an import was
// still running when it was shown.
struct ImportTrace {
    // The two lists run in step: importing[i] is the flag that was shown together with
    // statuses[i].
    QStringList statuses;
    QList<bool> importing;
};

ImportTrace import_and_wait(ReplaySessionBridge& bridge, const QString& source) {
    ImportTrace seen;
    const auto connection = QObject::connect(&bridge, &ReplaySessionBridge::changed, [&] {
        // Skips a signal only when both the sentence and the flag are unchanged. The same sentence
        // with another flag makes a new entry, which shows whether the end of the import was
        // announced on its own.
        if (!seen.statuses.isEmpty() && seen.statuses.back() == bridge.importStatus() &&
            seen.importing.back() == bridge.importing())
            return;
        seen.statuses.push_back(bridge.importStatus());
        seen.importing.push_back(bridge.importing());
    });
    bridge.importRos2Bag(source);
    wait_for_import(bridge);
    QObject::disconnect(connection);
    return seen;
}

// The synthetic rig counts its host times from 0: the recording's span and the cursor's place in
// it are still measured from its first packet.
TEST(ReplayBridge, TimesOfARecordingThatStartsAtZero) {
    const QString folder = test::make_test_folder(QStringLiteral("starts_at_zero"));
    const Recorded r = record_session(folder, 40, "outdoor");
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    wait_for_load(bridge);
    ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    const double duration = bridge.durationSeconds();
    // 40 pump ticks of 256 packets at the rig's default rates span a little over two seconds.
    EXPECT_GT(duration, 1.0);
    EXPECT_LT(duration, 10.0);
    // The position is measured from the first packet, as the duration is, so on the last packet
    // the two must agree. A first host time of 0 is a real time here and must not be taken for one
    // that was not set.
    bridge.seek(bridge.packetCount() - 1);
    EXPECT_DOUBLE_EQ(bridge.positionSeconds(), duration);
    bridge.seek(0);
    EXPECT_DOUBLE_EQ(bridge.positionSeconds(), 0.0);
}

// `name` becomes the folder's and the test's name; `source` may be a bag folder or a single file,
// as the import accepts both.
struct RealBagCase {
    const char* name;
    const char* source;  // below the copy of tests/data/ros2bag-mcap
};

class RealRosbag2Import : public ::testing::TestWithParam<RealBagCase> {};

// rosbag2's own test bags carry no sensor topics: the import reports so, writes nothing, and
// the session loaded before stays loaded. The failure stays said until the next load and is an
// operator event.
TEST_P(RealRosbag2Import, SaysThereIsNothingToImportAndKeepsTheSession) {
    const QString folder = test::make_test_folder(QString::fromUtf8(GetParam().name));
    // Copied, so an import that wrote beside its source would not write into the source tree.
    fs::copy(fs::path(ZAVRIN_TESTDATA_DIR) / "ros2bag-mcap", (folder + "/bags").toStdString(),
             fs::copy_options::recursive);
    const Recorded r = record_session(folder, 20, "outdoor");
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    wait_for_load(bridge);
    ASSERT_TRUE(bridge.loaded());
    // Playback is started so that the import has something to stop.
    bridge.play();
    ASSERT_TRUE(bridge.playing());

    const QString source = folder + "/bags/" + QString::fromUtf8(GetParam().source);
    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    QSignalSpy events(&bridge, &ReplaySessionBridge::operatorEvent);
    bridge.importRos2Bag(source);
    EXPECT_TRUE(bridge.importing());
    EXPECT_FALSE(bridge.playing());
    // The stop of playback and the start of the import are announced together, with one signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(bridge.importStatus(), QStringLiteral("Importing (large bags can take a while)..."));
    bridge.importRos2Bag(source);  // a second import while one runs changes nothing
    EXPECT_EQ(changed.count(), 1);

    wait_for_import(bridge);
    const QString failure = QStringLiteral(
        "Import failed: the bag holds no LiDAR, IMU, satellite fix, odometry or camera "
        "messages that can be imported; no session was written");
    EXPECT_EQ(bridge.importStatus(), failure);
    EXPECT_EQ(bridge.importFailure(), failure);
    // One failure is told in three places: as the status, as a lasting failure and as an event.
    // The event is raised once; loading the session again further down must not repeat it.
    ASSERT_EQ(events.count(), 1);
    EXPECT_EQ(events.front().front().toString(), failure);
    // An import writes its session under the source's full name with .zavrin.mcap added, beside a
    // folder and a file alike. With nothing to import, not even an empty one is left.
    EXPECT_FALSE(fs::exists((source + ".zavrin.mcap").toStdString()));
    EXPECT_EQ(bridge.filePath(), r.path);
    EXPECT_EQ(static_cast<std::uint64_t>(bridge.packetCount()), r.packets);
    EXPECT_FALSE(bridge.loading());

    // A change of speed sends the bridge through another update without touching the failure.
    // load() then clears it at once, before the reading has finished.
    bridge.setPlaybackSpeed(2.0);
    EXPECT_EQ(bridge.importFailure(), failure);
    bridge.load(r.path);
    EXPECT_EQ(bridge.importFailure(), QString());
    wait_for_load(bridge);
    EXPECT_EQ(bridge.importStatus(), failure) << "the last import's sentence stays";
    EXPECT_EQ(events.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replay, RealRosbag2Import,
    ::testing::Values(RealBagCase{"bag_folder", "talker"}, RealBagCase{"split_bag_folder", "wbag"},
                      RealBagCase{"chunk_without_metadata", "single_files/only_topics.mcap"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayBridge, ImportedBagIsLoadedForReplay) {
    const auto peers = fs::path(ZAVRIN_PEERS_DIR);
    // An empty answer means that everything needed is installed; otherwise it holds the reason,
    // which the failed comparison prints.
    const std::string missing = test_support::node_peer_missing_reason(
        "ROS 2", peers / "node_modules" / "@foxglove" / "rosmsg2-serialization");
    ASSERT_EQ(missing, "");
    const QString folder = test::make_test_folder(QStringLiteral("import_loaded"));
    const auto script = fs::path(ZAVRIN_SOURCE_DIR) / "tests" / "ros2_bag" / "ros2_bag_peer.mjs";
    ASSERT_TRUE(run_command("ZAVRIN_PEERS_DIR=" + shell_quote(peers.string()) + " node " +
                            shell_quote(script.string()) + " " + shell_quote(folder.toStdString())))
        << "the ROS 2 peer could not write its bags";

    ReplaySessionBridge bridge;
    const QString source = folder + "/livox_folder";
    const ImportTrace seen = import_and_wait(bridge, source);
    ASSERT_GE(seen.statuses.size(), 2);
    EXPECT_EQ(seen.statuses.front(), QStringLiteral("Importing (large bags can take a while)..."));
    // The finished sentence arrives with the import already over, and is the last import line.
    const QString finished = QStringLiteral(
        "Imported 3 lidar msgs (600 points), 6 IMU, 0 odometry poses [IMU accel: g, mean 1.000 g] -- "
        "loading...");
    // Looked up rather than taken from the end, because the load that follows sends `changed` too
    // and could add entries.
    const auto at = seen.statuses.indexOf(finished);
    ASSERT_GE(at, 0) << seen.statuses.join(" | ").toStdString();
    EXPECT_FALSE(seen.importing[at]);
    // Starts at 1, since the opening sentence continues with a bracket and not with dots. What
    // lies between it and the finished sentence may only be progress.
    for (qsizetype i = 1; i < at; ++i)
        EXPECT_TRUE(seen.statuses[i].startsWith("Importing... ")) << seen.statuses[i].toStdString();
    EXPECT_EQ(bridge.importStatus(), finished);

    EXPECT_EQ(bridge.filePath(), source + ".zavrin.mcap");
    // The end of the import has already started this load. If it is over by now, the helper
    // returns at once.
    wait_for_load(bridge);
    EXPECT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    EXPECT_EQ(bridge.packetCount(), 15);
    EXPECT_EQ(bridge.imuSampleCount(), 6);
}

// Opened in binary mode and read byte by byte, so that nothing is translated or skipped as white
// space. A log that cannot be opened gives an empty vector, which the callers check before they
// record it.
std::vector<std::uint8_t> recorded_receiver_log() {
    const fs::path log =
        fs::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd" / "ublox-zed-f9p_hpg1.11.log";
    std::ifstream in(log, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReplayBridge, RinexExportConvertsTheRecordedReceiverLog) {
    const QString folder = test::make_test_folder(QStringLiteral("rinex"));
    const std::vector<std::uint8_t> log = recorded_receiver_log();
    ASSERT_FALSE(log.empty());
    const Recorded r = record_session(folder, 20, "outdoor", {}, log);
    // The occupation frozen with the session wins over the settings handed in.
    QFile occupation(r.path + ".gnss.txt");
    // Written beside the session under the session's full name with .gnss.txt added, and before
    // the load, so that it is in place whenever the bridge looks for it.
    ASSERT_TRUE(occupation.open(QIODevice::WriteOnly));
    occupation.write("antenna_height_m 1.800\nantenna_type LEIAR20\n");
    occupation.close();
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    wait_for_load(bridge);
    ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();

    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    const QString obs = folder + "/site.obs";
    // The height of 2.0 and the empty antenna type contradict the occupation file. The header
    // checks below expect 1.8000 and LEIAR20, so values taken from this call would show.
    ASSERT_EQ(bridge.exportGnssRinex(obs, 2.0, QString()), obs) << bridge.lastExportError().toStdString();
    EXPECT_TRUE(bridge.lastExportError().isEmpty());
    EXPECT_EQ(changed.count(), 2);  // once for the log, once for the conversion
    // The raw log is written beside the RINEX file under the same base name. It must equal the
    // recorded log byte for byte, which holds only if the 4000-byte slices are joined in order and
    // without their packet headers.
    std::ifstream written((folder + "/site.ubx").toStdString(), std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(written), {}), log);
    EXPECT_EQ(gnss::count_rinex_epochs(obs.toStdString()), 654u);
    QFile rinex(obs);
    ASSERT_TRUE(rinex.open(QIODevice::ReadOnly));
    // Only the start of the file is read, because the header lines checked here come before the
    // first epoch.
    const QString header = QString::fromLatin1(rinex.read(8000));
    EXPECT_TRUE(header.contains(QRegularExpression("\\ncapture +MARKER NAME")));
    EXPECT_TRUE(header.contains(QRegularExpression("LEIAR20 +ANT # / TYPE")));
    EXPECT_TRUE(
        header.contains(QRegularExpression("\\n +1\\.8000 +0\\.0000 +0\\.0000 +ANTENNA: DELTA H/E/N")));
}

// A receiver log exported from a session read in part says so, as a map does: in its outcome
// and in a note beside each file written, the raw log and its conversion alike.
TEST(ReplayBridge, GnssExportsFromASessionReadInPartSaySo) {
    const QString folder = test::make_test_folder(QStringLiteral("rinex_in_part"));
    const std::vector<std::uint8_t> log = recorded_receiver_log();
    ASSERT_FALSE(log.empty());
    const Recorded r = record_session(folder, 200, "outdoor", {}, log);
    // The receiver's bytes are recorded last; 64 bytes of the LiDAR's first chunk are overwritten.
    std::vector<std::uint8_t> bytes;
    {
        // The reader is closed at the end of its block, before the same file is written again
        // below.
        std::ifstream in(r.path.toStdString(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::vector<std::size_t> chunks = test_support::mcap_record_offsets(bytes, 0x06);
    // Two chunks at least are needed: the first is damaged, while the receiver's bytes, written
    // last, have to lie in a later one that stays readable. The 200 ticks are there to fill that
    // first chunk.
    ASSERT_GE(chunks.size(), 2u);
    // Overwrites in place, so the file keeps its length and the later chunks stay where the file's
    // own offsets place them. The damage costs part of the LiDAR data and not the whole session.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(chunks[0] + 80), 64, std::uint8_t{0x5A});
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // bridge opens the file.
    std::ofstream(r.path.toStdString(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    wait_for_load(bridge);
    ASSERT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    ASSERT_TRUE(bridge.readInPart());

    const QString ubx = folder + "/raw.ubx";
    ASSERT_EQ(bridge.exportGnssRaw(ubx), ubx) << bridge.lastExportError().toStdString();
    // The export still succeeds and returns its path; the shortfall is told separately, in the
    // words the load used for it.
    EXPECT_EQ(bridge.lastExportInPart(), bridge.readProblem());
    const QString obs = folder + "/site.obs";
    ASSERT_EQ(bridge.exportGnssRinex(obs, 2.0, QString()), obs) << bridge.lastExportError().toStdString();
    EXPECT_EQ(bridge.lastExportInPart(), bridge.readProblem());
    // The first file comes from the raw export, the other two from the RINEX export, which writes
    // its log as well. Each note takes the whole file name, as in
    // site.obs.session-not-read-whole.txt, so the notes for site.ubx and site.obs do not collide.
    for (const char* name : {"/raw.ubx", "/site.ubx", "/site.obs"}) {
        EXPECT_TRUE(fs::exists((folder + name + ".session-not-read-whole.txt").toStdString())) << name;
    }
}

TEST(ReplayBridge, RinexExportOfASessionWithoutReceiverBytesWritesNothing) {
    const QString folder = test::make_test_folder(QStringLiteral("rinex_none"));
    const Recorded r = record_session(folder, 20, "outdoor");
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    wait_for_load(bridge);
    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    EXPECT_EQ(bridge.exportGnssRinex(folder + "/site.obs", 2.0, QStringLiteral("X")), QString());
    EXPECT_TRUE(bridge.lastExportError().startsWith(
        "GNSS raw export refused: this session recorded no RXM-RAWX/SFRBX"));
    // A single signal, against two for a successful export: the log is refused first and the
    // conversion is not begun.
    EXPECT_EQ(changed.count(), 1);
    for (const char* name : {"/site.ubx", "/site.obs", "/site.nav"})
        EXPECT_FALSE(fs::exists((folder + name).toStdString())) << name;
}

TEST(ReplayBridge, ReplayedFramesReachTheMappingWorkerWithTheSessionsCameraModel) {
    const QString folder = test::make_test_folder(QStringLiteral("frames_to_mapping"));
    const Recorded r = record_session(folder, 60, "outdoor", {{100'000'000, true}, {400'000'000, true}});
    ReplaySessionBridge bridge;
    bridge.load(r.path);
    wait_for_load(bridge);
    ASSERT_TRUE(bridge.hasCameraFrames());
    // No intrinsics beside the session: no model, the frames are only shown.
    EXPECT_FALSE(bridge.mappingWorker().status().camera_model_present);

    QFile intrinsics(r.path + ".camera.txt");
    ASSERT_TRUE(intrinsics.open(QIODevice::WriteOnly));
    // The size matches the 8 x 6 frames and the principal point, 4 3, is their centre, so the
    // model fits the images it is applied to.
    intrinsics.write("colour_size 8 6\ncolour_intrinsics_fx_fy_cx_cy 6 6 4 3\n");
    intrinsics.close();
    // The same file is loaded a second time because the camera model is taken up with a load;
    // intrinsics written beside an already loaded session need a new one.
    bridge.load(r.path);
    wait_for_load(bridge);
    EXPECT_TRUE(bridge.mappingWorker().status().camera_model_present);

    remap_statuses(bridge, [&] { bridge.remapAll(); });
    ASSERT_FALSE(bridge.remapActive());
    // The worker's gate widens its admission period while it lags, so a loaded machine may keep
    // the second frame out; the first always reaches it. The worker's camera thread prepares it
    // beside the packets the remap waits for, so it may be counted after the remap has completed.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return bridge.mappingWorker().status().camera_frames_in >= 1; }, 60'000));
    // The recording holds two frames, so a higher count would mean that a frame was handed over
    // twice.
    EXPECT_LE(bridge.mappingWorker().status().camera_frames_in, 2u);
}

TEST(ReplayBridge, PlayIsRefusedWithoutASession) {
    ReplaySessionBridge bridge;
    QSignalSpy changed(&bridge, &ReplaySessionBridge::changed);
    bridge.play();
    EXPECT_FALSE(bridge.playing());
    EXPECT_EQ(changed.count(), 0);
    // The speed can be set without a session and is capped, not refused: 100 becomes 20.
    bridge.setPlaybackSpeed(100);
    EXPECT_EQ(bridge.playbackSpeed(), 20.0);
}

TEST(ReplayBridge, CameraFramesThatDoNotDecodeAreCountedAndNamed) {
    const QString folder = test::make_test_folder(QStringLiteral("frames"));
    // Frame times follow the synthetic source's clock, which starts at 0.
    const Recorded r = record_session(folder, 60, "outdoor", {{100'000'000, true}, {300'000'000, false}});
    const auto contents = replay::read_session(r.path.toStdString());
    ASSERT_EQ(contents.camera_frames.size(), 2u) << contents.error;
    // Finds the first packet at or after `t`, or the last packet when none is that late. With
    // packets at 0, 100 and 200 ms, a time of 150 ms gives index 2. It needs a session with at
    // least one packet.
    auto index_after = [&](std::uint64_t t) {
        for (std::size_t i = 0; i < contents.packets.size(); ++i)
            if (contents.packets[i].host_time_ns >= t) return static_cast<qlonglong>(i);
        return static_cast<qlonglong>(contents.packets.size() - 1);
    };
    // Declared before the bridge and so destroyed after it, because the bridge is given a pointer
    // to it.
    CameraFrameImageProvider provider;
    ReplaySessionBridge bridge;
    bridge.setCameraImageProvider(&provider);
    bridge.load(r.path);
    wait_for_load(bridge);
    ASSERT_TRUE(bridge.hasCameraFrames());

    bridge.seek(index_after(0));  // before the first frame, none shown yet: nothing changes
    EXPECT_EQ(bridge.cameraFrameId(), QString());
    // 150 ms lies between the frames at 100 and 300 ms, so the first one is in force. Its id is
    // its index, counted from 0.
    bridge.seek(index_after(150'000'000));
    EXPECT_EQ(bridge.cameraFrameId(), QStringLiteral("0"));
    QSize size;
    EXPECT_EQ(provider.requestImage({}, &size, {}).size(), QSize(8, 6));
    // Past the corrupt frame at 300 ms. The id counts from 0 and the sentence from 1, so "bad-1"
    // and "frame 2" are the same frame.
    bridge.seek(index_after(350'000'000));
    EXPECT_EQ(bridge.cameraFrameId(), QStringLiteral("bad-1"));
    EXPECT_EQ(bridge.cameraStatusText(),
              QStringLiteral("2 frames; 1 failed to decode while browsing\nframe 2 would not decode"));
    EXPECT_EQ(provider.requestImage({}, &size, {}).size(), QSize(1, 1));  // no stale image
    bridge.stepForward();  // the same frame is not decoded again
    EXPECT_TRUE(bridge.cameraStatusText().contains("; 1 failed to decode while browsing"));
    // Back to the place of the first seek, with a different outcome: then no frame had been shown
    // and the id stayed empty, whereas now a frame has to be taken off the view, so the id changes
    // to one that carries the cursor's index.
    const qlonglong before_first = index_after(0);
    bridge.seek(before_first);
    EXPECT_EQ(bridge.cameraFrameId(), QStringLiteral("none-%1").arg(before_first));
    EXPECT_TRUE(bridge.cameraStatusText().endsWith("\nbefore the first frame"));
}

}  // namespace
}  // namespace zavrin::desktop
