// LAZ files cut short or with damaged offsets: the reader refuses them with its own sentence
// before LASzip follows an offset past the end of the file.

#include "pointfiles/laszip_object.hpp"
#include "pointfiles/point_file_opening.hpp"

#include "cloud_test_files.hpp"

#include <gtest/gtest.h>
#include <laszip/laszip_api.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

namespace zavrin::desktop {
namespace {

const std::filesystem::path testdata = ZAVRIN_TESTDATA_DIR;

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T load(const std::string& bytes, std::size_t at) {
    T value{};
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::vector<std::filesystem::path> laz_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testdata / "las-laz")) {
        if (entry.path().extension() == ".laz") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Lengths to cut a file to: a spread of fractions and both sides of every boundary its header
// declares (header, records, point data, chunk table, extended records).
std::set<std::size_t> cut_lengths(const std::string& bytes) {
    std::set<std::size_t> cuts;
    for (double fraction : {0.0, 0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.99})
        cuts.insert(static_cast<std::size_t>(fraction * static_cast<double>(bytes.size())));
    const std::uint64_t header_size = load<std::uint16_t>(bytes, 94);
    const std::uint64_t point_data = load<std::uint32_t>(bytes, 96);
    std::vector<std::uint64_t> bounds{4,
                                      96,
                                      100,
                                      227,
                                      235,
                                      247,
                                      375,
                                      header_size,
                                      header_size + 54,
                                      point_data,
                                      point_data + 4,
                                      point_data + 8,
                                      bytes.size() - 2706};
    std::int64_t table = load<std::int64_t>(bytes, point_data);
    if (table == -1) table = load<std::int64_t>(bytes, bytes.size() - 8);
    if (table > 0) {
        bounds.push_back(static_cast<std::uint64_t>(table));
        bounds.push_back(static_cast<std::uint64_t>(table) + 4);
        bounds.push_back(static_cast<std::uint64_t>(table) + 8);
        bounds.push_back(static_cast<std::uint64_t>(table) + 16);
    }
    if (bytes[24] == 1 && bytes[25] == 4) {
        const std::uint64_t evlr = load<std::uint64_t>(bytes, 235);
        bounds.insert(bounds.end(), {evlr, evlr + 30, evlr + 60, evlr + 61});
    }
    for (std::uint64_t bound : bounds) {
        for (std::uint64_t at : {bound - 1, bound, bound + 1}) {
            if (at < bytes.size()) cuts.insert(static_cast<std::size_t>(at));
        }
    }
    for (std::size_t tail : {1, 2, 4, 7, 8, 9, 12, 16}) cuts.insert(bytes.size() - tail);
    return cuts;
}

// A refusal or a failed read names the fault in the reader's words, never in LASzip's.
void expect_reader_sentence(const std::string& error, const std::string& what) {
    EXPECT_FALSE(error.empty()) << what;
    EXPECT_EQ(error.rfind("LAZ ", 0), 0u) << what << ": " << error;
    EXPECT_EQ(error.find("reading"), std::string::npos) << what << ": " << error;
    EXPECT_EQ(error.find("header."), std::string::npos) << what << ": " << error;
}

// Decoding past the first chunks takes the same path again; the cap keeps the big files quick.
constexpr std::uint64_t points_to_read = 150'000;

void expect_refused_or_read(const std::filesystem::path& path, const std::string& what) {
    auto opened = open_point_stream(path, {});
    if (opened.stream == nullptr) {
        expect_reader_sentence(opened.error, what);
        return;
    }
    const std::uint64_t wanted = std::min(opened.stream->point_count(), points_to_read);
    std::uint64_t read = 0;
    PointChunk chunk;
    while (read < wanted) {
        if (!opened.stream->read_chunk(chunk, 65'536)) {
            expect_reader_sentence(opened.stream->error(), what);
            return;
        }
        if (chunk.positions.empty()) break;
        read += chunk.positions.size();
    }
    // Only the compressed chunk table was lost: LASzip decodes the points in order.
    EXPECT_GE(read, wanted) << what;
}

TEST(LazTruncation, EveryCutOfEveryLazFileIsRefusedWithTheReadersSentence) {
    const test::TempFolder folder;
    const auto files = laz_files();
    ASSERT_GE(files.size(), 8u);
    for (const auto& source : files) {
        const std::string bytes = file_bytes(source);
        for (std::size_t length : cut_lengths(bytes)) {
            const std::string what = source.filename().string() + " cut to " + std::to_string(length);
            const auto cut = folder.write("cut.laz", bytes.substr(0, length));
            expect_refused_or_read(cut, what);
        }
    }
}

// LASzip itself, through the object that owns it: a file cut short is refused before LASzip reads
// it, or read until its points run out, and the object is destroyed without freeing anything
// LASzip never set (LAS 1.4 autzen cut to 420 bytes stops LASzip inside its records; the LAZ cut
// to 300 bytes inside its compression record).
TEST(LazTruncation, LaszipObjectRefusesOrReadsEveryCutAndIsDestroyedSafely) {
    const test::TempFolder folder;
    auto files = laz_files();
    files.push_back(testdata / "las-laz/pdal/autzen-bmx-2010.las");
    files.push_back(testdata / "las-laz/lazrs/point-time-color.las");
    for (const auto& source : files) {
        const std::string bytes = file_bytes(source);
        std::set<std::size_t> cuts = cut_lengths(bytes);
        cuts.insert({300, 420});
        for (std::size_t length : cuts) {
            if (length > bytes.size()) continue;
            const std::string what = source.filename().string() + " cut to " + std::to_string(length);
            const auto cut = folder.write("cut" + source.extension().string(), bytes.substr(0, length));
            LaszipObject laszip;
            const std::string problem = laszip.open_reader(cut);
            if (!problem.empty()) {
                expect_reader_sentence(problem, what);
                continue;
            }
            laszip_header_struct* header = nullptr;
            ASSERT_EQ(laszip_get_header_pointer(laszip.get(), &header), 0) << what;
            const std::uint64_t count = std::max<std::uint64_t>(header->number_of_point_records,
                                                                header->extended_number_of_point_records);
            for (std::uint64_t i = 0;
                 i < std::min(count, points_to_read) && laszip_read_point(laszip.get()) == 0; ++i) {
            }
        }
    }
}

struct Damage {
    const char* name;
    const char* file;
    // Rewrites bytes of the file; at is where the point data starts.
    void (*apply)(std::string& bytes, std::uint64_t point_data);
    const char* sentence_part;
};

void put_u32(std::string& bytes, std::uint64_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

void put_i64(std::string& bytes, std::uint64_t at, std::int64_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::uint64_t chunk_table_of(const std::string& bytes, std::uint64_t point_data) {
    const std::int64_t table = load<std::int64_t>(bytes, point_data);
    return static_cast<std::uint64_t>(table == -1 ? load<std::int64_t>(bytes, bytes.size() - 8) : table);
}

// Where the data of the "laszip encoded" record starts.
std::uint64_t laszip_record_of(const std::string& bytes) {
    std::uint64_t at = load<std::uint16_t>(bytes, 94);
    for (std::uint32_t i = 0; i < load<std::uint32_t>(bytes, 100); ++i) {
        if (load<std::uint16_t>(bytes, at + 18) == 22204) return at + 54;
        at += 54 + load<std::uint16_t>(bytes, at + 20);
    }
    return 0;
}

void put_u16(std::string& bytes, std::uint64_t at, std::uint16_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

const Damage damages[] = {
    {"table offset past the end", "las-laz/laspy/simple.copc.laz",
     [](std::string& b, std::uint64_t p) { put_i64(b, p, static_cast<std::int64_t>(b.size()) + 4096); },
     "chunk table lies past the end"},
    {"table offset into the header", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t p) { put_i64(b, p, 12); }, "chunk table offset points before"},
    {"four billion chunks", "las-laz/laspy/autzen_trim.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, chunk_table_of(b, p) + 4, 0xFFFFFFFFu); },
     "more than the point data can hold"},
    {"table of another version", "las-laz/laspy/simple.copc.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, chunk_table_of(b, p), 2816); }, "unknown version"},
    {"point data past the end", "las-laz/laspy/simple.laz",
     [](std::string& b, std::uint64_t) { put_u32(b, 96, static_cast<std::uint32_t>(b.size()) + 1); },
     "point data begins past the end"},
    {"extended record past the end", "las-laz/laspy/1_4_w_evlr.laz",
     [](std::string& b, std::uint64_t) { put_i64(b, load<std::uint64_t>(b, 235) + 20, 1 << 20); },
     "extended variable-length record 1 runs past the end"},
    {"record longer than the file", "las-laz/laspy/simple.laz",
     [](std::string& b, std::uint64_t) { put_u32(b, load<std::uint16_t>(b, 94) + 20, 0xFFFF); },
     "variable-length record 1 runs past"},
    // LASzip believed the count, read past the record and then freed memory it never allocated.
    {"more compressed items than the record holds", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 32, 2983); },
     "compression record lists 2983 items"},
    {"unknown compressor", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b), 37952); }, "unknown compressor"},
    // LASzip refused the version only after setting up its reader, which it then leaked.
    {"an item of a version no decoder has", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 38, 9); },
     "gives item 1 a kind, size or version that cannot be decoded"},
    {"an item of another size than its kind's", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 36, 7); },
     "gives item 1 a kind, size or version that cannot be decoded"},
    {"an item of an obsolete kind", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 34, 3); },
     "gives item 1 a kind, size or version that cannot be decoded"},
    // LASzip refused these only after setting up its reader as well.
    {"a layered item of version 1", "las-laz/laspy/1_4_w_evlr.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 38, 1); },
     "gives item 1 a kind, size or version that cannot be decoded"},
    {"a compressed item of version 0", "las-laz/lazrs/point-color.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 44, 0); },
     "gives item 2 a kind, size or version that cannot be decoded"},
    {"an unknown coder", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 2, 2304); }, "unknown coder"},
    {"items short of the header's point size", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, 105, 141); },
     "gives points of 20 bytes, but the header gives 141"},
    {"a point format no reader has, of records without bytes", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) {
         b[104] = 11;
         put_u16(b, 105, 0);
     },
     "unsupported LAS point data record format 11"},
    {"records shorter than their format's fields", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { b[104] = static_cast<char>(0x80 | 6); },
     "gives point format 6 records of 20 bytes, fewer than its fields take"},
    // LASzip decoded extra bytes where the format has its point and crashed in doing so.
    {"items of another point format", "las-laz/lazrs/point-color.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b) + 34, 0); },
     "lists items that do not make up a point of format 2"},
    // LASzip decoded the layered item with layers it never read and dereferenced null.
    {"a layered item in a point-wise body", "las-laz/laspy/1_4_w_evlr.laz",
     [](std::string& b, std::uint64_t) { put_u16(b, laszip_record_of(b), 2); },
     "gives item 1 a kind its compressor does not lay out"},
    // LASzip refused these only after making its reader of the file, which it then leaked.
    {"points marked compressed without a compression record", "las-laz/lazrs/point10.las",
     [](std::string& b, std::uint64_t) { b[104] = static_cast<char>(b[104] | 0x80); },
     "marks its points compressed but holds no compression record"},
    // LASzip made room for every declared record first: a quarter of a terabyte here.
    {"four billion variable-length records", "las-laz/lazrs/point10.laz",
     [](std::string& b, std::uint64_t) { put_u32(b, 100, 0xFFFFFF01u); },
     "declares 4294967041 variable-length records, more than fit before the point data"},
};

TEST(LazTruncation, DamagedOffsetsAreRefusedBeforeDecoding) {
    const test::TempFolder folder;
    for (const Damage& damage : damages) {
        std::string bytes = file_bytes(testdata / damage.file);
        damage.apply(bytes, load<std::uint32_t>(bytes, 96));
        const auto opened = open_point_stream(folder.write("damaged.laz", bytes), {});
        EXPECT_EQ(opened.stream, nullptr) << damage.name;
        EXPECT_NE(opened.error.find(damage.sentence_part), std::string::npos)
            << damage.name << ": " << opened.error;
    }
}

// LASzip seeks with its chunk table as it finds it: a table counting no points sent its chunk
// search round forever. A hung open cannot be stopped, so a late one ends the run with the case
// named rather than leaving it to the test timeout.
PointStreamOpenResult open_within_a_minute(const std::filesystem::path& path, const std::string& what) {
    std::packaged_task<PointStreamOpenResult()> open([path] { return open_point_stream(path, {}); });
    auto opened = open.get_future();
    std::thread(std::move(open)).detach();
    if (opened.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": the open did not return within a minute";
        std::_Exit(EXIT_FAILURE);
    }
    return opened.get();
}

std::uint64_t first_chunk_of(std::uint64_t point_data) {
    return point_data + 8;
}

const Damage chunk_damages[] = {
    {"a variable chunk table that counts no points", "las-laz/laspy/simple.copc.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, chunk_table_of(b, p) + 4, 0); },
     "chunk table holds 0 points, fewer than the 1065 its header declares"},
    {"a fixed chunk table one chunk short", "las-laz/laspy/autzen_trim.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, chunk_table_of(b, p) + 4, 2); },
     "chunk table holds 100000 points, fewer than the 110000 its header declares"},
    {"a chunk size damaged inside the coded table", "las-laz/laspy/simple.copc.laz",
     [](std::string& b, std::uint64_t p) { b[chunk_table_of(b, p) + 8] ^= '\xFF'; },
     "chunk table gives chunk 1 a size that does not fit the point data"},
    // A code past the coder's interval, where LASzip's symbol search reads beyond its table.
    {"a chunk table coded outside the interval", "las-laz/laspy/autzen_trim.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, chunk_table_of(b, p) + 8, 0xFFFFFFFFu); },
     "LAZ chunk table does not decode"},
    // LASzip allocated the gigabyte the layer claimed before finding the chunk too short.
    {"a layer larger than its chunk", "las-laz/laspy/1_4_w_evlr.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, first_chunk_of(p) + 30 + 4, 1u << 30); },
     "chunk 1 declares layers larger than the chunk"},
    // LASzip failed to start the two-byte layer's decoder half way into the chunk's head, then read
    // the next head from where it stopped and allocated what the bytes there claimed.
    {"a layer too short to decode", "las-laz/laspy/1_4_w_evlr.laz",
     [](std::string& b, std::uint64_t p) { put_u32(b, first_chunk_of(p) + 30 + 4 + 2 * 4, 2); },
     "chunk 1 declares a layer too short to decode"},
};

TEST(LazTruncation, DamagedChunkTablesAreRefusedBeforeLaszipSeeks) {
    const test::TempFolder folder;
    for (const Damage& damage : chunk_damages) {
        std::string bytes = file_bytes(testdata / damage.file);
        damage.apply(bytes, load<std::uint32_t>(bytes, 96));
        const auto opened = open_within_a_minute(folder.write("damaged.laz", bytes), damage.name);
        EXPECT_EQ(opened.stream, nullptr) << damage.name;
        EXPECT_NE(opened.error.find(damage.sentence_part), std::string::npos)
            << damage.name << ": " << opened.error;
    }
}

}  // namespace
}  // namespace zavrin::desktop
