/*
 * Drives the recording sink through real files in temporary folders and holds its own account
 * (return values, ok(), dropped() and error text) against what is read back from the file. A test
 * writes packets, metadata or camera frames through one sink, closes it, and then reads the path
 * again; the close has to come first because it finishes the file. Disk trouble comes in through
 * hooks that replace the free space answer or the output, or through a file size limit around a
 * single write. The counts must balance even then: what was handed over is either in the file or
 * reported as dropped.
 */
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"
#include "recording/session_lock.hpp"
#include "sink_test_support.hpp"
#include "support/file_size_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace zavrin::recording {
namespace {

namespace fs = std::filesystem;
using testing::packet;
using testing::TempDir;

// The payload is not a decodable picture, so tests using it hold as long as the sink stores frame
// bytes without decoding them. A host time of 0 stands for an unknown receive time.
camera::CameraFrame jpeg_frame(std::uint64_t source, std::uint64_t host) {
    camera::CameraFrame f;
    f.width = 4;
    f.height = 2;
    f.pixel_format = camera::PixelFormat::Jpeg;
    f.source_time_ns = source;
    f.host_receive_time_ns = host;
    f.bytes = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    return f;
}

// The constructor creates nothing on disk; the file comes with the first write. The inner scope
// ends the sink's life before the check, so a file made by the destructor would be caught too.
TEST(McapSinkTest, NoWriteCreatesNoFile) {
    TempDir dir;
    {
        McapRecordingSink sink(dir / "s.mcap");
        EXPECT_TRUE(sink.ok());
    }
    EXPECT_FALSE(fs::exists(dir / "s.mcap"));
}

// Metadata alone creates the file but does not make the session worth keeping. The close succeeds
// and still removes the file, so a true result from close() is no proof that a file exists.
TEST(McapSinkTest, MetadataOnlySessionIsDeletedOnClose) {
    TempDir dir;
    McapRecordingSink sink(dir / "s.mcap");
    ASSERT_TRUE(sink.write_metadata(kCaptureConfigRecordName, {{"profile", "indoor"}})) << sink.error_text();
    EXPECT_TRUE(fs::exists(dir / "s.mcap"));
    EXPECT_TRUE(sink.close());
    EXPECT_FALSE(fs::exists(dir / "s.mcap"));
}

TEST(McapSinkTest, SessionContentChannelsSequencesAndTimes) {
    TempDir dir;
    const fs::path path = dir / "s.mcap";
    McapRecordingSink sink(path);
    // The key k is given twice on purpose: the entry list accepts a repeat, while the metadata map
    // in the file has room for one value per key.
    ASSERT_TRUE(
        sink.write_metadata(kCaptureConfigRecordName, {{"profile", "indoor"}, {"k", "1"}, {"k", "2"}}));
    for (std::uint32_t i = 0; i < 3000; ++i) ASSERT_TRUE(sink.write_packet(packet(i)));
    // The refused frame must not use up a sequence number either: the first accepted JPEG frame
    // below is still expected to carry sequence 0.
    camera::CameraFrame grey = jpeg_frame(5, 6);
    grey.pixel_format = camera::PixelFormat::Grey8;
    EXPECT_FALSE(sink.write_camera_frame(grey));  // dropped, registers nothing
    EXPECT_EQ(sink.dropped(), 1u);
    ASSERT_TRUE(sink.write_camera_frame(jpeg_frame(2'000'000'000, 2'000'000'500)));
    ASSERT_TRUE(sink.write_camera_frame(jpeg_frame(2'100'000'000, 0)));
    // One more packet after the camera frames shows that packet numbering runs on by itself: it
    // must carry 3000, untouched by the two frames in between.
    ASSERT_TRUE(sink.write_packet(packet(3000)));
    EXPECT_TRUE(sink.close());
    EXPECT_FALSE(sink.close());  // the second close
    // ok() turns false through a plain close as well as through a failure, so it answers whether
    // more can be written, not whether the recording went well.
    EXPECT_FALSE(sink.ok());
    EXPECT_FALSE(sink.write_packet(packet(1)));

    const auto c = testing::read_session_file(path);
    EXPECT_TRUE(c.problems.empty()) << c.problems.front();
    EXPECT_EQ(c.header.profile, "zavrin");
    EXPECT_EQ(c.header.library, "zavrin-mcap/1");
    // Channels are added when something needs them: id 1 carries the packets, and the first
    // accepted camera frame brings ids 2 and 3 as a pair.
    ASSERT_EQ(c.summary.channels.size(), 3u);
    EXPECT_EQ(c.summary.channels.at(1).topic, kRawPacketTopic);
    // In MCAP, schema id 0 means that the channel has no schema, which is why the first real
    // schema below has id 1.
    EXPECT_EQ(c.summary.channels.at(1).schema_id, 0);
    EXPECT_EQ(c.summary.channels.at(1).message_encoding, "raw");
    EXPECT_EQ(c.summary.channels.at(2).topic, kCameraImageTopic);
    EXPECT_EQ(c.summary.channels.at(2).schema_id, 1);
    EXPECT_EQ(c.summary.channels.at(3).topic, kCameraMetadataTopic);
    EXPECT_EQ(c.summary.channels.at(3).schema_id, 2);
    EXPECT_EQ(c.summary.schemas.at(1).name, kCameraImageSchemaName);
    // These two sizes pin the length of the schema texts stored in the file, so an edit that adds
    // or removes a character fails here. The wording itself is compared in the interop test.
    EXPECT_EQ(c.summary.schemas.at(1).data.size(), 333u);
    EXPECT_EQ(c.summary.schemas.at(2).data.size(), 264u);
    for (const auto& [id, channel] : c.summary.channels) EXPECT_TRUE(channel.metadata.empty());
    // 3001 packets, plus an image and a metadata message for each of the two accepted frames.
    ASSERT_EQ(c.messages.size(), 3001u + 4u);
    std::uint32_t next_packet = 0;
    std::vector<const mcap::Message*> camera;
    // The packet counter advances on the raw topic alone, so a lost, doubled or reordered packet
    // makes the comparisons after it fail. Camera messages are collected as pointers into
    // c.messages, which must therefore stay unchanged until the checks below are done.
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        if (c.topics[i] == kRawPacketTopic) {
            const auto expected = packet(next_packet);
            EXPECT_EQ(c.messages[i].sequence, next_packet);
            EXPECT_EQ(c.messages[i].log_time, expected.host_time_ns);
            EXPECT_EQ(c.messages[i].publish_time, expected.host_time_ns);
            EXPECT_EQ(c.payloads[i], expected.bytes);
            ++next_packet;
        } else {
            camera.push_back(&c.messages[i]);
        }
    }
    ASSERT_EQ(camera.size(), 4u);
    EXPECT_EQ(camera[0]->sequence, 0u);  // image and metadata share the sequence
    EXPECT_EQ(camera[1]->sequence, 0u);
    EXPECT_EQ(camera[0]->log_time, 2'000'000'500u);  // host time when known
    // Publish time stays the source time even when the host time is known, so the two differ by
    // the 500 ns between capture and receipt.
    EXPECT_EQ(camera[0]->publish_time, 2'000'000'000u);
    EXPECT_EQ(camera[2]->sequence, 1u);
    EXPECT_EQ(camera[2]->log_time, 2'100'000'000u);  // source time when the host time is 0
    ASSERT_EQ(c.metadata.size(), 1u);
    EXPECT_EQ(c.metadata[0].name, kCaptureConfigRecordName);
    EXPECT_EQ(c.metadata[0].metadata.at("k"), "2");  // a repeated key keeps the later value
}

TEST(McapSinkTest, PacketsOnlySessionHasOneChannelAndLz4Chunks) {
    TempDir dir;
    McapRecordingSink sink(dir / "s.mcap");
    for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(sink.write_packet(packet(i, 1400)));
    ASSERT_TRUE(sink.close());
    const auto c = testing::read_session_file(dir / "s.mcap");
    ASSERT_EQ(c.summary.channels.size(), 1u);
    EXPECT_TRUE(c.summary.schemas.empty());
    // A lower bound is enough: 2'800'000 / 1'048'576 is about 2.7, so at least two chunks are
    // needed whatever the overhead per message.
    EXPECT_GE(c.summary.chunk_indexes.size(), 2u);  // 2.8 MB in 1 MiB chunks
    for (const auto& chunk : c.summary.chunk_indexes) EXPECT_EQ(chunk.compression, "lz4");
    EXPECT_EQ(c.messages.size(), 2000u);
}

// The sink does not create a missing parent folder. Building it succeeds all the same, and the
// failure shows at the first write, which is the one that opens the file.
TEST(McapSinkTest, FailedOpenCountsTheTriggeringPacket) {
    TempDir dir;
    const fs::path path = dir / "missing-folder" / "s.mcap";
    McapRecordingSink sink(path);
    EXPECT_FALSE(sink.write_packet(packet(0)));
    EXPECT_EQ(sink.dropped(), 1u);
    EXPECT_FALSE(sink.ok());
    // out_of_space() is true here although the cause is a missing folder, so it covers a failed
    // open as well as a full volume. The error text is what tells the two apart.
    EXPECT_TRUE(sink.out_of_space());
    // rfind with position 0 tests for a prefix. The text after the colon is left open and printed
    // if the check fails.
    EXPECT_EQ(sink.error_text().rfind("could not create " + path.string() + ": ", 0), 0u)
        << sink.error_text();
    EXPECT_FALSE(sink.close());
    EXPECT_FALSE(fs::exists(path));
}

// The number at the end of the name is counted up until a free name is found: ...000 is taken, so
// the first sink gets ...001 and the second ...002. Both sinks are built before either writes, so
// the name is settled when the file is created, and file_path() has to be asked after the first
// write.
TEST(McapSinkTest, TakenNameIsNeverOverwritten) {
    TempDir dir;
    const fs::path path = dir / "zavrin-session-plot-1700000000000000000.mcap";
    { std::ofstream(path) << "an earlier capture"; }
    McapRecordingSink first(path);
    McapRecordingSink second(path);
    ASSERT_TRUE(first.write_packet(packet(1)));
    ASSERT_TRUE(second.write_packet(packet(2)));
    EXPECT_EQ(first.file_path(), dir / "zavrin-session-plot-1700000000000000001.mcap");
    EXPECT_EQ(second.file_path(), dir / "zavrin-session-plot-1700000000000000002.mcap");
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.close());
    // 18 is the length of the text written above, so the earlier file kept its content.
    EXPECT_EQ(fs::file_size(path), 18u);
    EXPECT_EQ(testing::read_session_file(first.file_path()).messages.size(), 1u);
    EXPECT_EQ(testing::read_session_file(second.file_path()).messages.size(), 1u);
}

// The lock lasts from the creation of the file to its close. A file that does not exist counts as
// unlocked rather than as an error.
TEST(McapSinkTest, OpenSessionFileIsLocked) {
    TempDir dir;
    McapRecordingSink sink(dir / "s.mcap");
    ASSERT_TRUE(sink.write_packet(packet(0)));
    EXPECT_TRUE(is_session_file_locked(dir / "s.mcap"));
    ASSERT_TRUE(sink.close());
    EXPECT_FALSE(is_session_file_locked(dir / "s.mcap"));
    EXPECT_FALSE(is_session_file_locked(dir / "nothing.mcap"));
}

struct RoomCase {
    const char* name;
    // What the free space hook reports on each call. It stays the same however much is written, so
    // the 5'000'000 case is short of room from the start.
    std::uint64_t free_bytes;
    bool failing_output;
    // The beginning of the sink's error text. The path, which differs from run to run, is looked
    // for separately.
    const char* text_start;
    // The file is finished whole: a stop before the reserve is touched loses nothing it took, and
    // the messages a refused chunk took with it are counted as dropped, not left in a torn file.
    bool closes_clean;
};

class OutOfRoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(OutOfRoomTest, StopsWithOperatorText) {
    TempDir dir;
    const fs::path path = dir / "s.mcap";
    McapSinkHooks hooks;
    // The value is copied into the hook, which therefore does not depend on the test parameter
    // when the sink calls it later.
    hooks.free_space = [free = GetParam().free_bytes](const fs::path&) {
        return std::optional<std::uint64_t>(free);
    };
    if (GetParam().failing_output) {
        hooks.create_output = [](const fs::path&, mcap::Status& s) {
            // The open itself must be reported as a success; otherwise the sink would stop with
            // the "could not create" text before reaching the failing write this case is about.
            s = mcap::Status::success();
            return std::make_unique<testing::FailingOutput>(100'000);
        };
    }
    McapRecordingSink sink(path, kDefaultFreeSpaceReserve, hooks);
    std::uint32_t accepted = 0;
    // The loop normally ends through ok(). The limit of 3000 keeps a sink that fails to stop from
    // running on, and the check on accepted below then fails.
    for (std::uint32_t i = 0; i < 3000 && sink.ok(); ++i)
        accepted += sink.write_packet(packet(i, 1400)) ? 1 : 0;
    EXPECT_FALSE(sink.ok());
    EXPECT_TRUE(sink.out_of_space());
    EXPECT_EQ(sink.error_text().rfind(GetParam().text_start, 0), 0u) << sink.error_text();
    EXPECT_NE(sink.error_text().find(path.string()), std::string::npos);
    // The stop has already counted losses of its own, so the count is taken first and the next
    // refused packet must add exactly one.
    const std::uint64_t dropped = sink.dropped();
    EXPECT_FALSE(sink.write_packet(packet(9999)));
    EXPECT_EQ(sink.dropped(), dropped + 1);
    EXPECT_EQ(sink.close(), GetParam().closes_clean);
    EXPECT_LT(accepted, 3000u);
    // With the failing output the hook ignores the path and no file is made there, so only the
    // other case has something to read back.
    if (!GetParam().failing_output) {
        // Stopped before the reserve was touched: what was accepted is in the finished file.
        const auto c = testing::read_session_file(path);
        EXPECT_TRUE(c.problems.empty());
        EXPECT_EQ(c.messages.size(), accepted);
    }
}

// The case name becomes part of the test name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OutOfRoomTest,
                         ::testing::Values(RoomCase{"reserve_reached_before_write", 5'000'000, false,
                                                    "this volume is out of room, writing ", true},
                                           RoomCase{"write_fails_with_room", 20'000'000'000ull, true,
                                                    "writing ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slow stream ends its chunks by time long before they reach 1 MiB; the reserve is still
// checked before each of them reaches the disk.
TEST(McapSinkTest, ReserveIsCheckedBeforeAChunkEndsByTime) {
    TempDir dir;
    const fs::path path = dir / "s.mcap";
    McapSinkHooks hooks;
    hooks.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(5'000'000); };
    McapRecordingSink sink(path, kDefaultFreeSpaceReserve, hooks);
    std::uint32_t accepted = 0;
    for (std::uint32_t i = 0; i < 100 && sink.ok(); ++i) {
        domain::RawPacket p = packet(i, 1400);
        // Packet 0 is at 1.0 s, packet 9 at 1.9 s and packet 10 at 2.0 s, a full second after the
        // first, while ten packets hold just 14'000 bytes. The ull suffix matters: in 32 bits the
        // product would wrap from i = 43 on.
        p.host_time_ns = 1'000'000'000ull + i * 100'000'000ull;  // ten packets a second
        accepted += sink.write_packet(p) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 10u) << "the eleventh packet would have written the first second's chunk";
    EXPECT_TRUE(sink.out_of_space());
    EXPECT_EQ(sink.error_text().rfind("this volume is out of room, writing ", 0), 0u) << sink.error_text();
    // Stopped before the reserve was touched: the file is finished whole with what was accepted.
    EXPECT_TRUE(sink.close());
    const auto c = testing::read_session_file(path);
    EXPECT_TRUE(c.problems.empty());
    EXPECT_EQ(c.messages.size(), accepted);
}

struct FilledDiskCase {
    const char* name;
    // Record types that no longer get through. Others still do, which lets a case choose how far
    // the close gets.
    std::set<mcap::Opcode> refused;  // once the disk is full
    bool with_record;                // closed with a closing record, else closed plainly
    // Expected both as the result of the close and as the presence of a summary section in the
    // file.
    bool closes_whole;
    // Can be false for a whole file: the closing record may be refused while the summary and
    // footer still fit.
    bool record_written;
};

class FilledDiskClose : public ::testing::TestWithParam<FilledDiskCase> {};

// The disk fills while the session is written, and stays full. The sink stops at the next chunk;
// at its close the file is whole exactly when its summary and footer went in, and every packet it
// was given is in the file or counted as dropped, those the refused last chunk took among them.
// The closing record is made from that count, once it is final.
TEST_P(FilledDiskClose, WholeWhenItsEndIsWrittenAndCountsWhatTheDiskRefused) {
    const FilledDiskCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir / "s.mcap";
    // Shared with the hooks, so that setting full below reaches the output the sink is already
    // writing to.
    auto disk = std::make_shared<testing::FillingDisk>();
    disk->refused = c.refused;
    McapRecordingSink sink(path, kDefaultFreeSpaceReserve, testing::filling_disk_hooks(disk));
    ASSERT_TRUE(sink.write_metadata(kCaptureConfigRecordName, {{"profile", "indoor"}}));
    std::uint32_t given = 0;
    std::uint64_t accepted = 0;
    for (; given < 3000; ++given) accepted += sink.write_packet(packet(given, 1400)) ? 1 : 0;
    // Nothing may be refused before the disk fills; otherwise the losses counted later could not
    // be put down to it.
    ASSERT_EQ(accepted, given);
    disk->full = true;
    // These 1000 packets hold 1'400'000 bytes, more than one chunk of 1 MiB, so a chunk must end
    // after the disk filled and the sink has to notice. The loop goes on past the stop on purpose,
    // since packets refused afterwards must be counted too.
    for (; given < 4000; ++given) accepted += sink.write_packet(packet(given, 1400)) ? 1 : 0;
    ASSERT_TRUE(sink.out_of_space());
    ASSERT_LT(accepted, given);

    // Stays empty if the callback is not called, and an empty optional equals no number, so the
    // comparison below also proves that the call was made. That holds even where the record itself
    // is then refused.
    std::optional<std::uint64_t> counted;
    CloseOutcome outcome;
    if (c.with_record) {
        outcome = sink.close_with_records({{"test.closing", [&counted](std::uint64_t dropped) {
                                                counted = dropped;
                                                return MetadataEntries{{"dropped", std::to_string(dropped)}};
                                            }}});
    } else {
        // A plain close leaves records_written at its default, which the case expects as false.
        outcome.closed = sink.close();
    }
    EXPECT_EQ(outcome.closed, c.closes_whole);
    EXPECT_EQ(outcome.records_written, c.record_written);
    const auto content = testing::read_session_file(path);
    EXPECT_EQ(content.summary.from_summary_section, c.closes_whole);
    // Without its end the file has no stored statistics to hold the counts against, so the balance
    // is checked for whole files.
    if (!c.closes_whole) {
        return;
    }
    EXPECT_TRUE(content.problems.empty()) << content.problems.front();
    ASSERT_TRUE(content.summary.statistics.has_value());
    EXPECT_EQ(content.summary.statistics->message_count, content.messages.size());
    // Two balances have to hold. Say 3700 of 4000 packets were accepted and the refused chunk took
    // 700 of them: the file holds 3000, dropped() is 1000 and accepted_packets_lost() is 700. The
    // lost ones are thus part of dropped(), not an addition to it.
    EXPECT_EQ(content.messages.size() + sink.dropped(), given);
    EXPECT_EQ(content.messages.size() + sink.accepted_packets_lost(), accepted);
    if (c.with_record) {
        EXPECT_EQ(counted, sink.dropped());
    }
    const auto record = std::find_if(content.metadata.begin(), content.metadata.end(),
                                     [](const mcap::Metadata& m) { return m.name == "test.closing"; });
    // Must be an ASSERT: the lines below dereference the iterator, which is undefined at end().
    ASSERT_EQ(record != content.metadata.end(), c.record_written);
    if (c.record_written) {
        EXPECT_EQ(record->metadata.at("dropped"), std::to_string(sink.dropped()));
    }
}

// The refused set grows from nothing to the data end. With the empty set no record is refused, yet
// the sink is still expected to stop, so the full disk has to be noticed without a failed write.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilledDiskClose,
    ::testing::Values(
        FilledDiskCase{"RoomKeptForTheEnd", {}, true, true, true},
        FilledDiskCase{"LastChunkRefused", {mcap::Opcode::Chunk}, false, true, false},
        FilledDiskCase{"LastChunkRefusedBeforeTheRecord", {mcap::Opcode::Chunk}, true, true, true},
        FilledDiskCase{
            "NoRoomForTheRecord", {mcap::Opcode::Chunk, mcap::Opcode::Metadata}, true, true, false},
        FilledDiskCase{"NoRoomForTheSummary",
                       {mcap::Opcode::Chunk, mcap::Opcode::Metadata, mcap::Opcode::DataEnd},
                       true,
                       false,
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty file takes up no bytes, so an open can get as far as creating the name and fail
// afterwards. The sink then has to remove what it made.
TEST(McapSinkTest, FailedOpenOnAFullVolumeLeavesNoFile) {
    TempDir dir;
    const fs::path path = dir / "s.mcap";
    McapRecordingSink sink(path);
    {
        const test_support::FileSizeLimit full(0);
        // If the limit could not be set, the write would succeed and the test would fail for a
        // misleading reason. The limit ends with this scope, before the close.
        ASSERT_TRUE(full.in_force());
        EXPECT_FALSE(sink.write_packet(packet(0)));
    }
    EXPECT_FALSE(sink.ok());
    EXPECT_TRUE(sink.out_of_space());
    EXPECT_EQ(sink.error_text().rfind("could not create " + path.string() + ": ", 0), 0u)
        << sink.error_text();
    EXPECT_EQ(sink.dropped(), 1u);
    EXPECT_FALSE(sink.close());
    // symlink_status looks at the name itself, so even a link pointing nowhere would count as left
    // behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the failed open left a file behind";
}

// An empty answer means the free space could not be found out, and the sink goes on. 2'100'000
// bytes fill more than one chunk, so the check before a chunk meets the unknown answer repeatedly.
TEST(McapSinkTest, UnknownFreeSpaceNeverStopsTheRecorder) {
    TempDir dir;
    McapSinkHooks hooks;
    hooks.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    McapRecordingSink sink(dir / "s.mcap", kDefaultFreeSpaceReserve, hooks);
    for (std::uint32_t i = 0; i < 1500; ++i) ASSERT_TRUE(sink.write_packet(packet(i, 1400)));
    EXPECT_TRUE(sink.close());
}

}  // namespace
}  // namespace zavrin::recording
