// Sessions read back whole and streamed: through the real recorder, and from files written
// message by message for what the recorder never writes.

#include "replay/session_reader.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/threaded_recording_sink.hpp"
#include "replay/session_stream.hpp"
#include "replay_test_support.hpp"
#include "support/mcap_record_offsets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zavrin::replay {
namespace {

using testing::Bytes;
using testing::SessionFileWriter;
using testing::TempDir;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The callback keeps a reference to the list, so the list must outlive each read that uses it.
SessionProgress recorder(Progress& calls) {
    return [&calls](std::uint64_t packets, std::uint64_t bytes) { calls.emplace_back(packets, bytes); };
}

// Writes through the threaded sink, closes it and compares what read_session returns field by
// field with copies kept in memory. The inner scope ends the sink's life before the file is opened
// for reading.
TEST(SessionRoundTrip, RealRecorderGivesBackPacketsFramesAndMetadata) {
    TempDir dir;
    const auto path = dir / "zavrin-session-1.mcap";
    std::vector<domain::RawPacket> written;
    std::vector<camera::CameraFrame> frames;
    {
        recording::ThreadedRecordingSink sink(std::make_unique<recording::McapRecordingSink>(path),
                                              64ull << 20, 64ull << 20);
        ASSERT_TRUE(sink.write_metadata(recording::kCaptureConfigRecordName, {{"profile", "indoor"}}));
        for (std::uint32_t i = 0; i < 3000; ++i) {
            written.push_back(recording::testing::packet(i, 100 + i % 50));
            ASSERT_TRUE(sink.write_packet(written.back()));
            // True for i = 10, 1010 and 2010, which gives the three frames expected below.
            if (i % 1000 == 10) {
                // Infrared PNG frames without a host time sort by their source time.
                camera::CameraFrame f = testing::jpeg_frame(written.back().host_time_ns, 5, std::uint8_t(i));
                if (i == 1010) {
                    // Relabels the frame without touching its bytes, so the format read back has
                    // to come from what was recorded about the frame.
                    f.pixel_format = camera::PixelFormat::Png;
                    f.camera_stream = camera::CameraStream::Infrared;
                    f.host_receive_time_ns = 0;
                    f.source_time_ns = 999'000'000;  // before every packet
                }
                frames.push_back(f);
                ASSERT_TRUE(sink.write_camera_frame(f));
            }
        }
        ASSERT_TRUE(sink.close());
    }
    Progress calls;
    const SessionContents s = read_session(path, recorder(calls));
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.packets.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(s.packets[i].bytes, written[i].bytes) << i;
        ASSERT_EQ(s.packets[i].host_time_ns, written[i].host_time_ns) << i;
    }
    ASSERT_EQ(s.camera_frames.size(), 3u);
    EXPECT_EQ(s.undecodable_camera_messages, 0u);
    // The PNG frame keyed by its source time comes first; every field came from its metadata.
    const std::vector<camera::CameraFrame> expected{frames[1], frames[0], frames[2]};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& got = s.camera_frames[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.pixel_format, want.pixel_format);
        EXPECT_EQ(got.camera_stream, want.camera_stream);
        EXPECT_EQ(got.timestamp_source, want.timestamp_source);
        EXPECT_EQ(got.exposure_time_s, want.exposure_time_s);
        EXPECT_EQ(got.gain_db, want.gain_db);
        EXPECT_EQ(got.frame_sequence, want.frame_sequence);
        EXPECT_EQ(got.source_time_ns, want.source_time_ns);
        EXPECT_EQ(got.host_receive_time_ns, want.host_receive_time_ns);
        EXPECT_EQ(got.clock_domain, want.clock_domain);
        EXPECT_EQ(got.bytes, want.bytes);
    }
    // 3000 packets stay below the 20000 step, which leaves just the call made at the end.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 3000u);
}

// 40000 is an exact multiple of the step, so the count is reported at 20000, at 40000 and once
// more at the end. That last call is still needed: its byte total is the complete one.
TEST(SessionRoundTrip, ProgressEvery20000PacketsAndOnceAtTheEnd) {
    TempDir dir;
    const auto path = dir / "s.mcap";
    std::uint64_t bytes = 0;
    {
        recording::McapRecordingSink sink(path);
        for (std::uint32_t i = 0; i < 40000; ++i) {
            const auto p = recording::testing::packet(i, 20);
            bytes += p.bytes.size();
            ASSERT_TRUE(sink.write_packet(p));
        }
        const auto frame = testing::jpeg_frame(1, 1);
        ASSERT_TRUE(sink.write_camera_frame(frame));
        // One camera frame is stored as two messages, the encoded image and its metadata of fixed
        // size, and the expected total includes the payloads of both.
        bytes +=
            recording::encode_compressed_image(frame, "camera").size() + recording::kCameraFrameMetadataSize;
        ASSERT_TRUE(sink.close());
    }
    Progress calls;
    const SessionContents s = read_session(path, recorder(calls));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, 20000u);
    EXPECT_EQ(calls[1].first, 40000u);
    EXPECT_EQ(calls[2], std::make_pair(std::uint64_t(40000), bytes));  // camera payloads counted too
    EXPECT_EQ(s.packets.size(), 40000u);

    Progress streamed_calls;
    std::uint64_t streamed = 0;
    stream_all(
        path, [&](domain::RawPacket&&) { ++streamed; }, recorder(streamed_calls));
    EXPECT_EQ(streamed, 40000u);
    // Whole and streamed reads must report identical packet and byte counts at identical points,
    // so a progress display can serve either.
    EXPECT_EQ(streamed_calls, calls);
}

// One progress list is shared by the three attempts, so the checks that it is empty cover the
// earlier ones as well.
TEST(SessionReading, FileThatCannotBeOpenedGivesTheLibraryTextAndNoProgress) {
    TempDir dir;
    Progress calls;
    const SessionContents missing = read_session(dir / "absent.mcap", recorder(calls));
    EXPECT_TRUE(missing.packets.empty());
    EXPECT_NE(missing.error.find("No such file or directory"), std::string::npos) << missing.error;
    testing::write_bytes(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'},
                         12);
    const SessionContents text = read_session(dir / "notes.txt", recorder(calls));
    EXPECT_EQ(text.error, "not an MCAP file: the leading magic bytes are missing");
    EXPECT_TRUE(calls.empty());

    ::testing::internal::CaptureStderr();
    // A stream has no result object to carry an error, so the failure is looked for on stderr, and
    // the packet callback must not run.
    bool called = false;
    stream_all(
        dir / "absent.mcap", [&](domain::RawPacket&&) { called = true; }, recorder(calls));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[replay] could not open " + (dir / "absent.mcap").string() + ": ", 0), 0u) << err;
    EXPECT_FALSE(called);
    EXPECT_TRUE(calls.empty());
}

// A file with no messages is no error, and the closing progress call still comes, with zeros, so a
// caller waiting for it is not left hanging.
TEST(SessionReading, EmptySessionGivesOneProgressCall) {
    TempDir dir;
    const auto path = dir / "empty.mcap";
    SessionFileWriter(path).close();
    Progress calls;
    const SessionContents s = read_session(path, recorder(calls));
    EXPECT_TRUE(s.packets.empty());
    EXPECT_TRUE(s.camera_frames.empty());
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(calls, (Progress{{0, 0}}));
}

// Sorted by time, the payloads are 2 and 4 at 100, 3 and 5 at 200, then 1 at 300. Equal times keep
// their file order, which also places the foreign message 3 before packet 5.
TEST(SessionReading, PacketsSortStablyByHostTimeAndForeignTopicsArePackets) {
    TempDir dir;
    const auto path = dir / "order.mcap";
    {
        SessionFileWriter w(path);
        const std::uint16_t foreign = w.channel("/livox/imu", "cdr", 0);
        w.packet(0, 300, Bytes{1});
        w.packet(1, 100, Bytes{2});
        w.message(foreign, 0, 200, Bytes{3});
        w.packet(2, 100, Bytes{4});
        w.packet(3, 200, Bytes{5});
        w.close();
    }
    const SessionContents s = read_session(path, {});
    std::vector<std::uint8_t> order;
    for (const auto& p : s.packets) order.push_back(p.bytes.at(0));
    EXPECT_EQ(order, (std::vector<std::uint8_t>{2, 4, 3, 5, 1}));

    std::vector<std::uint8_t> file_order;
    // stream_all hands packets over as the file holds them, without sorting; a consumer that needs
    // time order must not rely on it.
    stream_all(path, [&](domain::RawPacket&& p) { file_order.push_back(p.bytes.at(0)); });
    EXPECT_EQ(file_order, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

// Overwrites the text in place and moves nothing, so the replacement must be as long as the
// original, as "jpeg" and "bmpx" are, or the encoded length would no longer match. The original
// text must occur in the image.
Bytes with_format(Bytes image, const std::string& from, const std::string& to) {
    const auto at = std::search(image.begin(), image.end(), from.begin(), from.end());
    EXPECT_NE(at, image.end());
    std::copy(to.begin(), to.end(), at);
    return image;
}

// The first argument of the writer calls is the image sequence that ties metadata to its image.
// The times of a pair play no part in the checks.
TEST(SessionReading, CameraMessagesPairByImageSequence) {
    TempDir dir;
    const auto path = dir / "camera.mcap";
    const auto a = testing::jpeg_frame(1000, 900, 1);
    const auto b = testing::jpeg_frame(2000, 1900, 2);
    // Takes the frame by value, so a, b and c stay unchanged. The widths 111 to 666 are distinct
    // marks: the width read back tells which metadata message was applied, and 0 means none was.
    auto described = [](camera::CameraFrame f, std::uint32_t width) {
        f.width = width;
        return f;
    };
    {
        SessionFileWriter w(path);
        w.image(10, a);
        w.frame_metadata(10, described(a, 111));
        w.frame_metadata(10, described(a, 222));  // the last one read wins
        w.image(11, b);
        auto png = described(b, 333);
        png.pixel_format = camera::PixelFormat::Png;
        w.frame_metadata(11, png);  // disagrees on the pixel format: not applied
        // Rejected metadata for a third image: version 2, stream 3, one trailing byte.
        const auto c = testing::jpeg_frame(3000, 2900, 3);
        w.image(12, c);
        Bytes v2 = recording::encode_camera_frame_metadata(described(c, 444), 12);
        // Byte 4 of the encoded metadata holds the version and byte 29 the stream. These offsets
        // follow the encoder's layout and must change with it.
        v2[4] = 2;
        w.metadata_bytes(12, 3000, v2);
        Bytes stream3 = recording::encode_camera_frame_metadata(described(c, 555), 12);
        stream3[29] = 3;
        w.metadata_bytes(12, 3000, stream3);
        Bytes trailing = recording::encode_camera_frame_metadata(described(c, 666), 12);
        trailing.push_back(0);
        w.metadata_bytes(12, 3000, trailing);
        // Undecodable images: a format that names no known encoding, and no image data.
        const Bytes image = recording::encode_compressed_image(testing::jpeg_frame(4000, 4000), "camera");
        w.image_bytes(13, 4000, with_format(image, "jpeg", "bmpx"));
        Bytes no_data = recording::encode_compressed_image(testing::jpeg_frame(5000, 5000, 9), "camera");
        // Drops the six bytes of image data, which leaves the four-byte length as the tail. Its
        // low byte is at size - 4, and clearing that one is enough because 6 fits in a single
        // byte.
        no_data.resize(no_data.size() - 6);
        no_data[no_data.size() - 4] = 0;  // the sequence length becomes 0
        w.image_bytes(14, 5000, no_data);
        w.close();
    }
    const SessionContents s = read_session(path, {});
    EXPECT_EQ(s.error, "");
    // Counts images 13 and 14. The three rejected metadata messages of image 12 are not included,
    // and that image is still delivered.
    EXPECT_EQ(s.undecodable_camera_messages, 2u);
    ASSERT_EQ(s.camera_frames.size(), 3u);
    EXPECT_EQ(s.camera_frames[0].width, 222u);
    EXPECT_EQ(s.camera_frames[0].exposure_time_s, a.exposure_time_s);
    EXPECT_EQ(s.camera_frames[1].width, 0u);  // as the image message gave it
    EXPECT_EQ(s.camera_frames[1].pixel_format, camera::PixelFormat::Jpeg);
    EXPECT_EQ(s.camera_frames[2].width, 0u);
    // Camera messages, even those that could not be decoded, must not turn up among the packets.
    EXPECT_TRUE(s.packets.empty());
}

// Fifteen small uncompressed chunks of four packets each; the chunks holding the given packets
// get one byte flipped, so each fails its CRC check.
std::filesystem::path damaged_chunk_file(TempDir& dir, const std::vector<std::uint32_t>& damaged_packets) {
    // The number of damaged packets is part of the name, so the two files made in one directory
    // stay apart; two calls with equally long lists would share a file.
    const auto path = dir / ("chunks" + std::to_string(damaged_packets.size()) + ".mcap");
    {
        // Without compression the payloads stand in the file as written, which the search for them
        // below depends on.
        SessionFileWriter w(path, mcap::Compression::None, 4096);
        for (std::uint32_t i = 0; i < 60; ++i) w.packet(i, 1000 + i, Bytes(1000, std::uint8_t(0x40 + i)));
        w.close();
    }
    Bytes bytes = testing::read_bytes(path);
    for (const std::uint32_t i : damaged_packets) {
        // Packet i is filled with the single value 0x40 + i, which differs for all 60 packets, so
        // the run of 1000 bytes identifies one packet.
        const Bytes mark(1000, std::uint8_t(0x40 + i));
        const auto at = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
        EXPECT_NE(at, bytes.end());
        *(at + 500) ^= 0xFF;
    }
    testing::write_bytes(path, bytes, bytes.size());
    return path;
}

TEST(SessionReading, ProblemSummaryNamesTheFirstAndCountsTheRest) {
    TempDir dir;
    const SessionContents one = read_session(damaged_chunk_file(dir, {10}), {});
    const std::string crc_text = "fails its CRC check";
    ASSERT_GE(one.error.size(), crc_text.size());
    EXPECT_EQ(one.error.substr(one.error.size() - crc_text.size()), crc_text) << one.error;
    // Packet 10 shares its chunk with 8, 9 and 11. One flipped byte loses all four, which leaves
    // 56 of 60.
    EXPECT_EQ(one.packets.size(), 56u);

    const auto three_damaged = damaged_chunk_file(dir, {10, 30, 50});
    const SessionContents three = read_session(three_damaged, {});
    // The three packets lie in different chunks, so twelve are lost. The first problem is at the
    // same place in both files, which lets the text of the single case be reused here.
    EXPECT_EQ(three.error, one.error + " (+2 more)");
    EXPECT_EQ(three.packets.size(), 48u);

    // Streaming reports the first problem only, as one "[replay]" line.
    std::uint64_t streamed = 0;
    ::testing::internal::CaptureStderr();
    stream_all(three_damaged, [&](domain::RawPacket&&) { ++streamed; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[replay] " + three_damaged.string() + ": " + one.error + "\n");
    EXPECT_EQ(streamed, 48u);
}

// One way to damage the session, with the outcome all readers must agree on. The damage is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct DamageCase {
    const char* name;
    // Damages the file's bytes, given the offsets of its chunks.
    void (*damage)(Bytes& bytes, const std::vector<std::size_t>& chunks);
    std::size_t packets;
    // The packet count given by the file's summary, not the number recovered; empty when the cut
    // removed the summary.
    std::optional<std::uint64_t> listed;
    const char* error_part;  // a part of the reader's problem text
    // Whether the read marks one gap where the lost packets were: a file cut short lacks a tail
    // whose length nothing tells, which is no gap.
    bool gap;
};

// Makes a failing test print the case name instead of the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedSession : public ::testing::TestWithParam<DamageCase> {};

// However it is read, whole, as an outline or as a stream, a damaged session gives the same
// packets and the same problem, and says how many packets its summary lists when it has one.
TEST_P(DamagedSession, IsReadAlikeByEveryReaderAndSaysHowMuchItHolds) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "damaged.mcap";
    {
        SessionFileWriter w(path, mcap::Compression::Lz4, 8192);
        for (std::uint32_t i = 0; i < 120; ++i) {
            Bytes payload(1000);
            for (std::size_t b = 0; b < payload.size(); ++b)
                payload[b] = std::uint8_t((i * 7919 + b * 31) >> 3);
            w.packet(i, 1000 + i, payload);
        }
        w.close();
    }
    Bytes bytes = testing::read_bytes(path);
    // 0x06 is the MCAP opcode of a chunk record.
    const std::vector<std::size_t> chunks = test_support::mcap_record_offsets(bytes, 0x06);
    // Has to stop the test here, since the damage functions index chunks up to number 6 without
    // checking.
    ASSERT_GE(chunks.size(), 10u);
    c.damage(bytes, chunks);
    testing::write_bytes(path, bytes, bytes.size());

    const SessionContents whole = read_session(path, {});
    EXPECT_EQ(whole.packets.size(), c.packets);
    EXPECT_NE(whole.error.find(c.error_part), std::string::npos) << whole.error;
    EXPECT_EQ(whole.listed_packets, c.listed);
    // Packet i was received at 1000 + i: the gap spans exactly the host times of those lost.
    ASSERT_EQ(whole.gaps.size(), c.gap ? 1u : 0u);
    if (c.gap) {
        const ReadGap& gap = whole.gaps.front();
        ASSERT_TRUE(gap.after_ns && gap.before_ns);
        // Both bounds belong to packets that survived, so they are excluded. Losing the fourth
        // chunk takes packets 24 to 31: the bounds are 1023 and 1032, and 1032 - 1023 - 1 = 8 =
        // 120 - 112.
        EXPECT_EQ(*gap.before_ns - *gap.after_ns - 1, 120 - c.packets);
        EXPECT_TRUE(std::none_of(whole.packets.begin(), whole.packets.end(), [&](const domain::RawPacket& p) {
            return p.host_time_ns > *gap.after_ns && p.host_time_ns < *gap.before_ns;
        }));
    }

    // The outline is held against the whole read rather than the table, so the two cannot drift
    // apart in count, problem text or end time.
    const StreamedSession outline = read_session_outline(path, {});
    EXPECT_EQ(outline.outline.packet_count, whole.packets.size());
    EXPECT_EQ(outline.contents.error, whole.error);
    EXPECT_EQ(outline.contents.listed_packets, c.listed);
    EXPECT_EQ(outline.outline.end_host_time_ns,
              whole.packets.empty() ? 0 : whole.packets.back().host_time_ns);

    // The problem line a damaged file puts on stderr is captured and dropped here; its wording is
    // checked in the problem summary test.
    std::uint64_t streamed = 0;
    ::testing::internal::CaptureStderr();
    stream_all(path, [&](domain::RawPacket&&) { ++streamed; });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(streamed, whole.packets.size());
}

// A chunk holds eight packets, so losing one leaves 112, and the summary at the end still lists
// 120. An MCAP record begins with an opcode and an eight-byte little-endian length, so the byte at
// offset 8 is the highest of that length, and 0x7F there makes it far larger than the file.
INSTANTIATE_TEST_SUITE_P(
    Replay, DamagedSession,
    ::testing::Values(
        DamageCase{"whole", [](Bytes&, const std::vector<std::size_t>&) {}, 120, 120, "", false},
        // Bytes in the middle of the fourth chunk's compressed records: it cannot be unpacked.
        DamageCase{"bytes_flipped_in_a_chunk",
                   [](Bytes& bytes, const std::vector<std::size_t>& chunks) {
                       // Halfway between two chunk starts lies well inside the compressed records,
                       // clear of both chunk headers.
                       const std::size_t middle = (chunks[3] + chunks[4]) / 2;
                       for (std::size_t i = 0; i < 64; ++i) bytes[middle + i] ^= 0xFF;
                   },
                   112, 120, "chunk", true},
        // A chunk that claims more bytes than the file holds: reading resumes at the next chunk
        // the summary indexes.
        DamageCase{"chunk_length_broken",
                   [](Bytes& bytes, const std::vector<std::size_t>& chunks) { bytes[chunks[3] + 8] = 0x7F; },
                   112, 120, "remain in the file", true},
        // Cut in the middle of a chunk: no summary says how much there was.
        DamageCase{"cut_in_a_chunk",
                   [](Bytes& bytes, const std::vector<std::size_t>& chunks) {
                       // Keeps five whole chunks and half of the sixth, hence 40 packets. The
                       // summary stood behind the cut and is gone, so no listed count remains.
                       bytes.resize((chunks[5] + chunks[6]) / 2);
                   },
                   40, std::nullopt, "remain in the file", false},
        // Cut where a chunk begins, as a recording that was never closed ends.
        DamageCase{"cut_at_a_chunk",
                   [](Bytes& bytes, const std::vector<std::size_t>& chunks) { bytes.resize(chunks[5]); }, 40,
                   std::nullopt, "without a footer", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The third argument of read_session tells how many bytes of memory are free, which lets the test
// play a machine of any size. It is asked before loading and again on the way.
TEST(SessionReading, RefusesASessionLargerThanTheMemoryLeft) {
    TempDir dir;
    const auto path = dir / "big.mcap";
    {
        recording::McapRecordingSink sink(path);
        for (std::uint32_t i = 0; i < 50000; ++i)
            ASSERT_TRUE(sink.write_packet(recording::testing::packet(i, 64)));
        ASSERT_TRUE(sink.close());
    }
    Progress calls;
    const SessionContents refused =
        read_session(path, recorder(calls), [] { return std::uint64_t(1024 * 1024); });
    EXPECT_TRUE(refused.packets.empty());
    EXPECT_EQ(refused.error.rfind("this session needs about ", 0), 0u) << refused.error;
    EXPECT_NE(refused.error.find("MB of memory to load, but only 1 MB is available"), std::string::npos)
        << refused.error;
    // The refusal comes before any packet is read, so even the closing progress call is absent.
    EXPECT_TRUE(calls.empty());

    // Memory that runs out on the way.
    int queries = 0;
    // The first answer, 1 TiB, lets the load begin; the next, 1 MiB, stops it at 20000 packets.
    // What was read until then is discarded, so a caller gets an error and no partial session.
    const SessionContents stopped = read_session(path, {}, [&]() -> std::optional<std::uint64_t> {
        return ++queries == 1 ? std::uint64_t(1) << 40 : std::uint64_t(1024 * 1024);
    });
    EXPECT_TRUE(stopped.packets.empty());
    EXPECT_EQ(
        stopped.error,
        "memory ran out after 20000 packets of this session; close other programs or open it on a computer "
        "with more memory");

    // Where free memory cannot be determined, the load goes ahead instead of being refused.
    const SessionContents unknown = read_session(path, {}, [] { return std::optional<std::uint64_t>(); });
    EXPECT_EQ(unknown.packets.size(), 50000u);

    // Without a summary the file's own size is what the load needs at least.
    const Bytes bytes = testing::read_bytes(path);
    const auto cut = dir / "cut.mcap";
    testing::write_bytes(cut, bytes, bytes.size() / 2);
    const std::uint64_t cut_size = bytes.size() / 2;
    // One byte less than the file's size is refused, while exactly that size passes the first
    // query below. The pair pins the limit from both sides.
    const SessionContents too_small = read_session(cut, {}, [&] { return std::uint64_t(cut_size - 1); });
    EXPECT_EQ(too_small.error.rfind("this session needs about ", 0), 0u) << too_small.error;
    // Counts the queries made so far, upwards from 0, so the first gets the exact limit and later
    // ones ample memory.
    int calls_left = 0;
    const SessionContents fits = read_session(cut, {}, [&]() -> std::optional<std::uint64_t> {
        return calls_left++ == 0 ? cut_size : std::uint64_t(1) << 40;
    });
    // More than 20000 packets means the load went past the point where memory is asked for again.
    // The missing tail is still reported, along with the packets that were recovered.
    EXPECT_GT(fits.packets.size(), 20000u);
    EXPECT_NE(fits.error.find("remain in the file"), std::string::npos) << fits.error;
}

}  // namespace
}  // namespace zavrin::replay
