// A session taken as a stream gives what a whole read gives, in the same order, while holding a
// bounded number of packets; its outline says what the whole read would have held.

#include "replay/session_stream.hpp"

#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_memory.hpp"
#include "replay/timeline_markers.hpp"
#include "replay_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zavrin::replay {
namespace {

using testing::SessionFileWriter;
using testing::TempDir;

std::vector<domain::RawPacket> take_all(SessionStream& stream, std::size_t batch) {
    std::vector<domain::RawPacket> all;
    for (;;) {
        std::vector<domain::RawPacket> taken = stream.take_waiting(batch);
        if (taken.empty()) return all;
        for (auto& packet : taken) all.push_back(std::move(packet));
    }
}

// Packets in time order but for a few written late, and runs of equal times, as a recorder fed
// by two threads writes them; each packet's bytes name its place in the file.
void write_jumbled(const std::filesystem::path& path, std::uint32_t count) {
    SessionFileWriter w(path, mcap::Compression::Lz4, 4096);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t t = 1'000'000 + i / 3 * 1000;  // three packets share each time
        if (i % 97 == 0 && i > 200) t -= 150'000;    // written 150 places late
        w.packet(i, t, {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16)});
    }
    w.close();
}

TEST(SessionStreaming, GivesThePacketsOfAWholeReadInItsOrderHoldingAFewAtATime) {
    TempDir dir;
    const auto path = dir / "jumbled.mcap";
    constexpr std::uint32_t kCount = 12'000;
    write_jumbled(path, kCount);
    const SessionContents whole = read_session(path, {});
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.packets.size(), kCount);

    for (const std::size_t capacity : {std::size_t{1}, std::size_t{7}, SessionStream::default_capacity}) {
        SessionStream stream(path, capacity);
        const std::vector<domain::RawPacket> streamed = take_all(stream, 500);
        ASSERT_EQ(streamed.size(), whole.packets.size()) << "capacity " << capacity;
        for (std::size_t i = 0; i < streamed.size(); ++i) {
            ASSERT_EQ(streamed[i].bytes, whole.packets[i].bytes)
                << "packet " << i << ", capacity " << capacity;
            ASSERT_EQ(streamed[i].host_time_ns, whole.packets[i].host_time_ns);
        }
        EXPECT_TRUE(stream.exhausted());
        EXPECT_LE(stream.peak_held(), capacity + SessionStream::reorder_window + 1);
    }

    const StreamedSession outline = read_session_outline(path, {});
    EXPECT_EQ(outline.contents.error, "");
    EXPECT_TRUE(outline.contents.packets.empty());
    EXPECT_EQ(outline.outline.packet_count, kCount);
    EXPECT_EQ(outline.outline.packet_bytes, 3u * kCount);
    EXPECT_EQ(outline.outline.start_host_time_ns, whole.packets.front().host_time_ns);
}

TEST(SessionStreaming, TheOutlineOfARecordingSaysWhatAWholeReadHolds) {
    TempDir dir;
    const auto path = dir / "recorded.mcap";
    {
        recording::McapRecordingSink sink(path);
        livox_avia::SyntheticSource source;
        source.start();
        for (int i = 0; i < 3000; ++i) {
            const auto packet = source.take_packet();
            ASSERT_TRUE(packet);
            ASSERT_TRUE(sink.write_packet(*packet));
        }
        ASSERT_TRUE(sink.write_camera_frame(testing::jpeg_frame(1, 1)));
        ASSERT_TRUE(sink.close());
    }
    const SessionContents whole = read_session(path, {});
    ASSERT_EQ(whole.packets.size(), 3000u);
    std::uint64_t packet_bytes = 0;
    for (const auto& packet : whole.packets) packet_bytes += packet.bytes.size();
    const SensorTimeSpan span = sensor_time_span(whole.packets);
    ASSERT_NE(span.first, 0u);

    const StreamedSession outline = read_session_outline(path, {});
    EXPECT_EQ(outline.outline.packet_count, whole.packets.size());
    EXPECT_EQ(outline.outline.packet_bytes, packet_bytes);
    EXPECT_EQ(outline.outline.start_host_time_ns, whole.packets.front().host_time_ns);
    EXPECT_EQ(outline.outline.sensor_span.first, span.first);
    EXPECT_EQ(outline.outline.sensor_span.last, span.last);
    ASSERT_EQ(outline.contents.camera_frames.size(), 1u);
    EXPECT_EQ(outline.contents.camera_frames[0].bytes, whole.camera_frames.at(0).bytes);

    // Its processing holds the packets in flight, not the recording: twice as many in flight cost
    // twice their bytes, whatever the session's length.
    const std::uint64_t few = streamed_processing_footprint(outline.outline, 0, 100);
    const std::uint64_t more = streamed_processing_footprint(outline.outline, 0, 200);
    EXPECT_GT(more - few, 100 * packet_bytes / 3000);
    EXPECT_LT(more - few, 100 * (packet_bytes / 3000 + 128));
    EXPECT_EQ(streamed_processing_footprint(outline.outline, 0, 1'000'000),
              streamed_processing_footprint(outline.outline, 0, 3000));
}

TEST(SessionStreaming, AStreamLetGoPartWayStopsItsReader) {
    TempDir dir;
    const auto path = dir / "long.mcap";
    write_jumbled(path, 20'000);
    {
        SessionStream stream(path, 4);
        const std::size_t taken = stream.take_waiting(10).size();  // no more than it may hold ahead
        EXPECT_GE(taken, 1u);
        EXPECT_LE(taken, 4u);
        EXPECT_FALSE(stream.exhausted());
    }  // waits for the reader, which is stopped while it waits for room
    SessionStream missing(dir / "missing.mcap");
    EXPECT_TRUE(missing.take_waiting(10).empty());
    EXPECT_TRUE(missing.exhausted());
}

// A packet written later than the stream can sort it would be handed out back in time, after a
// later one: it is left out and counted, and the rest come in the whole read's order.
TEST(SessionStreaming, APacketLaterThanTheReorderWindowIsLeftOutAndCounted) {
    TempDir dir;
    const auto path = dir / "displaced.mcap";
    constexpr std::uint32_t kCount = 8000;
    constexpr std::uint32_t kLate = 6000;  // written 5000 places, 5 s, after its time
    constexpr std::uint32_t kNear = 3000;  // written 1000 places late: within the window
    {
        SessionFileWriter w(path, mcap::Compression::Lz4, 4096);
        const auto time_of = [](std::uint32_t place) { return 1'000'000'000ull + place * 1'000'000ull; };
        for (std::uint32_t i = 0; i < kCount; ++i) {
            std::uint64_t t = time_of(i);
            if (i == kLate) t = time_of(kLate - 5000) + 1;
            if (i == kNear) t = time_of(kNear - 1000) + 1;
            w.packet(i, t, {std::uint8_t(i), std::uint8_t(i >> 8)});
        }
        w.close();
    }
    std::vector<domain::RawPacket> expected = read_session(path, {}).packets;
    ASSERT_EQ(expected.size(), kCount);
    expected.erase(std::find_if(expected.begin(), expected.end(), [](const domain::RawPacket& p) {
        return p.bytes == std::vector<std::uint8_t>{std::uint8_t(kLate), std::uint8_t(kLate >> 8)};
    }));

    SessionStream stream(path);
    const std::vector<domain::RawPacket> streamed = take_all(stream, 500);
    ASSERT_EQ(streamed.size(), expected.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        ASSERT_EQ(streamed[i].bytes, expected[i].bytes) << "packet " << i;
        if (i > 0) {
            ASSERT_GE(streamed[i].host_time_ns, streamed[i - 1].host_time_ns) << "packet " << i;
        }
    }
    const SessionStream::Account account = stream.account();
    EXPECT_TRUE(account.reader_done);
    EXPECT_EQ(account.read, kCount);
    EXPECT_EQ(account.left_out, 1u);
    EXPECT_EQ(account.failure, "");
    EXPECT_EQ(stream_shortfall(account, kCount), "");
}

struct ShortfallCase {
    const char* name;
    SessionStream::Account account;
    std::uint64_t outline_packets;
    std::string expected;
};

class StreamShortfall : public ::testing::TestWithParam<ShortfallCase> {};

// A stream gives what its outline counted, or says why it cannot.
TEST_P(StreamShortfall, SaysWhyTheStreamCannotGiveWhatItsOutlineCounted) {
    EXPECT_EQ(stream_shortfall(GetParam().account, GetParam().outline_packets), GetParam().expected);
}

// GCC 12 at -O3 takes the strings of these cases' temporaries for maybe uninitialised (they are
// not) and would stop the Release build on it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
INSTANTIATE_TEST_SUITE_P(
    Replay, StreamShortfall,
    ::testing::Values(
        ShortfallCase{"reading", {false, 10, 1200, 0, ""}, 32000, ""},
        ShortfallCase{"read_to_the_end", {true, 0, 32000, 3, ""}, 32000, ""},
        ShortfallCase{"file_now_shorter",
                      {true, 0, 4800, 0, ""},
                      32000,
                      "the session file changed while it was processed: 4800 packets were read from it where "
                      "32000 were counted when it was opened"},
        ShortfallCase{
            "file_now_longer",
            {false, 2048, 32001, 0, ""},
            32000,
            "the session file changed while it was processed: 32001 packets were read from it where "
            "32000 were counted when it was opened"},
        ShortfallCase{"reader_stopped_for_memory",
                      {true, 0, 12000, 0, "memory ran out"},
                      32000,
                      "reading the session stopped after 12000 of its 32000 packets: memory ran out"}),
    [](const auto& info) { return std::string(info.param.name); });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Processing needs what it holds whatever the recording shows, and no more: the map is watched as
// it grows instead of being guessed from the recording's length.
TEST(ProcessingMemory, TheEstimateDoesNotGrowWithTheRecordingsLength) {
    SessionOutline minute{150'000, 150'000 * 1362, 0, 60'000'000'000, {}};
    SessionOutline ten_minutes{1'500'000, 1'500'000 * 1362, 0, 600'000'000'000, {}};
    constexpr std::uint64_t kInFlight = 8'548;
    EXPECT_EQ(streamed_processing_footprint(minute, 0, kInFlight),
              streamed_processing_footprint(ten_minutes, 0, kInFlight));
    // Frames kept for colouring the map come on top.
    EXPECT_EQ(streamed_processing_footprint(minute, 5'000'000, kInFlight),
              streamed_processing_footprint(minute, 0, kInFlight) + 5'000'000);
    // Below 128 MiB for the Avia's packets in flight: a small machine is not refused.
    EXPECT_LT(streamed_processing_footprint(ten_minutes, 0, kInFlight), 128ull << 20);
}

TEST(ProcessingMemory, WritingAMapThatWouldNotFitIsRefused) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    EXPECT_EQ(map_writing_memory_refusal(6'000'000, false, std::nullopt), "");
    EXPECT_EQ(map_writing_memory_refusal(6'000'000, false, 2048 * kMiB), "");
    EXPECT_EQ(map_writing_memory_refusal(6'000'000, false, 300 * kMiB),
              "memory ran out: writing the map of 6000000 points needs about 431 MB more, but only 300 MB is "
              "left; close other programs or process it on a computer with more memory");
    EXPECT_NE(map_writing_memory_refusal(6'000'000, true, 440 * kMiB), "");
    EXPECT_EQ(map_writing_memory_refusal(6'000'000, false, 440 * kMiB), "");
}

TEST(ProcessingMemory, TheRefusalSaysWhatIsNeededAndWhatIsLeft) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    EXPECT_EQ(processing_memory_refusal(100 * kMiB, std::nullopt), "");
    EXPECT_EQ(processing_memory_refusal(100 * kMiB, 100 * kMiB), "");
    EXPECT_EQ(processing_memory_refusal(100 * kMiB + 1, 60 * kMiB),
              "this recording needs about 101 MB of memory to process, but only 60 MB is available; close "
              "other programs or process it on a computer with more memory");
}

}  // namespace
}  // namespace zavrin::replay
