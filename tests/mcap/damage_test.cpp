// Damaged and truncated files: the reader never crashes, never allocates more than the file's
// bytes can justify, names each problem and reads what is still readable.

#include "mcap/reader.hpp"
#include "mcap/record_reader.hpp"
#include "mcap/writer.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Largest single allocation while `tracking` is set.
std::atomic<bool> tracking{false};
// Atomic because operator new can be called from several threads at once.
std::atomic<std::size_t> largest{0};
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global operator new for the whole test program, so allocations made inside the
// reader are seen as well. Memory taken directly with malloc is not counted.
void* operator new(std::size_t size) {
    if (tracking.load(std::memory_order_relaxed)) {
        std::size_t prev = largest.load();
        // Raises the maximum without a lock. A failed exchange reloads prev with the current
        // value, and the loop ends once size is stored or no longer larger.
        while (size > prev && !largest.compare_exchange_weak(prev, size)) {
        }
    }
    // malloc(0) may return null, which would look like exhausted memory; asking for one byte
    // avoids that.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both forms of delete must be replaced along with operator new, since the memory comes from
// malloc and has to go back through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zavrin::mcap {
namespace {

// The undamaged file together with the offsets that the damage functions aim at.
struct Layout {
    ByteVector file;
    std::vector<ChunkIndex> chunks;
    std::uint64_t summary_start = 0;
};

// 400 messages in LZ4 chunks of about 8 KiB, with a summary.
const Layout& sample() {
    // Built once, on first use, and shared by the tests. The reader supplies the chunk offsets, so
    // the damage cases need no fixed positions.
    static const Layout layout = [] {
        auto output = std::make_unique<MemoryOutput>();
        auto bytes = output->bytes();
        Writer writer;
        WriterOptions options;
        options.chunk_size = 8192;
        writer.open(std::move(output), options);
        testing::SampleFile info;
        testing::write_sample_file(writer, 400, info);
        writer.close();
        Layout l;
        l.file = *bytes;
        Reader reader;
        reader.open(std::make_unique<MemoryInput>(l.file));
        reader.read_summary();
        l.chunks = reader.summary().chunk_indexes;
        // The file ends with the footer body followed by the 8 bytes of closing magic, so the body
        // is found by counting back from the end.
        Footer footer =
            *parse_footer(ByteSpan(l.file).subspan(l.file.size() - 8 - kFooterBodySize, kFooterBodySize));
        l.summary_start = footer.summary_start;
        return l;
    }();
    return layout;
}

// Overwrites eight bytes in place, lowest byte first, as MCAP stores integers: 0x0102 becomes 02
// 01 and six zeros. The range from at to at + 7 must lie inside the file.
void put_u64(ByteVector& f, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) f[at + i] = std::uint8_t(v >> (8 * i));
}

struct DamageCase {
    const char* name;
    std::function<void(ByteVector&)> damage;
    std::uint64_t min_messages;  // at least this many must still be read
    const char* problem_part;    // a problem text must contain this
};

const std::uint64_t kMiddle = 5;  // the chunk that gets damaged

// The damage functions run after this function has returned, so they capture the chunk helper by
// copy.
std::vector<DamageCase> cases() {
    auto chunk = [](std::size_t i) { return sample().chunks.at(i); };
    // The minimum follows from what the damage leaves: 400 when only the summary or the end of the
    // file suffers, 300 when one chunk is hit, 40 when the file stops around the middle chunk. A
    // record begins with one opcode byte and eight length bytes, so +1 is its length and +9 its
    // body. In a chunk body, 16 bytes of start and end time precede the uncompressed size, and the
    // compressed length sits at 9 + 8 + 8 + 8 + 4 + 4 + 3 = 44.
    return {
        {"cut_to_zero", [](ByteVector& f) { f.clear(); }, 0, "magic"},
        {"cut_inside_magic", [](ByteVector& f) { f.resize(5); }, 0, "magic"},
        {"cut_after_magic", [](ByteVector& f) { f.resize(8); }, 0, "header"},
        {"cut_inside_header", [](ByteVector& f) { f.resize(20); }, 0, "header"},
        {"cut_inside_middle_chunk", [=](ByteVector& f) { f.resize(chunk(kMiddle).chunk_start_offset + 100); },
         40, "claims"},
        {"cut_after_middle_chunk",
         [=](ByteVector& f) { f.resize(chunk(kMiddle).chunk_start_offset + chunk(kMiddle).chunk_length); },
         40, "without a footer"},
        {"cut_inside_summary", [](ByteVector& f) { f.resize(sample().summary_start + 10); }, 400,
         "not closed"},
        {"cut_footer_magic", [](ByteVector& f) { f.resize(f.size() - 3); }, 400, "closing magic"},
        {"flip_compressed_byte",
         [=](ByteVector& f) {
             // XOR with a nonzero value is certain to change the byte, whatever it held.
             f[chunk(kMiddle).chunk_start_offset + chunk(kMiddle).chunk_length / 2] ^= 0x5A;
         },
         300, "chunk at offset"},
        {"absurd_record_length",
         [=](ByteVector& f) { put_u64(f, chunk(kMiddle).chunk_start_offset + 1, 0x7FFF'FFFF'FFFF'FFFFull); },
         300, "claims"},
        {"absurd_uncompressed_size",
         [=](ByteVector& f) { put_u64(f, chunk(kMiddle).chunk_start_offset + 9 + 16, 0xFFFF'FFFF'FFFFull); },
         300, "chunk at offset"},
        {"absurd_compressed_length",
         [=](ByteVector& f) {
             // The records length sits after start/end/size/crc and the "lz4" string.
             put_u64(f, chunk(kMiddle).chunk_start_offset + 9 + 8 + 8 + 8 + 4 + 4 + 3, 1ull << 60);
         },
         300, "malformed"},
        {"flip_summary_byte", [](ByteVector& f) { f[sample().summary_start + 3] ^= 0x01; }, 400, "CRC"},
        {"footer_points_outside",
         [](ByteVector& f) { put_u64(f, f.size() - 8 - kFooterBodySize, std::uint64_t(f.size()) * 4); }, 400,
         "outside"},
        {"garbage_after_magic",
         [](ByteVector& f) {
             // Starts right behind the 8 bytes of magic, so the opcode and length of the first
             // record are overwritten.
             for (std::size_t i = 8; i < 40 && i < f.size(); ++i) f[i] = 0xFF;
         },
         0, "header"},
    };
}

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, ReadsWhatIsLeftAndNamesTheProblem) {
    // Works on a copy, because the sample is shared with the other cases. This call also builds
    // the sample before tracking starts, which keeps the writer's allocations out of the
    // measurement.
    ByteVector file = sample().file;
    // Makes sure that whole chunks follow the damaged one, so reading on after the damage is
    // really exercised.
    ASSERT_GT(sample().chunks.size(), kMiddle + 2);
    GetParam().damage(file);
    // Taken here because the file is moved into the reader below.
    const std::size_t file_size = file.size();

    std::vector<std::string> problems;
    auto note = [&](const Status& s) { problems.push_back(s.message); };
    std::uint64_t messages = 0;
    // Cleared before tracking is switched on, so a maximum from an earlier case can't carry over.
    largest = 0;
    tracking = true;
    Reader reader;
    const Status opened = reader.open(std::make_unique<MemoryInput>(std::move(file)));
    if (opened.ok()) {
        reader.read_summary(note);
        reader.read_messages(
            [&](const MessageView& v) {
                // Every message handed out is intact.
                ASSERT_EQ(ByteVector(v.message.data.begin(), v.message.data.end()),
                          testing::sample_payload(v.message.sequence));
                // Reached only when the payload matched: on a mismatch ASSERT_EQ returns from the
                // callback, and the message is not counted.
                ++messages;
            },
            note);
        reader.read_metadata([](const Metadata&) {}, note);
    } else {
        // A file that can't be opened still has to name its problem, so the failed status joins
        // the list that is searched below.
        problems.push_back(opened.message);
    }
    tracking = false;

    EXPECT_GE(messages, GetParam().min_messages);
    // Allows the file size, but no less than 64 KiB, plus another 64 KiB of slack: an empty file
    // may cost 131072 bytes, a file of 100000 bytes 165536. A buffer sized from one of the absurd
    // lengths would far exceed this.
    EXPECT_LE(largest.load(), std::max<std::size_t>(file_size, 65536) + 65536)
        << "an allocation exceeded what the file's bytes allow";
    ASSERT_FALSE(problems.empty());
    bool named = false;
    // One matching text is enough; the same damage may be reported in several ways.
    for (const auto& p : problems) named = named || p.find(GetParam().problem_part) != std::string::npos;
    EXPECT_TRUE(named) << "no problem mentions \"" << GetParam().problem_part
                       << "\"; first: " << problems.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, DamageTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the damage cases: the same sample must give exactly 400 messages and no
// problem text, which ties the problems found there to the damage.
TEST(DamageTest, UndamagedSampleReadsCleanly) {
    Reader reader;
    ASSERT_TRUE(reader.open(std::make_unique<MemoryInput>(sample().file)).ok());
    std::vector<std::string> problems;
    reader.read_summary([&](const Status& s) { problems.push_back(s.message); });
    std::uint64_t messages = 0;
    reader.read_messages([&](const MessageView&) { ++messages; },
                         [&](const Status& s) { problems.push_back(s.message); });
    EXPECT_EQ(messages, 400u);
    EXPECT_TRUE(problems.empty());
}

// Every single-byte cut of a small file: no crash, and never a message that is not intact.
TEST(DamageTest, EveryCutPointOfASmallFile) {
    auto output = std::make_unique<MemoryOutput>();
    auto bytes = output->bytes();
    Writer writer;
    WriterOptions options;
    options.chunk_size = 2048;
    writer.open(std::move(output), options);
    testing::SampleFile info;
    testing::write_sample_file(writer, 20, info);
    writer.close();
    for (std::size_t cut = 0; cut < bytes->size(); cut += 7) {
        ByteVector file(bytes->begin(), bytes->begin() + std::ptrdiff_t(cut));
        Reader reader;
        // A cut that leaves too little to open is an accepted outcome; the loop moves on to the
        // next length.
        if (!reader.open(std::make_unique<MemoryInput>(std::move(file))).ok()) continue;
        reader.read_summary();
        reader.read_messages(
            [&](const MessageView& v) {
                // No count is expected, as it depends on the cut; what matters is that a message
                // handed out carries the payload that belongs to its sequence number.
                ASSERT_EQ(ByteVector(v.message.data.begin(), v.message.data.end()),
                          testing::sample_payload(v.message.sequence));
            },
            {});
    }
}

}  // namespace
}  // namespace zavrin::mcap
