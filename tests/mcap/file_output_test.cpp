/*
 * Writes a growing file record by record through FileOutput and, after each write, asks the kernel
 * how much of it has still to reach the disk. The largest backlog seen must stay within two
 * write-behind windows. After the close, the file is read back and compared with the same records
 * generated again. The test skips itself where these counts mean nothing or cannot be had.
 */
#include "mcap/io.hpp"
#include "test_files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace zavrin::mcap {
namespace {

using testing::TempDir;

// The kernel's page-cache counts of one file (cachestat, Linux 6.5 and later), which the C
// library does not wrap yet.
struct CacheRange {
    std::uint64_t offset;
    std::uint64_t length;
};
struct CacheCounts {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recently_evicted;
};
constexpr long kCachestatCall = 451;

// Bytes of the file still waiting in the page cache for the disk, or nothing when the kernel
// cannot tell.
std::optional<std::uint64_t> unwritten_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // To cachestat a length of zero means up to the end of the file, so {0, 0} covers all of it
    // however far it has grown.
    CacheRange whole{0, 0};
    CacheCounts counts{};
    const long result = ::syscall(kCachestatCall, fd, &whole, &counts, 0);
    ::close(fd);
    if (result != 0) return std::nullopt;
    // The kernel counts pages, hence the scaling to bytes. Pages under writeback are added to the
    // dirty ones because they have not reached the disk yet.
    return (counts.dirty + counts.writeback) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Pages on tmpfs have no disk to go to, so their counts say nothing about write-behind. A failed
// statfs gives false and lets the test go on.
bool in_memory_file_system(const std::filesystem::path& folder) {
    struct statfs info {};
    return ::statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

ByteVector record_bytes(std::size_t size, std::uint32_t index) {
    ByteVector bytes(size);
    // The index shifts the pattern, so misplaced records show: byte 1 is 131 >> 3 = 16 in record 0
    // and 138 >> 3 = 17 in record 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + index * 7) >> 3);
    return bytes;
}

struct GrowthCase {
    const char* name;
    std::size_t record_bytes;
    std::uint32_t records;
};

class FileOutputGrowth : public ::testing::TestWithParam<GrowthCase> {};

// A long recording must not leave its whole length in the page cache for the sync at close.
TEST_P(FileOutputGrowth, KeepsAtMostTwoWindowsOfTheFileUnwrittenAndEveryByteInPlace) {
    const GrowthCase& c = GetParam();
    TempDir folder;
    if (in_memory_file_system(folder.path())) GTEST_SKIP() << "the temporary folder is in memory";
    const auto path = folder / "growing.mcap";
    Status status;
    auto output = FileOutput::create(path, CreateMode::Exclusive, true, status);
    ASSERT_TRUE(output) << status.message;
    std::uint64_t most_unwritten = 0;
    for (std::uint32_t i = 0; i < c.records; ++i) {
        const ByteVector bytes = record_bytes(c.record_bytes, i);
        ASSERT_TRUE(output->write(bytes.data(), bytes.size()).ok());
        const auto unwritten = unwritten_bytes(path);
        if (!unwritten) GTEST_SKIP() << "the kernel does not count a file's cached pages";
        // The peak is kept, not the last value, since a backlog may grow and drain again between
        // records.
        most_unwritten = std::max(most_unwritten, *unwritten);
    }
    EXPECT_LE(most_unwritten, 2 * FileOutput::kWriteBehindWindowBytes);
    ASSERT_TRUE(output->close().ok());

    std::ifstream file(path, std::ios::binary);
    const ByteVector written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(written.size(), c.record_bytes * c.records);
    for (std::uint32_t i = 0; i < c.records; ++i) {
        const ByteVector expected = record_bytes(c.record_bytes, i);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), written.begin() + i * c.record_bytes))
            << "record " << i;
    }
}

// Each case writes 36 to 40 MiB in all. The 17 extra bytes keep record ends off round megabyte
// offsets.
INSTANTIATE_TEST_SUITE_P(RecordSizes, FileOutputGrowth,
                         ::testing::Values(GrowthCase{"SmallRecords", 64 * 1024, 600},
                                           GrowthCase{"RecordsAcrossWindowEnds", (3 << 20) + 17, 12},
                                           GrowthCase{"RecordsOfSeveralWindows", 20 << 20, 2}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zavrin::mcap
