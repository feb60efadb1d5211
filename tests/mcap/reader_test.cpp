/*
 * Tests the writer and the reader mostly against each other: a writer fills a file or a memory
 * buffer, is closed, and a reader then opens the result and must return the same messages,
 * metadata and summary. Other tests make the writer fail, by a taken name, a full volume or an
 * output that runs out of room, and check both the status and what is left behind. Bags recorded
 * elsewhere check the reader alone, with and without their summary. Most reads go through
 * read_all, which copies what the callbacks hand out so it can be examined afterwards.
 */
#include "mcap/reader.hpp"
#include "mcap/writer.hpp"
#include "support/file_size_limit.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zavrin::mcap {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The vectors messages, payloads and topics run in parallel: entry i of each belongs to the same
// message.
struct ReadBack {
    std::vector<Message> messages;  // data spans cleared
    std::vector<ByteVector> payloads;
    std::vector<std::string> topics;
    std::vector<std::string> problems;
};

ReadBack read_all(Reader& reader, TimeRange range = {}) {
    ReadBack out;
    reader.read_messages(
        [&](const MessageView& v) {
            Message m = v.message;
            // The payload is copied out and the span in the kept message cleared, so that nothing
            // stored here points into memory the reader may use again after the callback.
            out.payloads.emplace_back(m.data.begin(), m.data.end());
            m.data = {};
            out.messages.push_back(m);
            out.topics.push_back(v.channel.topic);
        },
        [&](const Status& s) { out.problems.push_back(s.message); }, range);
    return out;
}

// One writer setup. The unchunked cases pass a chunk_size of 0, as there is no chunk for it to
// limit.
struct WriterCase {
    const char* name;
    bool chunks;
    Compression compression;
    bool summary;
    std::uint64_t chunk_size;
};

class RoundTripTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(RoundTripTest, EveryMessageAndMetadataComesBackInOrder) {
    const WriterCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir / "roundtrip.mcap";
    WriterOptions options;
    options.profile = "zavrin";
    options.use_chunks = c.chunks;
    options.compression = c.compression;
    options.chunk_size = c.chunk_size;
    if (!c.summary) {
        // With every part of the summary off, the file has no summary to read. The checks below
        // still expect channels, statistics and a metadata index, so read_summary has to obtain
        // them from the data itself.
        options.repeated_schemas = options.repeated_channels = options.statistics = false;
        options.chunk_indexes = options.metadata_indexes = options.attachment_indexes =
            options.summary_offsets = false;
    }
    Writer writer;
    ASSERT_TRUE(writer.open(path, options).ok());
    testing::SampleFile info;
    ASSERT_TRUE(testing::write_sample_file(writer, 500, info).ok());
    ASSERT_TRUE(writer.close().ok());

    Reader reader;
    ASSERT_TRUE(reader.open(path).ok());
    EXPECT_EQ(reader.header().profile, "zavrin");
    EXPECT_EQ(reader.header().library, "zavrin-mcap/1");
    std::vector<std::string> problems;
    ASSERT_TRUE(reader.read_summary([&](const Status& s) { problems.push_back(s.message); }).ok());
    EXPECT_TRUE(problems.empty());
    const Summary& summary = reader.summary();
    // Tells the two ways apart: true when the file's own summary was used, false when it had to be
    // rebuilt.
    EXPECT_EQ(summary.from_summary_section, c.summary);
    EXPECT_EQ(summary.channels.size(), 2u);
    EXPECT_EQ(summary.schemas.size(), 1u);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(summary.statistics.has_value());
    EXPECT_EQ(summary.statistics->message_count, 500u);
    EXPECT_EQ(summary.statistics->message_start_time, info.first_time);
    // 500 messages span 499 steps, so the last one is at first_time + 499 * time_step.
    EXPECT_EQ(summary.statistics->message_end_time, info.first_time + 499 * info.time_step);
    EXPECT_EQ(summary.metadata_indexes.size(), 1u);
    if (c.chunks) {
        // At a chunk size of 8192 the sample must fill at least two chunks; at 1 << 20 one is
        // enough.
        EXPECT_GT(summary.chunk_indexes.size(), c.chunk_size < 100000 ? 1u : 0u);
    }

    ReadBack all = read_all(reader);
    EXPECT_TRUE(all.problems.empty()) << all.problems.front();
    ASSERT_EQ(all.messages.size(), 500u);
    for (std::uint32_t i = 0; i < 500; ++i) {
        EXPECT_EQ(all.messages[i].sequence, i);
        EXPECT_EQ(all.messages[i].log_time, info.first_time + i * info.time_step);
        EXPECT_EQ(all.messages[i].publish_time, all.messages[i].log_time + 1);
        EXPECT_EQ(all.topics[i], i % 2 == 0 ? "/things" : "raw.bytes");
        EXPECT_EQ(all.payloads[i], testing::sample_payload(i)) << i;
    }

    // A time range: from message 100 (inclusive) to message 200 (exclusive).
    ReadBack part =
        read_all(reader, {info.first_time + 100 * info.time_step, info.first_time + 200 * info.time_step});
    // The start is included and the end is not, so messages 100 to 199 come back: 100 of them,
    // where a closed range would give 101.
    ASSERT_EQ(part.messages.size(), 100u);
    EXPECT_EQ(part.messages.front().sequence, 100u);
    EXPECT_EQ(part.messages.back().sequence, 199u);

    std::vector<Metadata> metadata;
    reader.read_metadata([&](const Metadata& m) { metadata.push_back(m); }, {});
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_EQ(metadata[0].name, "test.meta");
    EXPECT_EQ(metadata[0].metadata, (KeyValueMap{{"a", "1"}, {"b", "2"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RoundTripTest,
    ::testing::Values(WriterCase{"lz4_chunks_summary", true, Compression::Lz4, true, 8192},
                      WriterCase{"lz4_one_chunk", true, Compression::Lz4, true, 1 << 20},
                      WriterCase{"plain_chunks_summary", true, Compression::None, true, 8192},
                      WriterCase{"lz4_chunks_no_summary", true, Compression::Lz4, false, 8192},
                      WriterCase{"unchunked_summary", false, Compression::None, true, 0},
                      WriterCase{"unchunked_no_summary", false, Compression::None, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterTest, NeverOverwritesAnExistingFile) {
    TempDir dir;
    const fs::path path = dir / "exists.mcap";
    { std::ofstream(path) << "keep me"; }
    Writer writer;
    // The existing file holds the seven bytes of "keep me". The size check below shows that the
    // refused open neither truncated it nor added to it.
    const Status s = writer.open(path, {});
    EXPECT_EQ(s.code, StatusCode::FileExists);
    EXPECT_EQ(fs::file_size(path), 7u);
}

TEST(WriterTest, OpenOnAFullVolumeLeavesNoFile) {
    TempDir dir;
    const fs::path path = dir / "full.mcap";
    {
        // The limit holds for this block only. Its end lifts the limit again, which the second
        // open below depends on.
        const test_support::FileSizeLimit full(0);
        // If the limit did not take hold, the open would succeed and the failure below would point
        // at the wrong cause.
        ASSERT_TRUE(full.in_force());
        Writer writer;
        const Status s = writer.open(path, {});
        EXPECT_EQ(s.code, StatusCode::WriteFailed);
        // symlink_status looks at the name itself without following it, so even a dangling link
        // left there would count as a file.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "a failed open left a file behind";
    }
    Writer writer;
    EXPECT_TRUE(writer.open(path, {}).ok()) << "the name is free again once there is room";
}

// Log times to write and the chunks they should end up in. Each span is the first and last log
// time of one chunk, in file order.
struct ChunkTimeCase {
    const char* name;
    std::uint64_t duration_ns;
    std::vector<std::uint64_t> log_times;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_spans;  // first and last log time
};

class ChunkDurationTest : public ::testing::TestWithParam<ChunkTimeCase> {};

TEST_P(ChunkDurationTest, AChunkEndsBeforeAMessageThatWouldSpanTheDuration) {
    const ChunkTimeCase& c = GetParam();
    // The handle to the bytes is taken before the output moves into the writer, so they can still
    // be read after the close.
    auto output = std::make_unique<MemoryOutput>();
    auto bytes = output->bytes();
    Writer writer;
    WriterOptions options;
    options.chunk_duration_ns = c.duration_ns;
    ASSERT_TRUE(writer.open(std::move(output), options).ok());
    // add_channel sets the id in this object, and the messages below use it, so the channel must
    // be added first.
    Channel channel{0, 0, "c", "raw", {}};
    ASSERT_TRUE(writer.add_channel(channel).ok());
    const ByteVector data(100, 3);
    std::uint32_t sequence = 0;
    for (const std::uint64_t t : c.log_times) {
        ASSERT_TRUE(writer.write_message({channel.id, sequence++, t, t, ByteSpan(data)}).ok());
    }
    ASSERT_TRUE(writer.close().ok());

    Reader reader;
    ASSERT_TRUE(reader.open(std::make_unique<MemoryInput>(*bytes)).ok());
    ASSERT_TRUE(reader.read_summary().ok());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const ChunkIndex& index : reader.summary().chunk_indexes) {
        // The chunk limits are read from the summary's index, which saves decoding the chunks to
        // find where they were split.
        spans.emplace_back(index.message_start_time, index.message_end_time);
    }
    EXPECT_EQ(spans, c.chunk_spans);
    const ReadBack all = read_all(reader);
    EXPECT_TRUE(all.problems.empty());
    // Splitting must not lose messages, so the count is checked apart from the spans.
    EXPECT_EQ(all.messages.size(), c.log_times.size());
}

// A chunk is closed when the next message would make it span the duration or more. With 1000, the
// steady stream keeps 0, 400 and 800 together, and 1200 starts a new chunk because 1200 - 0 >=
// 1000. Equality is enough: 0 and 1000 are split. A message earlier than the chunk's first, 100
// after 1000, also starts a new one. A duration of 0 turns the rule off, so 0 to 10000 stay in one
// chunk.
INSTANTIATE_TEST_SUITE_P(
    Streams, ChunkDurationTest,
    ::testing::Values(
        ChunkTimeCase{"steady_stream",
                      1000,
                      {0, 400, 800, 1200, 1600, 2000, 2400},
                      {{0, 800}, {1200, 2000}, {2400, 2400}}},
        ChunkTimeCase{"one_message_a_duration", 1000, {0, 1000, 2000}, {{0, 0}, {1000, 1000}, {2000, 2000}}},
        ChunkTimeCase{"a_gap_of_many_durations", 1000, {0, 100, 5000, 5100}, {{0, 100}, {5000, 5100}}},
        ChunkTimeCase{
            "a_message_before_the_chunks_first", 1000, {1000, 1500, 100, 200}, {{1000, 1500}, {100, 200}}},
        ChunkTimeCase{"by_size_only_without_a_duration", 0, {0, 5000, 10000}, {{0, 10000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterTest, OpenInMissingFolderFailsWithText) {
    Writer writer;
    const Status s = writer.open("/nonexistent-folder-zavrin/x.mcap", {});
    EXPECT_EQ(s.code, StatusCode::OpenFailed);
    EXPECT_FALSE(s.message.empty());
}

TEST(WriterTest, MessageOnUnknownChannelIsRefused) {
    Writer writer;
    ASSERT_TRUE(writer.open(std::make_unique<MemoryOutput>(), {}).ok());
    const ByteVector data{1, 2, 3};
    // No channel was added, so the id 7 refers to nothing. The writer must refuse the message,
    // since a file holding it would have a message without its channel.
    EXPECT_EQ(writer.write_message({7, 0, 1, 1, ByteSpan(data)}).code, StatusCode::InvalidArgument);
}

TEST(WriterTest, IncompressibleChunkIsStoredUncompressed) {
    auto output = std::make_unique<MemoryOutput>();
    auto bytes = output->bytes();
    Writer writer;
    WriterOptions options;
    ASSERT_TRUE(writer.open(std::move(output), options).ok());
    Channel channel{0, 0, "noise", "raw", {}};
    ASSERT_TRUE(writer.add_channel(channel).ok());
    // A fixed seed gives the same noise in each run, so the outcome does not depend on chance.
    std::mt19937 rng(1);
    ByteVector noise(4096);
    for (auto& b : noise) b = std::uint8_t(rng());
    ASSERT_TRUE(writer.write_message({channel.id, 0, 5, 5, ByteSpan(noise)}).ok());
    ASSERT_TRUE(writer.close().ok());
    Reader reader;
    ASSERT_TRUE(reader.open(std::make_unique<MemoryInput>(*bytes)).ok());
    ASSERT_TRUE(reader.read_summary().ok());
    // One message makes one chunk. The check is fatal because the next line takes the first entry.
    ASSERT_EQ(reader.summary().chunk_indexes.size(), 1u);
    EXPECT_EQ(reader.summary().chunk_indexes[0].compression, "");
    EXPECT_EQ(read_all(reader).payloads.at(0), noise);
}

// Writes fail after a byte budget: the writer reports it and the file still ends on whole records.
class FailingOutput : public Output {
public:
    explicit FailingOutput(std::size_t budget) : budget_(budget) {}
    Status write(const std::uint8_t* data, std::size_t size) override {
        // A write that does not fit is refused whole and leaves the budget as it was, so a smaller
        // one may still succeed: with 2000 left, 4096 bytes fail but 1000 pass. Since nothing is
        // stored in part, the bytes kept are those of complete writes.
        if (size > budget_) return Status::failure(StatusCode::WriteFailed, "No space left on device");
        budget_ -= size;
        bytes_->insert(bytes_->end(), data, data + size);
        return Status::success();
    }
    Status close() override { return Status::success(); }
    // Shared and public so that a test can hold on to the bytes after the output has moved into a
    // writer.
    std::shared_ptr<ByteVector> bytes_ = std::make_shared<ByteVector>();

private:
    std::size_t budget_;
};

TEST(WriterTest, FailedChunkWriteIsReportedAndFileStaysReadable) {
    auto output = std::make_unique<FailingOutput>(20000);
    auto bytes = output->bytes_;
    Writer writer;
    WriterOptions options;
    options.chunk_size = 4096;
    options.compression = Compression::None;
    ASSERT_TRUE(writer.open(std::move(output), options).ok());
    Channel channel{0, 0, "c", "raw", {}};
    ASSERT_TRUE(writer.add_channel(channel).ok());
    const ByteVector data(1000, 7);
    Status failure;
    std::uint32_t written = 0;
    // 100 messages of 1000 bytes are 100000 bytes, five times the budget of 20000, so a write must
    // fail before the loop runs out. The loop stops at the first failure.
    for (std::uint32_t i = 0; i < 100 && failure.ok(); ++i) {
        failure = writer.write_message({channel.id, i, i, i, ByteSpan(data)});
        // Counts the messages the writer accepted. Some of them may still be waiting in a chunk
        // that never reaches the output.
        if (failure.ok()) ++written;
    }
    EXPECT_EQ(failure.code, StatusCode::WriteFailed);
    EXPECT_NE(failure.message.find("No space left"), std::string::npos);
    // The result is left unchecked, because the output may refuse these writes too. What matters
    // is that the bytes it did accept can be read.
    writer.close();
    Reader reader;
    ASSERT_TRUE(reader.open(std::make_unique<MemoryInput>(*bytes)).ok());
    ASSERT_TRUE(reader.read_summary().ok());
    const ReadBack all = read_all(reader);
    EXPECT_TRUE(all.problems.empty()) << all.problems.front();
    EXPECT_GT(all.messages.size(), 0u);
    // Only an upper bound: messages of the chunk that could not be written were accepted but are
    // not in the file.
    EXPECT_LE(all.messages.size(), written);
    // What survives must be an unbroken run from sequence 0, with no gap where a chunk was
    // dropped.
    for (std::size_t i = 0; i < all.messages.size(); ++i) EXPECT_EQ(all.messages[i].sequence, i);
}

// rosbag2's own MCAP files: chunked, zstd and uncompressed, with summaries and metadata.
struct BagCase {
    // Path below the ros2bag-mcap folder of the test data. Its stem also becomes the name of the
    // test.
    const char* file;
    std::uint64_t messages;
    std::size_t metadata;
};

class Ros2BagTest : public ::testing::TestWithParam<BagCase> {};

TEST_P(Ros2BagTest, ReadsEveryMessageAndMetadataRecord) {
    const fs::path path = fs::path(ZAVRIN_TESTDATA_DIR) / "ros2bag-mcap" / GetParam().file;
    ASSERT_TRUE(fs::exists(path)) << "test bag not found: " << path;
    Reader reader;
    ASSERT_TRUE(reader.open(path).ok());
    EXPECT_EQ(reader.header().profile, "ros2");
    std::vector<std::string> problems;
    ASSERT_TRUE(reader.read_summary([&](const Status& s) { problems.push_back(s.message); }).ok());
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(reader.summary().from_summary_section);
    // Fatal, since the count is read through the optional on the next line.
    ASSERT_TRUE(reader.summary().statistics.has_value());
    EXPECT_EQ(reader.summary().statistics->message_count, GetParam().messages);

    std::uint64_t count = 0;
    std::uint64_t cdr = 0;
    reader.read_messages(
        [&](const MessageView& v) {
            ++count;
            // A CDR payload starts with a four-byte header: a zero byte, then 0 for big-endian or
            // 1 for little-endian data. The size is tested before the bytes are read, so a short
            // payload is merely not counted and makes the comparison below fail.
            if (v.channel.message_encoding == "cdr" && v.schema != nullptr && v.message.data.size() >= 4 &&
                v.message.data[0] == 0 && v.message.data[1] <= 1) {
                ++cdr;
            }
        },
        [&](const Status& s) { problems.push_back(s.message); });
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(count, GetParam().messages);
    EXPECT_EQ(cdr, count);  // every message is a CDR payload with its schema

    std::size_t metadata = 0;
    reader.read_metadata([&](const Metadata&) { ++metadata; },
                         [&](const Status& s) { problems.push_back(s.message); });
    EXPECT_EQ(metadata, GetParam().metadata);

    // The same file without its summary: the fallback scan finds the same messages.
    Reader scan;
    // read_summary is not called on this second reader, so it has no index to go by when it reads
    // the messages.
    ASSERT_TRUE(scan.open(path).ok());
    std::uint64_t scanned = 0;
    scan.read_messages([&](const MessageView&) { ++scanned; }, {});
    EXPECT_EQ(scanned, count);
}

INSTANTIATE_TEST_SUITE_P(
    Bags, Ros2BagTest,
    ::testing::Values(
        BagCase{"bag_with_topics_and_service_events/bag_with_topics_and_service_events.mcap", 10, 2},
        BagCase{"cdr_test/cdr_test_0.mcap", 7, 0}, BagCase{"convert_b/rewriter_b_0.mcap", 75, 0},
        BagCase{"single_files/only_topics.mcap", 7, 2},
        BagCase{"single_files/topics_and_services.mcap", 13, 2}, BagCase{"talker/talker.mcap", 20, 0},
        BagCase{"test_bag_for_seek/test_bag_for_seek_0.mcap", 5, 0}, BagCase{"wbag/wbag_0.mcap", 1246, 0},
        BagCase{"wbag/wbag_1.mcap", 1240, 0}, BagCase{"wbag/wbag_2.mcap", 1240, 0},
        BagCase{"wbag/wbag_3.mcap", 1240, 0}, BagCase{"wbag/wbag_4.mcap", 1108, 0}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here, so other characters of the
        // stem are replaced: "cdr_test/cdr_test_0.mcap" gives "cdr_test_0". The folder is dropped,
        // so two bags with the same file name would clash, as names within a suite must be unique.
        std::string name = fs::path(info.param.file).stem().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace zavrin::mcap
