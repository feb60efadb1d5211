// The digest a reader keeps of a file's records is one and the same whichever way the file is
// read: whole, in small chunks, in ranges side by side, block by block, and, for LAS and LAZ,
// through LASzip, as the editor's export reads its second pass. A digest that
// told two readings of an unchanged file apart would refuse every export of it.
#include "cloud_test_files.hpp"
#include "pointfiles/laszip_object.hpp"
#include "pointfiles/laszip_record.hpp"
#include "pointfiles/point_blocks.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <laszip/laszip_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path testdata = ZAVRIN_TESTDATA_DIR;

std::uint64_t digest_read_whole(PointStreamSource& source, std::uint64_t chunk_points) {
    EXPECT_TRUE(source.rewind()) << source.error();
    std::uint64_t digest = 0;
    PointChunk chunk;
    while (source.read_chunk(chunk, chunk_points) && !chunk.positions.empty()) digest += chunk.record_digest;
    EXPECT_EQ(source.error(), "");
    return digest;
}

std::optional<std::uint64_t> digest_read_in_ranges(PointStreamSource& source) {
    auto ranges = source.split(3);
    if (ranges.empty()) return std::nullopt;
    std::uint64_t digest = 0;
    for (auto& range : ranges) {
        PointChunk chunk;
        while (range->read_chunk(chunk, 1'000) && !chunk.positions.empty()) digest += chunk.record_digest;
        EXPECT_EQ(range->error(), "");
    }
    return digest;
}

std::optional<std::uint64_t> digest_read_in_blocks(PointStreamSource& source) {
    PointBlockSource* blocks = point_blocks_of(source);
    if (blocks == nullptr) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    // Last block first: the digest does not care in which order records arrive.
    for (std::uint64_t b = blocks->block_count(); b-- > 0;) numbers.push_back(b);
    std::atomic<std::uint64_t> digest{0};
    const bool read = blocks->decode_blocks(
        numbers,
        [&](std::uint64_t, std::uint64_t, const PointChunk& points) {
            digest += points.record_digest;
            return true;
        },
        UINT64_MAX);
    EXPECT_TRUE(read) << source.error();
    return digest.load();
}

// As the export's second pass reads the file: through LASzip, its records digested one by one,
// or by their compressed chunks when the source's reader digests them so.
std::optional<std::uint64_t> digest_through_laszip(const PointStreamSource& source) {
    LaszipObject reader;
    if (source.digests_records_by_chunks()) reader.digest_chunks();
    laszip_header_struct* header = nullptr;
    laszip_point_struct* point = nullptr;
    if (!reader.open_las_reader(source.path()).empty() ||
        laszip_get_header_pointer(reader.get(), &header) != 0 ||
        laszip_get_point_pointer(reader.get(), &point) != 0)
        return std::nullopt;
    const std::uint64_t count = header->extended_number_of_point_records != 0
                                    ? header->extended_number_of_point_records
                                    : header->number_of_point_records;
    std::vector<unsigned char> record;
    std::uint64_t digest = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (laszip_read_point(reader.get()) != 0) return std::nullopt;
        digest += laszip_record_term(point, header->point_data_format, i, record);
    }
    return reader.chunks_digest(count).value_or(digest);
}

// Every byte of every record drawn at random, but for coordinates a reader takes, in every point
// format with three extra bytes after its own fields.
std::string random_records(unsigned format) {
    test::LasLayout file;
    file.minor = 4;
    file.format = static_cast<std::uint8_t>(format);
    file.record_length = static_cast<std::uint16_t>(test::las_minimum_length(format) + 3);
    for (int i = 0; i < 3'000; ++i) file.points.push_back(test::LasPoint{});
    std::string bytes = test::las_bytes(file);
    const std::size_t data = bytes.size() - file.points.size() * file.record_length;
    std::uint64_t state = 0x9E37'79B9'7F4A'7C15ULL * (format + 1);
    for (std::size_t at = data; at < bytes.size(); ++at) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[at] = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct DigestCase {
    const char* name;
    const char* file = nullptr;  // of tests/data
    int random_format = -1;      // a LAS file of random records in this format instead
    bool by_chunks = false;      // a layered LAZ, digested by its compressed chunks
};

void PrintTo(const DigestCase& c, std::ostream* out) {
    *out << c.name;
}

const DigestCase digest_cases[] = {
    {"LasFormat0", nullptr, 0},
    {"LasFormat1", nullptr, 1},
    {"LasFormat2", nullptr, 2},
    {"LasFormat3", nullptr, 3},
    {"LasFormat4", nullptr, 4},
    {"LasFormat5", nullptr, 5},
    {"LasFormat6", nullptr, 6},
    {"LasFormat7", nullptr, 7},
    {"LasFormat8", nullptr, 8},
    {"LasFormat9", nullptr, 9},
    {"LasFormat10", nullptr, 10},
    {"AutzenLas", "las-laz/pdal/autzen_trim.las"},
    {"ExtraBytesLas", "las-laz/laspy/extrabytes.las"},
    {"Point10Laz", "las-laz/lazrs/point10.laz"},
    {"PointTimeColourLaz", "las-laz/lazrs/point-time-color.laz"},
    {"ExtraBytesLaz", "las-laz/lazrs/extra-bytes.laz"},
    {"AutzenLaz", "las-laz/laspy/autzen_trim.laz"},
    {"Las14WithExtendedRecordsLaz", "las-laz/laspy/1_4_w_evlr.laz", -1, true},
    {"SeveralExtraBytesLaz", "las-laz/pdal/las_with_several_extra_byte_bloc.laz", -1, true},
    {"CopcLaz", "las-laz/laspy/simple.copc.laz", -1, true},
    {"BinaryPly", "ply/pdal/simple_binary.ply"},
    {"TextPly", "ply/pdal/simple_text.ply"},
    {"ColouredPcd", "pcd/pcl/colored_cloud.pcd"},
    {"TextPcd", "pcd/pcl/bunny.pcd"},
};

class RecordDigest : public ::testing::TestWithParam<DigestCase> {
protected:
    test::TempFolder folder;
};

TEST_P(RecordDigest, IsTheSameWhicheverWayTheFileIsRead) {
    const DigestCase& c = GetParam();
    fs::path path;
    if (c.file != nullptr) {
        path = testdata / c.file;
        ASSERT_TRUE(fs::exists(path)) << "test data missing: " << path;
    } else {
        path = folder.write("random.las", random_records(static_cast<unsigned>(c.random_format)));
    }
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    PointStreamSource& source = *opened.stream;
    EXPECT_EQ(source.digests_records_by_chunks(), c.by_chunks);
    const std::uint64_t whole = digest_read_whole(source, 65'536);
    EXPECT_NE(whole, 0u);
    EXPECT_EQ(digest_read_whole(source, 777), whole);
    if (const auto ranges = digest_read_in_ranges(source)) {
        EXPECT_EQ(*ranges, whole);
    }
    if (const auto blocks = digest_read_in_blocks(source)) {
        EXPECT_EQ(*blocks, whole);
    }
    const std::string extension = path.extension().string();
    if (extension == ".las" || extension == ".laz") {
        const auto laszip = digest_through_laszip(source);
        ASSERT_TRUE(laszip.has_value());
        EXPECT_EQ(*laszip, whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RecordDigest, ::testing::ValuesIn(digest_cases),
                         [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

// The same file with its last record left out by its header's count, every byte of every record
// kept: fewer records read are another digest, a layered chunk's included, whose one hash stands
// for the bytes of all its records, and the digest of those read is still one whichever way the
// file is read.
TEST(RecordDigest, TellsHowManyRecordsWereRead) {
    const DigestCase cases[] = {{"LayeredLaz", "las-laz/laspy/1_4_w_evlr.laz", -1, true},
                                {"CopcLaz", "las-laz/laspy/simple.copc.laz", -1, true},
                                {"PointwiseLaz", "las-laz/lazrs/point-time-color.laz"},
                                {"Las14", "las-laz/laspy/test1_4.las"}};
    const test::TempFolder folder;
    for (const DigestCase& c : cases) {
        std::ifstream in(testdata / c.file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(bytes.size(), 375u) << c.name;
        const fs::path whole =
            folder.write(std::string(c.name) + "-whole" + fs::path(c.file).extension().string(), bytes);
        std::uint32_t legacy = 0;
        std::uint64_t wide = 0;
        std::memcpy(&legacy, bytes.data() + 107, 4);
        std::memcpy(&wide, bytes.data() + 247, 8);
        if (legacy != 0) test::put(bytes, 107, legacy - 1);
        if (bytes[25] == 4 && wide != 0) test::put(bytes, 247, wide - 1);
        const fs::path shorter =
            folder.write(std::string(c.name) + "-shorter" + fs::path(c.file).extension().string(), bytes);

        PointStreamOpenResult all = open_point_stream(whole, PointStreamLimits{});
        PointStreamOpenResult fewer = open_point_stream(shorter, PointStreamLimits{});
        ASSERT_NE(all.stream, nullptr) << all.error;
        ASSERT_NE(fewer.stream, nullptr) << fewer.error;
        ASSERT_EQ(fewer.stream->point_count() + 1, all.stream->point_count()) << c.name;
        EXPECT_EQ(fewer.stream->digests_records_by_chunks(), c.by_chunks) << c.name;
        const std::uint64_t digest = digest_read_whole(*fewer.stream, 65'536);
        EXPECT_NE(digest, digest_read_whole(*all.stream, 65'536)) << c.name;
        EXPECT_EQ(digest_read_whole(*fewer.stream, 777), digest) << c.name;
        if (const auto blocks = digest_read_in_blocks(*fewer.stream)) {
            EXPECT_EQ(*blocks, digest) << c.name;
        }
        EXPECT_EQ(digest_through_laszip(*fewer.stream), std::optional(digest)) << c.name;
    }
}

}  // namespace
}  // namespace zavrin::desktop
