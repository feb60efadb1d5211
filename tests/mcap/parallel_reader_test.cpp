// The parallel message reader against the sequential one: the same messages in the same order
// and the same problems in the same order, for intact, cut and corrupted files.

#include "mcap/parallel_reader.hpp"
#include "mcap/reader.hpp"
#include "mcap/writer.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zavrin::mcap {
namespace {

// What one reading run handed out, reduced to text so that two runs can be compared with == and a
// difference is readable in the failure output.
struct Trace {
    std::vector<std::string> messages;  // sequence and topic, in the order handed out
    std::vector<std::string> problems;
};

// Sequence, topic and payload size, then the schema's name when there is one, so a schema lost or
// wrongly attached makes the texts differ. The payload's bytes are not part of it.
std::string describe(const MessageView& view) {
    return std::to_string(view.message.sequence) + " " + view.channel.topic + " " +
           std::to_string(view.message.data.size()) + (view.schema != nullptr ? " " + view.schema->name : "");
}

Trace read_sequentially(const ByteVector& file, bool with_summary) {
    Trace trace;
    Reader reader;
    // A file that cannot be opened gives an empty trace. Both functions do this alike, so a file
    // cut inside its opening bytes still compares as equal.
    if (!reader.open(std::make_unique<MemoryInput>(file)).ok()) return trace;
    // Problems of the summary are dropped in both functions; only those reported while reading
    // messages are compared.
    if (with_summary) reader.read_summary([](const Status&) {});
    reader.read_messages([&](const MessageView& view) { trace.messages.push_back(describe(view)); },
                         [&](const Status& s) { trace.problems.push_back(s.message); });
    return trace;
}

Trace read_in_parallel(const ByteVector& file, bool with_summary, std::size_t stop_after_units = SIZE_MAX) {
    Trace trace;
    Reader reader;
    if (!reader.open(std::make_unique<MemoryInput>(file)).ok()) return trace;
    if (with_summary) reader.read_summary([](const Status&) {});
    // Each slot collects the messages of the unit it is working on. A unit's messages join the
    // trace only once it is done, so the trace follows the order of on_unit_done and not the order
    // in which units are decoded.
    std::vector<std::vector<std::string>> slots(parallel_read_slots());
    std::size_t units = 0;
    ParallelReadHandlers handlers;
    // Slots are used again for later units, and on_unit_done leaves moved-from strings behind, so
    // the buffer is emptied before a unit fills it.
    handlers.on_unit_start = [&](std::size_t slot) { slots.at(slot).clear(); };
    handlers.on_message = [&](std::size_t slot, const MessageView& view) {
        slots.at(slot).push_back(describe(view));
    };
    handlers.on_unit_done = [&](std::size_t slot) {
        for (auto& m : slots.at(slot)) trace.messages.push_back(std::move(m));
        // Returning false asks the reader to stop. With stop_after_units = 3 the first two units
        // give true and the third false, after its messages were added to the trace. The default
        // SIZE_MAX is never reached in practice.
        return ++units < stop_after_units;
    };
    read_messages_parallel(reader, handlers, [&](const Status& s) { trace.problems.push_back(s.message); });
    return trace;
}

struct Variant {
    const char* name;
    WriterOptions options;
    bool with_summary;
};

std::vector<Variant> variants() {
    WriterOptions lz4;
    // Small chunks split even the short samples into several units. The uncompressed variant is
    // copied from this one and so keeps the same size.
    lz4.chunk_size = 2048;
    WriterOptions plain = lz4;
    plain.compression = Compression::None;
    WriterOptions unchunked;
    unchunked.use_chunks = false;
    return {{"lz4_chunks", lz4, true},
            {"lz4_chunks_without_summary", lz4, false},
            {"uncompressed_chunks", plain, true},
            {"no_chunks", unchunked, true}};
}

ByteVector sample(const WriterOptions& options, std::uint32_t messages) {
    auto output = std::make_unique<MemoryOutput>();
    // Taken before the output moves into the writer, as this is the only way left to reach the
    // written bytes afterwards.
    auto bytes = output->bytes();
    Writer writer;
    writer.open(std::move(output), options);
    testing::SampleFile info;
    testing::write_sample_file(writer, messages, info);
    // Closing comes before the copy because it completes the file; a copy taken earlier would lack
    // its end.
    writer.close();
    return *bytes;
}

void expect_same(const ByteVector& file, bool with_summary, const std::string& what) {
    const Trace sequential = read_sequentially(file, with_summary);
    const Trace parallel = read_in_parallel(file, with_summary);
    EXPECT_EQ(parallel.messages, sequential.messages) << what;
    EXPECT_EQ(parallel.problems, sequential.problems) << what;
}

class ParallelReading : public ::testing::TestWithParam<Variant> {};

TEST_P(ParallelReading, IntactFileGivesTheSameMessages) {
    const ByteVector file = sample(GetParam().options, 300);
    const Trace parallel = read_in_parallel(file, GetParam().with_summary);
    // The absolute count is checked as well, since comparing the two readers alone would pass if
    // both lost the same messages.
    EXPECT_EQ(parallel.messages.size(), 300u);
    EXPECT_TRUE(parallel.problems.empty()) << parallel.problems.front();
    expect_same(file, GetParam().with_summary, "intact");
}

TEST_P(ParallelReading, CutFilesGiveTheSameMessagesAndProblems) {
    const ByteVector file = sample(GetParam().options, 60);
    // Starts with an empty file. The step of 11 bytes makes the cuts fall at varying places within
    // records while keeping the number of runs down.
    for (std::size_t cut = 0; cut < file.size(); cut += 11) {
        expect_same(ByteVector(file.begin(), file.begin() + std::ptrdiff_t(cut)), GetParam().with_summary,
                    "cut at " + std::to_string(cut));
    }
}

TEST_P(ParallelReading, CorruptedBytesGiveTheSameMessagesAndProblems) {
    const ByteVector file = sample(GetParam().options, 60);
    // The first eight bytes are MCAP's magic, so the damage begins with the first record.
    for (std::size_t at = 8; at < file.size(); at += 7) {
        ByteVector damaged = file;
        // XOR with a nonzero value always changes the byte, whatever it held.
        damaged[at] ^= 0x5A;
        expect_same(damaged, GetParam().with_summary, "byte flipped at " + std::to_string(at));
    }
}

TEST_P(ParallelReading, StopsWhenAskedTo) {
    const ByteVector file = sample(GetParam().options, 300);
    const Trace all = read_in_parallel(file, GetParam().with_summary);
    const Trace stopped = read_in_parallel(file, GetParam().with_summary, 3);
    // Fewer messages are expected, so the sample must hold more than three units. What was handed
    // out must then be an unbroken beginning of the full run.
    EXPECT_LT(stopped.messages.size(), all.messages.size());
    EXPECT_EQ(stopped.messages,
              std::vector<std::string>(all.messages.begin(),
                                       all.messages.begin() + std::ptrdiff_t(stopped.messages.size())));
}

struct FlipCase {
    const char* name;
    bool chunked;
    bool chunk_crc;
    bool data_section_crc;
    const char* problem;  // the end of the problem both readers must report
};

class CrcChecks : public ::testing::TestWithParam<FlipCase> {};

// One byte of a message flipped where only a CRC can see it: in an uncompressed chunk (the
// chunk's CRC), or anywhere in the data section when the file stores its CRC. A reader that
// skipped the check, or computed it only to drop it, would hand the damaged message out.
TEST_P(CrcChecks, BothReadersFindAFlippedMessageByte) {
    const FlipCase& c = GetParam();
    WriterOptions options;
    options.use_chunks = c.chunked;
    // Without compression the payload can be found in the file by its bytes, and the flipped bit
    // cannot show up as a decompression error instead of a CRC failure.
    options.compression = Compression::None;
    options.chunk_size = 2048;
    options.chunk_crc = c.chunk_crc;
    options.data_section_crc = c.data_section_crc;
    ByteVector file = sample(options, 60);
    const ByteVector payload = testing::sample_payload(30);
    const auto at = std::search(file.begin(), file.end(), payload.begin(), payload.end());
    ASSERT_NE(at, file.end());
    *(at + 20) ^= 0x01;

    const std::string problem = c.problem;
    for (const Trace& trace : {read_sequentially(file, true), read_in_parallel(file, true)}) {
        ASSERT_EQ(trace.problems.size(), 1u) << c.name;
        const std::string& found = trace.problems.front();
        // Checked first because the subtraction below would wrap around for a text shorter than
        // the expected ending. Only the ending is compared, which leaves the text before it free
        // to vary.
        ASSERT_GE(found.size(), problem.size());
        EXPECT_EQ(found.substr(found.size() - problem.size()), problem) << found;
    }
    expect_same(file, true, c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, CrcChecks,
                         ::testing::Values(FlipCase{"chunk_crc", true, true, false, "fails its CRC check"},
                                           FlipCase{"data_section_crc_over_chunks", true, false, true,
                                                    "the data section fails its CRC check"},
                                           FlipCase{"data_section_crc_unchunked", false, false, true,
                                                    "the data section fails its CRC check"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunk that redefines a channel the summary announced: messages after it take the new
// definition, as they do when read one by one.
TEST(ParallelReadingDefinitions, ChunkRedefiningAChannelIsReadInOrder) {
    WriterOptions options;
    options.chunk_size = 2048;
    options.compression = Compression::None;
    // Both CRCs are off, since the byte patched below would otherwise be reported as damage.
    options.chunk_crc = false;
    options.data_section_crc = false;
    ByteVector file = sample(options, 300);
    const std::string topic = "/things";
    // The summary follows the data section, so the first match is in the data section and the
    // summary's copy of the channel keeps the old topic.
    const auto at = std::search(file.begin() + 8, file.end(), topic.begin(), topic.end());
    ASSERT_NE(at, file.end());
    *(at + 6) = 'z';
    const Trace sequential = read_sequentially(file, true);
    bool renamed = false;
    // Makes sure that the patch took effect: "/things" has its last letter at offset 6 and becomes
    // "/thingz" with its length unchanged, so the record's layout still holds. Without a renamed
    // message the comparison below would prove nothing.
    for (const auto& m : sequential.messages) renamed = renamed || m.find("/thingz") != std::string::npos;
    ASSERT_TRUE(renamed) << "the patched channel record was not read";
    expect_same(file, true, "redefined channel");
}

INSTANTIATE_TEST_SUITE_P(Files, ParallelReading, ::testing::ValuesIn(variants()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::mcap
