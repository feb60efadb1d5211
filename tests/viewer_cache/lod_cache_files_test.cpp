/*
 * Pins down the values that decide where a cache lives and how its points are packed. The path
 * tests go from the hash of a path to the folder name built on it, and the numeric tests cover
 * scaling, clamping and the byte layout of one record. Folder names and records outlive the
 * process, so a changed expectation here means existing caches are no longer found or read
 * correctly.
 */
#include "viewer_cache/lod_cache_files.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zavrin::desktop {
namespace {

TEST(CachePathHash, KnownValues) {
    EXPECT_EQ(hex_u64(cache_path_hash("")), "14650fb0739d0383");
    EXPECT_EQ(hex_u64(cache_path_hash("abc")), "e16801510db89efd");
    EXPECT_EQ(hex_u64(cache_path_hash("C:\\scans\\site A.laz")), "dd783aaabc16df4d");
    // Small values are padded with zeros to 16 digits, so the hash part of a folder name has a
    // fixed width.
    EXPECT_EQ(hex_u64(0x1), "0000000000000001");
}

struct FolderCase {
    const char* path;
    const char* stem;
};

class CacheFolderName : public ::testing::TestWithParam<FolderCase> {};

TEST_P(CacheFolderName, SanitisedStemThenHash) {
    const FolderCase c = GetParam();
    const std::filesystem::path folder = viewer_cache_dir_for("/root", c.path);
    EXPECT_EQ(folder.parent_path(), std::filesystem::path("/root"));
    const std::string name = folder.filename().string();
    // The cases are rooted paths without dot segments, so hashing the text as given matches
    // hashing the resolved path.
    EXPECT_EQ(name, std::string(c.stem) + "-" + hex_u64(cache_path_hash(c.path)));
}

// Only the last extension is dropped, so the inner dots of my.scan.v2 turn into underscores. The
// long stem is cut to 32 characters, 26 letters and 6 digits. The accented letter is two bytes in
// UTF-8 and becomes two underscores.
INSTANTIATE_TEST_SUITE_P(Names, CacheFolderName,
                         ::testing::Values(FolderCase{"/scans/site A.laz", "site_A"},
                                           FolderCase{"/scans/my.scan.v2.laz", "my_scan_v2"},
                                           FolderCase{"/scans/noextension", "noextension"},
                                           FolderCase{"/scans/.hidden", "_hidden"},
                                           FolderCase{"/scans/abcdefghijklmnopqrstuvwxyz0123456789.las",
                                                      "abcdefghijklmnopqrstuvwxyz012345"},
                                           FolderCase{"/scans/caf\xC3\xA9.ply", "caf__"}));

TEST(CacheFolderName, SameNameInTwoFoldersGivesTwoFolders) {
    EXPECT_NE(viewer_cache_dir_for("/r", "/a/scan.laz"), viewer_cache_dir_for("/r", "/b/scan.laz"));
}

TEST(CacheFolderName, RelativePathIsMadeAbsoluteAndDotsResolved) {
    const auto cwd = std::filesystem::current_path();
    EXPECT_EQ(viewer_cache_dir_for("/r", "x/../scan.laz"), viewer_cache_dir_for("/r", cwd / "scan.laz"));
}

struct QuantiseCase {
    double value, origin, extent;
    std::uint16_t expected;
};

class Quantise : public ::testing::TestWithParam<QuantiseCase> {};

TEST_P(Quantise, RoundsHalfUpAndClamps) {
    const QuantiseCase c = GetParam();
    EXPECT_EQ(quantize_u16(c.value, c.origin, c.extent), c.expected);
}

// Half of the range gives 0.5 * 65535 = 32767.5, which rounds up to 32768. A zero extent and a NaN
// must both give 0, since neither a division by zero nor a NaN has a usable integer value.
INSTANTIATE_TEST_SUITE_P(
    Edges, Quantise,
    ::testing::Values(QuantiseCase{10.0, 0.0, 10.0, 65535}, QuantiseCase{0.0, 0.0, 10.0, 0},
                      QuantiseCase{-1e-12, 0.0, 10.0, 0}, QuantiseCase{11.0, 0.0, 10.0, 65535},
                      QuantiseCase{5.0, 0.0, 10.0, 32768}, QuantiseCase{5.0, 0.0, 0.0, 0},
                      QuantiseCase{std::nan(""), 0.0, 1.0, 0}));

TEST(ColourByte, ClampsAndRounds) {
    // 0.5 * 255 = 127.5 rounds up to 128.
    EXPECT_EQ(colour_byte(0.5f), 128);
    EXPECT_EQ(colour_byte(1.2f), 255);
    EXPECT_EQ(colour_byte(-0.3f), 0);
    EXPECT_EQ(colour_byte(std::nanf("")), 0);
}

TEST(LodRecord, RoundTripsFourteenBytes) {
    LodPointRecord r{1, 2, 65535, 7, 10, 20, 30, 6, 0x32, 0};
    std::uint8_t bytes[14];
    encode_lod_record(r, bytes);
    // z follows two 16-bit fields, so it fills bytes 4 and 5. With 65535 both are 0xFF in either
    // byte order.
    EXPECT_EQ(bytes[4], 0xFF);
    EXPECT_EQ(bytes[5], 0xFF);
    EXPECT_EQ(bytes[13], 0);
    const LodPointRecord back = decode_lod_record(bytes);
    EXPECT_EQ(back.z, 65535);
    EXPECT_EQ(back.return_byte, 0x32);
    EXPECT_EQ(back.blue, 30);
}

}  // namespace
}  // namespace zavrin::desktop
