// A session taken as a stream gives what a whole read gives, in the same order, while holding a
// bounded number of packets; its outline says what the whole read would have held.

#include "replay/session_stream.hpp"

#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_memory.hpp"
#include "replay/timeline_markers.hpp"
#include "replay_test_support.hpp"

#include <gtest/gtest.h>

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

    // Its processing needs less than its whole read, and more than nothing.
    mcap::Reader reader;
    ASSERT_TRUE(reader.open(path).ok());
    const std::uint64_t whole_bytes = estimate_session_footprint(reader).bytes;
    const std::uint64_t streamed_bytes = streamed_processing_footprint(outline.outline, 0, 100, 0);
    EXPECT_GT(streamed_bytes, 100 * packet_bytes / 3000);
    EXPECT_LT(streamed_bytes, whole_bytes);
    // The mapping's point budget bounds what its map can cost.
    EXPECT_LT(streamed_processing_footprint(outline.outline, 0, 100, 10), streamed_bytes);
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
