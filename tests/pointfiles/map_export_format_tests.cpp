/*
 * Checks which export format a path's extension selects, what a generated GUID looks like, and
 * that write_map_cloud leaves either a complete file or nothing new. The write_map_cloud tests
 * each start with a scratch folder of their own and finish by looking at its entries, so a
 * forgotten temporary file fails them just as a wrong return value does.
 */
#include "pointfiles/guid_text.hpp"
#include "pointfiles/map_export_format.hpp"
#include "pointfiles/map_writers.hpp"
#include "writer_test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zavrin::desktop {
namespace {

// An empty format means that the path must select no format at all.
struct FormatCase {
    const char* path;
    std::optional<MapExportFormat> format;
};

class MapExportFormatFromPath : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MapExportFormatFromPath, ChoosesByLowerCasedExtension) {
    EXPECT_EQ(map_export_format_from_path(GetParam().path), GetParam().format) << GetParam().path;
}

// Only the extension of the last path component counts: map.laz.tmp ends in .tmp, .laz alone is a
// name without an extension, and the dot in dir.las/map belongs to the folder.
INSTANTIATE_TEST_SUITE_P(Extensions, MapExportFormatFromPath,
                         ::testing::Values(FormatCase{"out/map.ply", MapExportFormat::Ply},
                                           FormatCase{"map.PCD", MapExportFormat::Pcd},
                                           FormatCase{"map.las", MapExportFormat::Las},
                                           FormatCase{"map.LAZ", MapExportFormat::Laz},
                                           FormatCase{"a.b/map.E57", MapExportFormat::E57},
                                           FormatCase{"map.laz.tmp", std::nullopt},
                                           FormatCase{".laz", std::nullopt},
                                           FormatCase{"dir.las/map", std::nullopt},
                                           FormatCase{".", std::nullopt}, FormatCase{"..", std::nullopt},
                                           FormatCase{"map.xyz", std::nullopt},
                                           FormatCase{"map", std::nullopt}));

TEST(MakeGuidText, IsLowerCaseVersionFourInBracesAndDiffersEachTime) {
    // The 4 that opens the third group is the UUID version. The fourth group opens with 8, 9, a or
    // b because the top two bits of that digit are the fixed variant bits 10.
    const std::regex shape("\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string guid = make_guid_text();
        EXPECT_TRUE(std::regex_match(guid, shape)) << guid;
        // The set drops repeats, so a single duplicate would leave fewer than 50 entries.
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(WriteMapCloud, RefusesEmptyInputAndUnknownExtensionsWithoutCreatingAFile) {
    test::ScratchFolder folder;
    const test::SampleMap map = test::make_sample_map(10);
    for (const char* name : {"map.ply", "map.pcd", "map.las", "map.laz", "map.e57"}) {
        EXPECT_FALSE(write_map_cloud(folder / name, {}, {}, {}, {}, {}, {}, {}, false)) << name;
    }
    // Points are given this time, so the extension alone is the reason for the refusal.
    EXPECT_FALSE(write_map_cloud(folder / "map.laz.tmp", map.points, {}, {}, {}, {}, {}, {}, false));
    EXPECT_TRUE(folder.entries().empty());
}

TEST(WriteMapCloud, RefusesAttributeListsOfTheWrongLengthWithoutCreatingAFile) {
    test::ScratchFolder folder;
    const test::SampleMap map = test::make_sample_map(10);
    // Nine and eleven values against ten points: a list must match the point count exactly, in
    // both directions. An empty list is a different case and means that the attribute is absent.
    const std::vector<std::uint8_t> short_intensities(9, 1);
    const std::vector<Vec3f> long_colours(11, Vec3f{1, 2, 3});
    for (const char* name : {"map.ply", "map.pcd", "map.las", "map.laz", "map.e57"}) {
        EXPECT_FALSE(write_map_cloud(folder / name, map.points, short_intensities, {}, {}, {}, {}, {}, false))
            << name;
        EXPECT_FALSE(write_map_cloud(folder / name, map.points, {}, long_colours, {}, {}, {}, {}, false))
            << name;
    }
    EXPECT_TRUE(folder.entries().empty());
}

TEST(WriteMapCloud, WritesEveryFormatAndLeavesNoTemporaryFile) {
    test::ScratchFolder folder;
    const test::SampleMap map = test::make_sample_map(100);
    for (const char* name : {"map.ply", "map.pcd", "map.las", "map.LAZ", "map.e57"}) {
        EXPECT_TRUE(write_map_cloud(folder / name, map.points, map.intensities, map.colours, map.flags,
                                    map.classes, {}, map.gps_times, true))
            << name;
    }
    EXPECT_EQ(folder.entries().size(), 5u);
    // Byte 104 of a LAS header holds the point record format, and the mask keeps only its top bit.
    EXPECT_EQ(test::read_bytes(folder / "map.LAZ")[104] & 0x80, 0x80)
        << "LAZ marks its point format as compressed";
}

TEST(WriteMapCloud, ReplacesAnOlderFileOnlyWhenTheNewOneIsComplete) {
    test::ScratchFolder folder;
    const test::SampleMap map = test::make_sample_map(20);
    ASSERT_TRUE(write_map_cloud(folder / "map.ply", map.points, {}, {}, {}, {}, {}, {}, false));
    const auto before = test::read_bytes(folder / "map.ply");
    std::vector<Vec3d> bad = map.points;
    // One NaN coordinate makes the whole write fail, and the older file must then still hold the
    // same bytes.
    bad[5][1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(write_map_cloud(folder / "map.ply", bad, {}, {}, {}, {}, {}, {}, false));
    EXPECT_EQ(test::read_bytes(folder / "map.ply"), before);
    // Intensity adds one byte to each of the 20 points and one header line of 25 characters, so
    // the file must grow by 45 bytes. The point count is unchanged, which keeps the rest of the
    // header at the same length.
    ASSERT_TRUE(write_map_cloud(folder / "map.ply", map.points, map.intensities, {}, {}, {}, {}, {}, false));
    EXPECT_EQ(test::read_bytes(folder / "map.ply").size(),
              before.size() + 20 + std::string("property uchar intensity\n").size());
    EXPECT_EQ(folder.entries().size(), 1u);
}

TEST(WriteMapCloud, FailsWithoutLeavingAnythingWhenTheFolderIsMissing) {
    test::ScratchFolder folder;
    const test::SampleMap map = test::make_sample_map(20);
    for (const char* name : {"map.ply", "map.pcd", "map.las", "map.laz", "map.e57"}) {
        // Creating the missing folder would count as a failure too, because it would show up among
        // the entries.
        EXPECT_FALSE(write_map_cloud(folder / "missing" / name, map.points, {}, {}, {}, {}, {}, {}, false))
            << name;
    }
    EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace zavrin::desktop
