// Processing a session as a stream, as "process" and the automatic deliverables do: a stream that
// cannot give what the session's outline counted ends the processing as failed with its reason,
// a packet later than the stream can sort is left out and said, and a session larger than the
// memory left is processed within it.

#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "process_run.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_memory.hpp"
#include "replay/session_reader.hpp"
#include "replay_test_sessions.hpp"
#include "support/avia_rate_session.hpp"
#include "support/process_status.hpp"
#include "support/run_events_until.hpp"

#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <ostream>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::record_synthetic;
using test_support::run_events_until;

struct Ended {
    bool finished = false;
    bool ok = true;
    QString status;
};

// Loads `session` into a bridge that processes it as a stream, lets `meanwhile` act on it, then
// processes it and waits for its end.
Ended process_streamed(ReplaySessionBridge& bridge, const QString& session, const QString& exports,
                       const std::function<void()>& meanwhile = {}) {
    bridge.setStreamedProcessing(true);
    bridge.load(session);
    EXPECT_TRUE(run_events_until([&] { return !bridge.loading(); })) << "still reading";
    EXPECT_TRUE(bridge.loaded()) << bridge.loadError().toStdString();
    if (meanwhile) meanwhile();
    Ended ended;
    QObject::connect(&bridge, &ReplaySessionBridge::processingFinished, [&](bool ok) {
        ended.finished = true;
        ended.ok = ok;
    });
    bridge.processToDeliverables(exports, QString());
    EXPECT_TRUE(run_events_until([&] { return ended.finished; }, 300'000))
        << bridge.processStatus().toStdString();
    ended.status = bridge.processStatus();
    return ended;
}

// Swaps the session file for another recording, as a copy over it would, after it was opened.
void replace_with_recording(const QString& session, int ticks) {
    const QString folder = QFileInfo(session).absolutePath();
    const QString other = record_synthetic(folder, QStringLiteral("other.mcap"), ticks);
    fs::rename(other.toStdString(), session.toStdString());
}

struct ShortfallCase {
    const char* name;
    std::function<void(ReplaySessionBridge&, const QString& session)> arrange;
    const char* reason;  // how the remap's failure begins
};

void PrintTo(const ShortfallCase& c, std::ostream* out) {
    *out << c.name;
}

class StreamShortOfItsOutline : public ::testing::TestWithParam<ShortfallCase> {};

TEST_P(StreamShortOfItsOutline, EndsTheProcessingAsFailedWithItsReason) {
    const ShortfallCase& c = GetParam();
    const QString folder = test::make_test_folder(QStringLiteral("stream-") + QString::fromUtf8(c.name));
    const QString session = record_synthetic(folder, QStringLiteral("site.mcap"), 300);
    ReplaySessionBridge bridge;
    const Ended ended =
        process_streamed(bridge, session, folder + "/exports", [&] { c.arrange(bridge, session); });
    EXPECT_FALSE(ended.ok);
    EXPECT_FALSE(bridge.processedInPart());
    const std::string expected = std::string("Processing failed: Remap failed: ") + c.reason;
    EXPECT_EQ(ended.status.toStdString().rfind(expected, 0), 0u) << ended.status.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + "/exports/site"));
    // Nothing of it is held afterwards.
    EXPECT_FALSE(bridge.loaded());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamShortOfItsOutline,
    ::testing::Values(
        ShortfallCase{
            "file_replaced_by_a_shorter_one",
            [](ReplaySessionBridge&, const QString& session) { replace_with_recording(session, 60); },
            "the session file changed while it was processed: 960 packets were read from it where "
            "4800 were counted when it was opened"},
        ShortfallCase{
            "file_replaced_by_a_longer_one",
            [](ReplaySessionBridge&, const QString& session) { replace_with_recording(session, 400); },
            "the session file changed while it was processed: "},
        // The stream's reader runs out of memory 1,000 packets in.
        ShortfallCase{"reader_stops_for_memory",
                      [](ReplaySessionBridge& bridge, const QString&) {
                          bridge.setStreamReaderForTest(
                              [](const fs::path& file, const replay::PacketCallback& on_packet) {
                                  int read = 0;
                                  replay::stream_all(file, [&](domain::RawPacket&& packet) {
                                      if (++read > 1000) throw std::bad_alloc();
                                      on_packet(std::move(packet));
                                  });
                              });
                      },
                      "reading the session stopped after 1000 of its 4800 packets: memory ran out"},
        // The memory left falls below what the system needs to go on, part of the way.
        ShortfallCase{"memory_runs_low_on_the_way",
                      [](ReplaySessionBridge& bridge, const QString&) {
                          auto asked = std::make_shared<int>(0);
                          bridge.setAvailableMemoryForTest([asked]() -> std::optional<std::uint64_t> {
                              return ++*asked < 4 ? std::uint64_t(8) << 30 : std::uint64_t(1) << 20;
                          });
                      },
                      "memory ran out after "}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording whose packet `from` was written `places` packets later than its time.
QString record_with_a_late_packet(const QString& folder, std::size_t from, std::size_t places) {
    livox_avia::SyntheticSource source;
    source.start();
    std::vector<domain::RawPacket> packets;
    for (int i = 0; i < 6000; ++i) packets.push_back(*source.take_packet());
    const domain::RawPacket late = packets[from];
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(from));
    packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(from + places), late);
    const QString path = folder + "/late.mcap";
    recording::McapRecordingSink sink(path.toStdString(), 0);
    for (const domain::RawPacket& packet : packets) EXPECT_TRUE(sink.write_packet(packet));
    EXPECT_TRUE(sink.close());
    return path;
}

// A packet written 2,500 places (about 5 s) after its time cannot be sorted back by the stream:
// it is left out of the map, and "process" says so and ends with its own code.
TEST(StreamedProcessing, APacketLaterThanTheStreamSortsIsLeftOutAndSaid) {
    const QString folder = test::make_test_folder(QStringLiteral("stream-late-packet"));
    const QString session = record_with_a_late_packet(folder, 1000, 2500);
    ReplaySessionBridge bridge;
    EXPECT_EQ(test::run_process(bridge, session, folder + "/exports"),
              std::vector<int>{kProcessedInPartExitCode})
        << bridge.processStatus().toStdString();
    EXPECT_TRUE(bridge.processStatus().startsWith(
        "Processed in part -- 1 packet lay further out of time order than the 2048 the stream sorts and was "
        "left out. Written: map-local.laz, trajectory.tum, qa-report.html. "))
        << bridge.processStatus().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/exports/late/" + kNotReadWholeNote));
}

// "process" maps a session as it reads it: forty seconds at the Avia's rate, with less memory
// left than holding them whole takes, are processed taking less than that, and what the run held
// is given back after it. (Under a real limit on the process's memory, a session long enough for
// its map to weigh too is a soak test.)
TEST(StreamedProcessing, ProcessFitsASessionLargerThanTheMemoryLeft) {
    const QString folder = test::make_test_folder(QStringLiteral("process-under-a-limit"));
    const QString session = folder + "/long.mcap";
    ASSERT_TRUE(test_support::record_avia_rate_session(session.toStdString(), 40));
    const std::uint64_t whole = test::whole_read_bytes(session);
    const replay::AvailableMemoryQuery below_whole = [whole] {
        return std::optional<std::uint64_t>(whole - 1);
    };
    ASSERT_NE(replay::read_session(session.toStdString(), {}, below_whole).error, "");

    const std::uint64_t before = zavrin::testing::process_status_bytes("VmRSS:");
    const bool peak_known = zavrin::testing::reset_peak_resident_memory();
    ReplaySessionBridge bridge;
    bridge.setAvailableMemoryForTest(below_whole);
    EXPECT_EQ(test::run_process(bridge, session, folder + "/exports"), std::vector<int>{kProcessedExitCode})
        << bridge.processStatus().toStdString();
    EXPECT_TRUE(bridge.processStatus().startsWith("Processed: map-local.laz, trajectory.tum, qa-report.html"))
        << bridge.processStatus().toStdString();
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
    if (peak_known) {
        EXPECT_LT(peak - before, whole)
            << "peak " << (peak - before) / 1048576 << " MiB over " << before / 1048576 << " MiB; whole read "
            << whole / 1048576 << " MiB";
    }
    // Given back: the session and its map are let go once "Processed" is said.
    EXPECT_FALSE(bridge.loaded());
    EXPECT_EQ(bridge.mappingPointCount(), 0);
    EXPECT_LT(zavrin::testing::process_status_bytes("VmRSS:"), before + (peak - before) / 2);
}

}  // namespace
}  // namespace zavrin::desktop
