// Repair of interrupted recordings: a real recording cut at many points, checked by our reader
// and by @mcap/core; the refusals; what is copied of schemas, channels and metadata.

#include "mcap/reader.hpp"
#include "mcap/record_reader.hpp"
#include "recording/capture_config_reader.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/recording_repair.hpp"
#include "replay/session_reader.hpp"
#include "replay_test_support.hpp"
#include "support/file_size_limit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zavrin::recording {
namespace {

namespace fs = std::filesystem;
using replay::testing::Bytes;
using replay::testing::TempDir;

// Where a chunk record lies in the file, as the half-open byte range from `start` to `end`, and
// how many messages it holds. The cuts are placed by these offsets, and the expected survivors are
// counted from them.
struct ChunkSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t messages = 0;
};

// A recording made by the real recorder: the configuration record, 4000 packets in several
// LZ4 chunks and a camera frame every 500 packets.
struct Recording {
    fs::path path;
    // The whole finished file. Every damaged input of the RepairCuts tests is a prefix of these
    // bytes.
    Bytes bytes;
    std::vector<ChunkSpan> chunks;
    std::uint64_t summary_start = 0;
    std::uint64_t messages = 0;
};

// Reads a little-endian 64-bit number, for example 0x28 0x01 followed by six zero bytes as 0x28 +
// (0x01 << 8) = 296. The caller must make sure that eight bytes lie at `at`. Each byte is widened
// before the shift, since shifting an int by 32 or more would be undefined.
std::uint64_t u64_at(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
    return v;
}

// Writes the recording, then walks the finished file record by record to learn where the sink put
// its chunks. The layout depends on the sink's chunk size and on compression, so it is measured
// here rather than assumed.
Recording make_recording(const fs::path& dir) {
    Recording r;
    r.path = dir / "zavrin-session-source-5.mcap";
    {
        McapRecordingSink sink(r.path);
        EXPECT_TRUE(sink.write_metadata(kCaptureConfigRecordName, {{"profile", "forest"}}));
        for (std::uint32_t i = 0; i < 4000; ++i) {
            auto p = recording::testing::packet(i, 900);
            // Makes the packets differ in content, so a swapped or repeated one shows up when
            // payloads are compared. For i = 2 and k = 14 the byte is 26 + 196 = 222, and larger
            // sums wrap at 256.
            for (std::size_t k = 0; k < p.bytes.size(); k += 7) p.bytes[k] = std::uint8_t(i * 13 + k * k);
            EXPECT_TRUE(sink.write_packet(p));
            // True for i = 250, 750 and so on up to 3750, which gives eight frames spread over the
            // recording.
            if (i % 500 == 250) {
                EXPECT_TRUE(sink.write_camera_frame(replay::testing::jpeg_frame(p.host_time_ns, i, 5)));
            }
        }
        EXPECT_TRUE(sink.close());
    }
    r.bytes = replay::testing::read_bytes(r.path);
    mcap::MemoryInput input(r.bytes);
    mcap::RecordReader records(input, {}, {});
    std::map<std::uint64_t, std::uint64_t> per_chunk;
    // The reader yields the chunk records and also the records inside them. A message names its
    // chunk by that chunk's file offset, which is the key that joins the two kinds.
    while (auto record = records.next()) {
        if (record->opcode == std::uint8_t(mcap::Opcode::Chunk)) {
            // A record is its prefix plus its body, so `end` is the offset of the first byte after
            // the chunk. The message count starts at 0 and is filled in after the walk.
            r.chunks.push_back(
                {record->offset, record->offset + mcap::kRecordPrefixSize + record->body.size(), 0});
        } else if (record->opcode == std::uint8_t(mcap::Opcode::Message)) {
            EXPECT_TRUE(record->in_chunk);
            ++per_chunk[record->chunk_offset];
            ++r.messages;
        }
    }
    // Indexing the map gives 0 for a chunk without messages, as the first one is.
    for (auto& chunk : r.chunks) chunk.messages = per_chunk[chunk.start];
    // The footer body (20 bytes before the closing magic) starts with the summary's offset.
    r.summary_start = u64_at(r.bytes, r.bytes.size() - 8 - 20);
    return r;
}

// Makes the recording once for all tests of the suite, as writing 4000 packets for each would be
// slow. The tests share it and its folder, so they leave the original alone and give their own
// files distinct names.
class RepairCuts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        // The folder has to exist first, because the recording is written into it.
        recording_ = new Recording(make_recording(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete recording_;
        delete dir_;
    }
    static TempDir* dir_;
    static Recording* recording_;
};

TempDir* RepairCuts::dir_ = nullptr;
Recording* RepairCuts::recording_ = nullptr;

// A named place to cut, computed from the recording because the chunk offsets are known only once
// it has been written.
struct Cut {
    std::string name;
    std::function<std::uint64_t(const Recording&)> at;
};

// Messages of the chunks that lie wholly before the cut.
std::uint64_t surviving_messages(const Recording& r, std::uint64_t cut) {
    std::uint64_t n = 0;
    // A cut exactly at a chunk's end keeps it. For a chunk from 1000 to 1500, a cut at 1500 counts
    // its messages and one at 1499 counts none.
    for (const auto& chunk : r.chunks) n += chunk.end <= cut ? chunk.messages : 0;
    return n;
}

// What has to stay the same in a repaired copy. The defaulted comparison covers all four fields;
// channel ids are left out, since the copy may number its channels anew.
struct Message {
    std::string topic;
    std::uint32_t sequence;
    std::uint64_t log_time;
    Bytes payload;
    bool operator==(const Message&) const = default;
};

std::vector<Message> messages_of(const fs::path& path, std::vector<std::string>& problems) {
    const auto content = recording::testing::read_session_file(path);
    // Replaces whatever the caller's vector held, so after each call it describes the file just
    // read. Topics, messages and payloads are parallel lists joined by index.
    problems = content.problems;
    std::vector<Message> out;
    for (std::size_t i = 0; i < content.messages.size(); ++i) {
        out.push_back({content.topics[i], content.messages[i].sequence, content.messages[i].log_time,
                       content.payloads[i]});
    }
    return out;
}

TEST_F(RepairCuts, EveryCutKeepsEveryCompleteChunkAndReadsCleanly) {
    const Recording& r = *recording_;
    // The cuts below index chunks up to chunks[3], and the last chunk should be a different one
    // from those.
    ASSERT_GE(r.chunks.size(), 5u);
    // With no messages in chunks[0], a cut inside chunks[1] leaves nothing to keep, which is how
    // the list covers the refusal. It also makes chunks[3] the third chunk with packets.
    ASSERT_EQ(r.chunks[0].messages, 0u) << "the recorder's first chunk holds only the packet channel";
    std::vector<std::string> problems;
    const std::vector<Message> original = messages_of(r.path, problems);
    ASSERT_TRUE(problems.empty());
    ASSERT_EQ(original.size(), r.messages);

    const std::vector<Cut> cuts{
        {"inside the first chunk of packets",
         [](const Recording& x) { return (x.chunks[1].start + x.chunks[1].end) / 2; }},
        {"inside the third packet chunk",
         [](const Recording& x) { return (x.chunks[3].start + x.chunks[3].end) / 2; }},
        {"between two chunks", [](const Recording& x) { return x.chunks[3].start; }},
        {"one byte into a chunk", [](const Recording& x) { return x.chunks[2].start + 1; }},
        {"inside the last chunk", [](const Recording& x) { return x.chunks.back().end - 100; }},
        {"right after the last chunk", [](const Recording& x) { return x.chunks.back().end; }},
        {"inside the summary", [](const Recording& x) { return x.summary_start + 40; }},
        {"inside the footer", [](const Recording& x) { return x.bytes.size() - 12; }},
        {"not cut at all", [](const Recording& x) { return x.bytes.size(); }},
    };
    const std::string why_no_peer = replay::testing::peer_missing_reason();
    // An expectation rather than an assertion: without the peer the test fails, but the checks
    // with our own reader still run.
    EXPECT_EQ(why_no_peer, "") << "the peer checks cannot run";
    std::vector<std::pair<fs::path, std::uint64_t>> peer_checks;
    int index = 0;
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::uint64_t at = cut.at(r);
        const fs::path damaged = dir_->path() / ("cut-" + std::to_string(index) + ".mcap");
        // The index is advanced here and not in the line before, so a damaged file and its repair
        // carry the same number.
        const fs::path repaired = dir_->path() / ("repaired-" + std::to_string(index++) + ".mcap");
        replay::testing::write_bytes(damaged, r.bytes, at);
        const std::uint64_t expected = surviving_messages(r, at);

        const RepairResult result = repair_recording(damaged, repaired);
        EXPECT_EQ(result.messages_copied, expected);
        // An early cut leaves no whole chunk with messages. The repair must then report failure
        // and create no file, and the case is not handed to the peer.
        if (expected == 0) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, "nothing in the recording survived");
            EXPECT_FALSE(fs::exists(repaired));
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.error, "");

        // Our reader: a complete file with a summary, no problems, the original's first messages.
        const std::vector<Message> copied = messages_of(repaired, problems);
        // The streamed text is evaluated only when the expectation fails, and then there is a
        // first problem to show.
        EXPECT_TRUE(problems.empty()) << problems.front();
        // Has to be an assertion, since std::equal below reads as many elements from `original` as
        // `copied` holds. `expected` never exceeds the original's size, so a matching size keeps
        // that read in range.
        ASSERT_EQ(copied.size(), expected);
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), original.begin()));
        const auto content = recording::testing::read_session_file(repaired);
        EXPECT_TRUE(content.summary.from_summary_section);
        EXPECT_EQ(content.header.profile, kSessionProfile);
        const replay::SessionContents session = replay::read_session(repaired);
        EXPECT_EQ(session.error, "");
        // A camera frame takes two messages in the file and a packet one. Uncut, that is 4000 + 2
        // * 8 = 4016.
        EXPECT_EQ(session.packets.size() + 2 * session.camera_frames.size(), expected);
        EXPECT_EQ(find_capture_config_value(
                      read_capture_config_metadata(repaired).value_or(MetadataEntries{}), "profile"),
                  "forest");

        peer_checks.emplace_back(repaired, expected);
    }

    // @mcap/core reads every repaired file completely, chunk CRCs checked, streamed and indexed.
    if (!why_no_peer.empty() || peer_checks.empty()) return;
    std::vector<fs::path> files;
    for (const auto& check : peer_checks) files.push_back(check.first);
    const auto out = replay::testing::run_peer("read", files);
    ASSERT_TRUE(out.has_value()) << "@mcap/core could not read a repaired file";
    std::istringstream lines(*out);
    // The peer prints one line of JSON per file in the order the files were passed, so lines and
    // checks advance together.
    for (const auto& [file, expected] : peer_checks) {
        SCOPED_TRACE(file.filename().string());
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const auto peer = nlohmann::json::parse(line);
        EXPECT_TRUE(peer["streamDone"].get<bool>());
        EXPECT_EQ(peer["messages"], expected);
        EXPECT_EQ(peer["indexedMessages"], expected);
        EXPECT_EQ(peer["statisticsMessages"], expected);
        // The configuration record must be carried over exactly once and be reachable through the
        // index.
        EXPECT_EQ(peer["indexedMetadata"], 1);
        EXPECT_EQ(peer["metadata"][0]["name"], kCaptureConfigRecordName);
    }
}

TEST_F(RepairCuts, RefusesARecordingStillBeingWritten) {
    const fs::path copy = dir_->path() / "open.mcap";
    replay::testing::write_bytes(copy, recording_->bytes, recording_->bytes.size() / 2);
    // flock locks belong to the open file description, so this descriptor conflicts with one the
    // repair opens itself, even within one process. It thereby stands for a recorder that still
    // holds the file.
    const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const RepairResult locked = repair_recording(copy, dir_->path() / "open-repaired.mcap");
    EXPECT_FALSE(locked.ok);
    EXPECT_EQ(locked.error, "the recording is still being written");
    EXPECT_FALSE(fs::exists(dir_->path() / "open-repaired.mcap"));
    ::close(fd);
    // Closing the only descriptor released the lock. The same half file is now repaired, which
    // shows that the lock alone caused the refusal.
    EXPECT_TRUE(repair_recording(copy, dir_->path() / "open-repaired.mcap").ok);
}

// The volume fills while the repair writes, before its first bytes or part way through: the
// repair fails and leaves nothing, so the next one, with room again, is not refused for a file
// that is in the way.
TEST_F(RepairCuts, ARepairThatRunsOutOfRoomLeavesNoFile) {
    struct Room {
        const char* name;
        std::uint64_t bytes;
        const char* error_start;
    };
    const Recording& r = *recording_;
    const fs::path damaged = dir_->path() / "cut-for-room.mcap";
    // Cutting 100 bytes before the end of the last chunk loses that chunk and keeps the ones
    // before it. The surviving count is taken at the same offset.
    replay::testing::write_bytes(damaged, r.bytes, r.chunks.back().end - 100);
    const std::uint64_t surviving = surviving_messages(r, r.chunks.back().end - 100);
    ASSERT_GT(r.chunks[3].end, 300'000u) << "the recording is large enough to fill the room";
    for (const Room& room :
         {Room{"no room for the first bytes", 0, "could not create the repaired file: "},
          Room{"room for part of the copy", 300'000, "could not write the repaired file: "}}) {
        SCOPED_TRACE(room.name);
        const fs::path repaired = dir_->path() / "repaired-in-little-room.mcap";
        RepairResult result;
        {
            // The limit holds just for this block, so the later checks and the second repair run
            // with room again. `result` is declared outside to outlive it.
            const test_support::FileSizeLimit limit(room.bytes);
            ASSERT_TRUE(limit.in_force());
            result = repair_recording(damaged, repaired);
        }
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.rfind(room.error_start, 0), 0u) << result.error;
        // symlink_status does not follow links, so even a dangling link left at the target would
        // count as a file left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(repaired))) << "the failed repair left a file behind";

        const RepairResult again = repair_recording(damaged, repaired);
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.messages_copied, surviving);
        // Both cases use the same target name, and an existing target is refused, so it has to be
        // free for the next one.
        fs::remove(repaired);
    }
}

struct Refusal {
    std::string name;
    std::function<fs::path(const fs::path& dir)> damaged;  // makes the input
    std::function<fs::path(const fs::path& dir)> target;   // makes or names the output
    // Compared with the whole error when `whole_text` is true, otherwise just with its beginning,
    // for a message whose ending is not fixed here.
    std::string error_prefix;
    bool whole_text;
};

TEST(RepairRefusals, MissingEmptyForeignAndTakenPathsAreRefused) {
    // A complete recording with one packet, so in the cases that use it the target is the reason
    // for the refusal.
    const auto session = [](const fs::path& dir) {
        const fs::path p = dir / "in.mcap";
        replay::testing::SessionFileWriter w(p);
        w.packet(0, 1, Bytes{1, 2, 3});
        w.close();
        return p;
    };
    const auto fresh = [](const fs::path& dir) { return dir / "out.mcap"; };
    const std::vector<Refusal> cases{
        {"missing recording", [](const fs::path& d) { return d / "absent.mcap"; }, fresh,
         "could not read the recording: could not open ", false},
        {"empty recording",
         [](const fs::path& d) {
             replay::testing::write_bytes(d / "empty.mcap", {}, 0);
             return d / "empty.mcap";
         },
         fresh, "could not read the recording: not an MCAP file: the leading magic bytes are missing", true},
        {"text file",
         [](const fs::path& d) {
             const std::string text = "just some notes, not a recording\n";
             replay::testing::write_bytes(d / "notes.txt", Bytes(text.begin(), text.end()), text.size());
             return d / "notes.txt";
         },
         fresh, "could not read the recording: not an MCAP file: the leading magic bytes are missing", true},
        {"no readable message",
         [](const fs::path& d) {
             // A complete file without a single message gets the same answer as one cut before its
             // first full chunk of packets.
             replay::testing::SessionFileWriter w(d / "channels-only.mcap");
             w.close();
             return d / "channels-only.mcap";
         },
         fresh, "nothing in the recording survived", true},
        {"existing file at the target", session,
         [](const fs::path& d) {
             replay::testing::write_bytes(d / "taken.mcap", Bytes{'k', 'e', 'e', 'p'}, 4);
             return d / "taken.mcap";
         },
         "the repaired file already exists", true},
        {"folder at the target", session,
         [](const fs::path& d) {
             fs::create_directory(d / "folder");
             return d / "folder";
         },
         "the repaired file already exists", true},
        {"dangling link at the target", session,
         [](const fs::path& d) {
             fs::create_symlink(d / "nowhere", d / "link.mcap");
             return d / "link.mcap";
         },
         "the repaired file already exists", true},
        {"target folder missing", session,
         [](const fs::path& d) { return d / "no-such-folder" / "out.mcap"; },
         "could not create the repaired file: No such file or directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since the cases reuse names such as in.mcap and out.mcap.
        TempDir dir;
        const fs::path damaged = c.damaged(dir.path());
        const fs::path target = c.target(dir.path());
        // Looks at the path itself: for the dangling link, following it would report that nothing
        // is there.
        const bool target_was_there = fs::exists(fs::symlink_status(target));
        // A folder, a dangling link or a missing target gives empty bytes here, and the comparison
        // of contents at the end is skipped for them.
        const Bytes before = fs::is_regular_file(target) ? replay::testing::read_bytes(target) : Bytes{};
        const RepairResult result = repair_recording(damaged, target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.messages_copied, 0u);
        if (c.whole_text) {
            EXPECT_EQ(result.error, c.error_prefix);
        } else {
            EXPECT_EQ(result.error.rfind(c.error_prefix, 0), 0u) << result.error;
        }
        // A refusal neither creates a target nor removes one that was there.
        EXPECT_EQ(fs::exists(fs::symlink_status(target)), target_was_there);
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(replay::testing::read_bytes(target), before);
        }
    }
}

// Writes a file whose channels and schemas are partly unused and registered in a different order
// from their first use, then checks what the copy holds of them.
TEST(RepairCopies, OnlyUsedChannelsAndEachSchemaOnce) {
    TempDir dir;
    const fs::path damaged = dir / "channels.mcap";
    {
        mcap::Writer w;
        mcap::WriterOptions options;
        options.profile = kSessionProfile;
        ASSERT_TRUE(w.open(damaged, options).ok());
        mcap::Schema shared{0, "test/Shared", "ros2msg", Bytes{'i', 'n', 't', '8', ' ', 'x'}};
        mcap::Schema unused{0, "test/Unused", "ros2msg", Bytes{'x'}};
        // Adding a schema fills in its id, which the channels below refer to, so the schemas have
        // to come first. The unused one is added before the shared one, so the latter does not get
        // the first id.
        ASSERT_TRUE(w.add_schema(unused).ok());
        ASSERT_TRUE(w.add_schema(shared).ok());
        mcap::Channel idle{0, unused.id, "/idle", "cdr", {}};
        mcap::Channel a{0, shared.id, "/a", "cdr", {{"k", "v"}}};
        mcap::Channel b{0, shared.id, "/b", "cdr", {}};
        // In MCAP, schema id 0 means that a channel has no schema. The copy must keep that 0 and
        // not point the channel at the one schema it holds.
        mcap::Channel raw{0, 0, kRawPacketTopic, kRawPacketEncoding, {}};
        for (auto* c : {&idle, &a, &b, &raw}) ASSERT_TRUE(w.add_channel(*c).ok());
        const Bytes data{1, 2, 3};
        for (std::uint32_t i = 0; i < 30; ++i) {
            // Messages go to raw, /b and /a in turn, the reverse of the order in which those three
            // channels were added. The order in the copy therefore tells first use from
            // registration.
            const std::uint16_t channel = i % 3 == 0 ? raw.id : (i % 3 == 1 ? b.id : a.id);
            // Sequence, log time and publish time start at 100, 1000 and 2000, so the ranges do
            // not overlap and a mix-up of two fields would be noticed.
            ASSERT_TRUE(w.write_message({channel, 100 + i, 1000 + i, 2000 + i, mcap::ByteSpan(data)}).ok());
        }
        ASSERT_TRUE(w.close().ok());
    }
    const fs::path repaired = dir / "repaired.mcap";
    const RepairResult result = repair_recording(damaged, repaired);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.messages_copied, 30u);

    const auto content = recording::testing::read_session_file(repaired);
    ASSERT_TRUE(content.problems.empty());
    EXPECT_EQ(content.messages.size(), 30u);
    // Two used channels share this schema, yet it is written once, and the schema of the idle
    // channel is dropped.
    ASSERT_EQ(content.summary.schemas.size(), 1u);
    EXPECT_EQ(content.summary.schemas.begin()->second.name, "test/Shared");
    ASSERT_EQ(content.summary.channels.size(), 3u);
    std::vector<std::string> topics;  // in the order messages first used them
    for (const auto& [id, channel] : content.summary.channels) {
        topics.push_back(channel.topic);
        // Ids may change in the copy, so a channel is checked against the id its schema has there,
        // not the one in the damaged file.
        const std::uint16_t expected_schema =
            channel.topic == kRawPacketTopic ? 0 : content.summary.schemas.begin()->first;
        EXPECT_EQ(channel.schema_id, expected_schema) << channel.topic;
        const mcap::KeyValueMap expected_metadata =
            channel.topic == "/a" ? mcap::KeyValueMap{{"k", "v"}} : mcap::KeyValueMap{};
        EXPECT_EQ(channel.metadata, expected_metadata) << channel.topic;
    }
    EXPECT_EQ(topics, (std::vector<std::string>{kRawPacketTopic, "/b", "/a"}));
    // Message i must still carry the values written for i, which also shows that the order across
    // channels was kept.
    for (std::size_t i = 0; i < content.messages.size(); ++i) {
        EXPECT_EQ(content.messages[i].sequence, 100 + i);
        EXPECT_EQ(content.messages[i].log_time, 1000 + i);
        EXPECT_EQ(content.messages[i].publish_time, 2000 + i);
    }
}

}  // namespace
}  // namespace zavrin::recording
