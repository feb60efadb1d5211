// Files written by other tools (see the READMEs of the folders in tests/data).

#include "pointfiles/point_file_opening.hpp"

#include "cloud_test_files.hpp"
#include "synthetic_las.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace zavrin::desktop {
namespace {

// The build supplies this folder as a macro; the paths in the tables below are relative to it.
const std::filesystem::path testdata = ZAVRIN_TESTDATA_DIR;

// Rows are filled in member order and may leave off the tail, so a row that expects attributes
// must pass an empty error before them. A row without attributes requires the reader to report
// none.
struct RealFile {
    const char* path;
    std::uint64_t points;  // 0: refused with error
    std::string error = {};
    const char* attributes =
        "";  // letters: i intensity, c colour, k classes, g GPS time, w coordinate system
};

// Appends the letters in the fixed order i, c, k, g, w, so the result can be compared as a plain
// string. The tables must keep that order: colour and GPS time with intensity and classes is
// "ickg", never "ikcg".
std::string attribute_letters(const PointStreamSource& source) {
    std::string letters;
    if (source.has_intensity()) letters += 'i';
    if (source.has_rgb()) letters += 'c';
    if (source.has_classification()) letters += 'k';
    if (source.has_gps_time()) letters += 'g';
    if (!source.crs_wkt().empty()) letters += 'w';
    return letters;
}

// LAS header bounds (max x, min x, max y, ...) at byte 179.
std::optional<std::array<double, 6>> las_header_bounds(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // 227 bytes is the LAS 1.2 header, and the six 8-byte bounds end exactly there: 179 + 48 =
    // 227.
    char bytes[227];
    // A file shorter than this has no complete bounds and gives nullopt.
    if (!in.read(bytes, sizeof bytes)) return std::nullopt;
    std::array<double, 6> bounds;
    // Copied and not cast, because byte 179 is not aligned for a double. The bytes are taken as
    // they stand, which relies on a little-endian machine, the byte order of LAS.
    std::memcpy(bounds.data(), bytes + 179, sizeof bounds);
    return bounds;
}

// Shared by the LAS/LAZ, PLY and PCD tables, so the same checks run on each format.
class RealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealFiles, ReadWithTheRightCountsAndAttributes) {
    const RealFile& file = GetParam();
    const std::filesystem::path path = testdata / file.path;
    ASSERT_TRUE(std::filesystem::exists(path)) << "test data missing: " << path;
    auto opened = open_point_stream(path, {});
    // Zero can stand for a refusal because a file that opens is expected to have at least one
    // point; the LAS and PLY tables each have an empty file that is turned away.
    if (file.points == 0) {
        EXPECT_EQ(opened.stream, nullptr);
        EXPECT_EQ(opened.error, file.error);
        return;
    }
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    // This is the count the stream announces before any point is read; the size check after
    // read_all compares it with what was delivered.
    EXPECT_EQ(opened.stream->point_count(), file.points);
    EXPECT_EQ(attribute_letters(*opened.stream), file.attributes);
    PointChunk all;
    ASSERT_TRUE(test::read_all(*opened.stream, all, 10'000)) << opened.stream->error();
    ASSERT_EQ(all.positions.size(), file.points);
    const std::string name = file.path;
    // Only LAS and LAZ keep bounds at this place in the header. simple1_3 is left out of the
    // bounds comparison, but its count and attributes have been checked above.
    if ((name.ends_with(".las") || name.ends_with(".laz")) && name.find("simple1_3") == std::string::npos) {
        // The bounds the writing tool stored in the header.
        const auto bounds = las_header_bounds(path);
        ASSERT_TRUE(bounds.has_value());
        for (int axis = 0; axis < 3; ++axis) {
            // Starting from the infinities lets the first point set both ends, whatever its sign.
            double lo = INFINITY, hi = -INFINITY;
            for (const Vec3d& p : all.positions) {
                lo = std::min(lo, p[axis]);
                hi = std::max(hi, p[axis]);
            }
            // The header stores the maximum before the minimum for each axis, so y has its maximum
            // at index 2 and its minimum at index 3. The tolerance is in the file's own units.
            EXPECT_NEAR(hi, (*bounds)[2 * axis], 0.01) << name << " axis " << axis;
            EXPECT_NEAR(lo, (*bounds)[2 * axis + 1], 0.01) << name << " axis " << axis;
        }
    }
}

// Shared by the rows for LAS 1.0 and 1.1 files. It must match the reader's message exactly.
const std::string old_las = "LAS 1.0 and 1.1 are not supported; this reader covers 1.2 to 1.4";
// Expected at opening, before any point is asked for, because a PCD header already names how its
// data is stored.
const std::string resave = "PCD binary_compressed is not supported yet; re-save as binary or ascii";

// The 1.2 permutations show how the point format decides the letters: format 0 gives "ik", 1 adds
// GPS time for "ikg", 2 adds colour for "ick", and 3 has both for "ickg". A missing w means only
// that no WKT was found; autzen_geo_proj.las has GeoTIFF keys instead. The rows have no names and
// are numbered from 0, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    LasLaz, RealFiles,
    ::testing::Values(RealFile{"las-laz/laspy/1_4_w_evlr.las", 1000, "", "ikgw"},
                      RealFile{"las-laz/laspy/1_4_w_evlr.laz", 1000, "", "ikgw"},
                      RealFile{"las-laz/laspy/autzen_geo_proj.las", 106, "", "ikg"},
                      RealFile{"las-laz/laspy/autzen_trim.laz", 110000, "", "ickgw"},
                      RealFile{"las-laz/laspy/extrabytes.las", 1065, "", "ickg"},
                      RealFile{"las-laz/laspy/simple.copc.laz", 1065, "", "ickgw"},
                      RealFile{"las-laz/laspy/simple.las", 1065, "", "ickg"},
                      RealFile{"las-laz/laspy/simple.laz", 1065, "", "ickg"},
                      RealFile{"las-laz/laspy/simple1_1.las", 0, old_las},
                      RealFile{"las-laz/laspy/simple1_3.las", 999, "", "ikg"},
                      RealFile{"las-laz/laspy/simple1_4.las", 22600, "", "ickw"},
                      RealFile{"las-laz/laspy/test1_4.las", 1000, "", "ikgw"},
                      RealFile{"las-laz/laspy/unregistered_extra_bytes.las", 4, "", "ik"},
                      RealFile{"las-laz/lazrs/extra-bytes.las", 1065, "", "ickg"},
                      RealFile{"las-laz/lazrs/extra-bytes.laz", 1065, "", "ickg"},
                      RealFile{"las-laz/lazrs/point-color.las", 1065, "", "ick"},
                      RealFile{"las-laz/lazrs/point-color.laz", 1065, "", "ick"},
                      RealFile{"las-laz/lazrs/point-time-color.las", 1065, "", "ickg"},
                      RealFile{"las-laz/lazrs/point-time-color.laz", 1065, "", "ickg"},
                      RealFile{"las-laz/lazrs/point-time.las", 1065, "", "ikg"},
                      RealFile{"las-laz/lazrs/point-time.laz", 1065, "", "ikg"},
                      RealFile{"las-laz/lazrs/point10.las", 1065, "", "ik"},
                      RealFile{"las-laz/lazrs/point10.laz", 1065, "", "ik"},
                      RealFile{"las-laz/pdal/1.2-empty-geotiff-vlrs.las", 43, "", "ikg"},
                      RealFile{"las-laz/pdal/100-points.las", 100, "", "ickg"},
                      RealFile{"las-laz/pdal/autzen-bmx-2010.las", 829, "", "ickgw"},
                      RealFile{"las-laz/pdal/autzen_trim.las", 110000, "", "ickgw"},
                      RealFile{"las-laz/pdal/bad_vlr_count.las", 10, "", "ickg"},
                      RealFile{"las-laz/pdal/epsg_4326.las", 5380, "", "ik"},
                      RealFile{"las-laz/pdal/gps-time-nan.las", 1, "", "ikg"},
                      RealFile{"las-laz/pdal/las_with_several_extra_byte_bloc.laz", 697721, "", "ickgw"},
                      RealFile{"las-laz/pdal/lots_of_vlr.las", 0, old_las},
                      RealFile{"las-laz/pdal/no-points.las", 0, "LAS file declares no points"},
                      RealFile{"las-laz/pdal/permutations/1.0_0.las", 0, old_las},
                      RealFile{"las-laz/pdal/permutations/1.0_1.las", 0, old_las},
                      RealFile{"las-laz/pdal/permutations/1.1_0.las", 0, old_las},
                      RealFile{"las-laz/pdal/permutations/1.1_1.las", 0, old_las},
                      RealFile{"las-laz/pdal/permutations/1.2_0.las", 1, "", "ik"},
                      RealFile{"las-laz/pdal/permutations/1.2_1.las", 1, "", "ikg"},
                      RealFile{"las-laz/pdal/permutations/1.2_2.las", 1, "", "ick"},
                      RealFile{"las-laz/pdal/permutations/1.2_3.las", 1, "", "ickg"},
                      RealFile{"las-laz/pdal/simple-laszip-compressor-version-1.2r0.laz", 1065, "", "ickg"}));

// Two kinds of emptiness are told apart: no_vertex.ply has no vertex element at all, while
// ply_empty_bin.ply declares one with no points. Rows that stop after the count expect no
// attributes, and an extra property the reader does not know must not turn up as one.
INSTANTIATE_TEST_SUITE_P(
    Ply, RealFiles,
    ::testing::Values(
        RealFile{"ply/ouster/OS-1-128_v2.3.0_1024x10_lb_n3_map-000.ply", 155000},
        RealFile{"ply/ouster/cloud-ascii.ply", 1}, RealFile{"ply/pcl/cube.ply", 24},
        RealFile{"ply/pdal/no_vertex.ply", 0, "PLY requires one vertex element"},
        RealFile{"ply/pdal/simple_binary.ply", 3}, RealFile{"ply/pdal/simple_text.ply", 3},
        RealFile{"ply/pdal/sized_dims.ply", 0, "PLY vertex schema requires x, y, and z properties"},
        RealFile{"ply/pdal/unsized_dims.ply", 0, "PLY vertex schema requires x, y, and z properties"},
        RealFile{"ply/pdal/text_extradim.ply", 1, "", "c"}, RealFile{"ply/pyntcloud/diamond.ply", 6, "", "c"},
        RealFile{"ply/pyntcloud/diamond_ascii.ply", 6, "", "c"},
        RealFile{"ply/pyntcloud/diamond_with_bool.ply", 0, "PLY property has unsupported scalar type"},
        RealFile{"ply/small_gicp/source.ply", 69792}, RealFile{"ply/trimesh/bunny.ply", 8171, "", "i"},
        RealFile{"ply/trimesh/fuze.ply", 502, "", "c"},
        RealFile{"ply/trimesh/ply_empty_bin.ply", 0, "PLY vertex element must contain at least one point"},
        RealFile{"ply/trimesh/points_ascii.ply", 5}, RealFile{"ply/trimesh/points_bin.ply", 5}));

// The compressed files are listed as refusals so that their message stays tested. If the reader
// learns to read them, their rows need real point counts and attribute letters.
INSTANTIATE_TEST_SUITE_P(
    Pcd, RealFiles,
    ::testing::Values(
        RealFile{"pcd/ouster/cloud-ascii.pcd", 1}, RealFile{"pcd/pcl/brisk_descriptors_gt.pcd", 0, resave},
        RealFile{"pcd/pcl/bun0.pcd", 397}, RealFile{"pcd/pcl/bunny.pcd", 397},
        RealFile{"pcd/pcl/colored_cloud.pcd", 1000, "", "c"}, RealFile{"pcd/pcl/curve_close.pcd", 110},
        RealFile{"pcd/pcl/five_people.pcd", 0, resave}, RealFile{"pcd/pcl/milk_color.pcd", 0, resave},
        RealFile{"pcd/pcl/octants.pcd", 8}, RealFile{"pcd/pcl/office1_keypoints.pcd", 1318, "", "i"},
        RealFile{"pcd/pcl/pcl_logo.pcd", 0, resave},
        RealFile{"pcd/pcl/table_scene_mug_stereo_textured.pcd", 0, resave},
        RealFile{"pcd/pdal/autzen-utm.pcd", 1065, "", "i"},
        RealFile{"pcd/pdal/missingheader.pcd", 0, "PCD header contains an unsupported declaration"},
        RealFile{"pcd/pdal/utm17_space.pcd", 10}));

// Two files that must hold the same points in the same order, one plain and one compressed.
struct Twin {
    const char* las;
    const char* laz;
};

class LasLazTwins : public ::testing::TestWithParam<Twin> {};

// Compares each array exactly and in file order, with no sorting and no tolerance, because LASzip
// compression is lossless. A pair with a NaN GPS time could not be used here, since a NaN is
// unequal even to itself.
TEST_P(LasLazTwins, GiveIdenticalPoints) {
    const auto las_path = testdata / GetParam().las;
    const auto laz_path = testdata / GetParam().laz;
    ASSERT_TRUE(std::filesystem::exists(las_path)) << "test data missing: " << las_path;
    ASSERT_TRUE(std::filesystem::exists(laz_path)) << "test data missing: " << laz_path;
    auto las = open_point_stream(las_path, {});
    auto laz = open_point_stream(laz_path, {});
    // Both streams are checked before either is read, so a failure names the file that would not
    // open.
    ASSERT_NE(las.stream, nullptr) << las.error;
    ASSERT_NE(laz.stream, nullptr) << laz.error;
    PointChunk a, b;
    ASSERT_TRUE(test::read_all(*las.stream, a));
    ASSERT_TRUE(test::read_all(*laz.stream, b));
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.intensities, b.intensities);
    EXPECT_EQ(a.colours, b.colours);
    EXPECT_EQ(a.classes, b.classes);
    EXPECT_EQ(a.returns, b.returns);
    EXPECT_EQ(a.gps_times, b.gps_times);
    // Two files without a coordinate system also agree, as both texts are then empty.
    EXPECT_EQ(las.stream->crs_wkt(), laz.stream->crs_wkt());
}

// simple.las appears twice, against LAZ files from two different sources, so the points must not
// depend on which one compressed them. The autzen_trim pair likewise takes its halves from two
// folders.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LasLazTwins,
    ::testing::Values(Twin{"las-laz/laspy/1_4_w_evlr.las", "las-laz/laspy/1_4_w_evlr.laz"},
                      Twin{"las-laz/laspy/simple.las", "las-laz/laspy/simple.laz"},
                      Twin{"las-laz/laspy/simple.las",
                           "las-laz/pdal/simple-laszip-compressor-version-1.2r0.laz"},
                      Twin{"las-laz/pdal/autzen_trim.las", "las-laz/laspy/autzen_trim.laz"},
                      Twin{"las-laz/lazrs/extra-bytes.las", "las-laz/lazrs/extra-bytes.laz"},
                      Twin{"las-laz/lazrs/point-color.las", "las-laz/lazrs/point-color.laz"},
                      Twin{"las-laz/lazrs/point-time-color.las", "las-laz/lazrs/point-time-color.laz"},
                      Twin{"las-laz/lazrs/point-time.las", "las-laz/lazrs/point-time.laz"},
                      Twin{"las-laz/lazrs/point10.las", "las-laz/lazrs/point10.laz"}));

// The benchmarks' shuffled copy of a file another tool wrote: the header, its variable-length
// records (a coordinate system, extra bytes a record) and the records after the points stay where
// they are, and the copy holds the same points in another order.
class ShuffledCopies : public ::testing::TestWithParam<const char*> {};

// Makes the copy, reads both files in full, and compares the positions twice: as read, where they
// must differ, and sorted, where they must agree.
TEST_P(ShuffledCopies, HoldTheSamePointsInAnotherOrder) {
    const auto from = testdata / GetParam();
    ASSERT_TRUE(std::filesystem::exists(from)) << "test data missing: " << from;
    // The process id keeps test runs in parallel from writing over each other's copy, and the
    // source's file name keeps the rows apart.
    const auto to = std::filesystem::temp_directory_path() /
                    ("zavrin-shuffled-" + std::to_string(::getpid()) + "-" + from.filename().string());
    ASSERT_TRUE(testing::write_shuffled_las(from, to));
    auto original = open_point_stream(from, {});
    auto shuffled = open_point_stream(to, {});
    ASSERT_NE(shuffled.stream, nullptr) << shuffled.error;
    PointChunk a, b;
    ASSERT_TRUE(test::read_all(*original.stream, a));
    ASSERT_TRUE(test::read_all(*shuffled.stream, b)) << shuffled.stream->error();
    EXPECT_EQ(shuffled.stream->crs_wkt(), original.stream->crs_wkt());
    // Has to come before the sorting, which destroys the order it looks at. Without it a plain
    // copy of the file would pass.
    EXPECT_NE(a.positions, b.positions);
    // Sorting both sides the same way leaves equal lists only if each position occurs equally
    // often in both, so a point lost and another doubled would still be caught.
    std::sort(a.positions.begin(), a.positions.end());
    std::sort(b.positions.begin(), b.positions.end());
    EXPECT_EQ(a.positions, b.positions);
    std::filesystem::remove(to);
}

INSTANTIATE_TEST_SUITE_P(Files, ShuffledCopies,
                         ::testing::Values("las-laz/laspy/autzen_geo_proj.las",
                                           "las-laz/laspy/1_4_w_evlr.las", "las-laz/laspy/extrabytes.las",
                                           "las-laz/laspy/simple.las"),
                         [](const auto& info) {
                             // The stem drops the folder and the extension, so two files in the
                             // table that differ only in those would get the same test name, which
                             // GoogleTest does not accept.
                             std::string name = std::filesystem::path(info.param).stem().string();
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name; a file called point-time.las would become point_time.
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// Pins down single values in files whose contents are known, where the tables above check only
// counts and the presence of attributes.
TEST(RealFileDetails, CoordinateSystemsAndAttributeValues) {
    ASSERT_TRUE(std::filesystem::exists(testdata / "las-laz"))
        << "test data missing: " << testdata / "las-laz";
    auto autzen = open_point_stream(testdata / "las-laz/pdal/autzen_trim.las", {});
    ASSERT_NE(autzen.stream, nullptr);
    EXPECT_FALSE(crs_name_from_wkt(autzen.stream->crs_wkt()).empty());
    auto nan_time = open_point_stream(testdata / "las-laz/pdal/gps-time-nan.las", {});
    ASSERT_NE(nan_time.stream, nullptr);
    // Reused for the reads below. Their size and equality checks count on each read_all leaving
    // only the points of its own file.
    PointChunk all;
    ASSERT_TRUE(test::read_all(*nan_time.stream, all));
    ASSERT_EQ(all.gps_times.size(), 1u);
    // The NaN is passed on as it stands; it neither fails the read nor turns into a number.
    EXPECT_TRUE(std::isnan(all.gps_times[0]));
    auto comma = open_point_stream(testdata / "pcd/pdal/utm17_comma.pcd", {});
    // The header of this file is readable, so opening succeeds and the mismatch appears only when
    // its rows are parsed.
    ASSERT_NE(comma.stream, nullptr) << comma.error;
    EXPECT_FALSE(test::read_all(*comma.stream, all));
    EXPECT_EQ(comma.stream->error(), "PCD point row does not match the declared fields");
    // Its last row has no line feed.
    auto nhood = open_point_stream(testdata / "pcd/pcl/nhood_test.pcd", {});
    ASSERT_NE(nhood.stream, nullptr) << nhood.error;
    EXPECT_EQ(nhood.stream->point_count(), 36u);
    EXPECT_TRUE(nhood.stream->has_intensity());
    ASSERT_TRUE(test::read_all(*nhood.stream, all)) << nhood.stream->error();
    ASSERT_EQ(all.positions.size(), 36u);
    // Index 35 is the last of the 36 points, so these values show that the unterminated row was
    // parsed in full and not dropped or cut short.
    EXPECT_NEAR(all.positions[35][0], -1.026962, 1e-6);
    EXPECT_NEAR(all.positions[35][2], 1.562899, 1e-6);
    EXPECT_FLOAT_EQ(all.intensities[35], 0.003582f);
    // Blanks follow its "ply" line.
    auto simple_text = open_point_stream(testdata / "ply/pdal/simple_text.ply", {});
    ASSERT_NE(simple_text.stream, nullptr) << simple_text.error;
    ASSERT_TRUE(test::read_all(*simple_text.stream, all));
    // Exact comparison works because these small whole numbers have exact floating-point forms.
    EXPECT_EQ(all.positions, (std::vector<Vec3d>{{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}}));
    // The coordinate system of this LAS 1.4 file is only in an extended record at its end.
    auto evlr = open_point_stream(testdata / "las-laz/laspy/simple1_4.las", {});
    ASSERT_NE(evlr.stream, nullptr) << evlr.error;
    EXPECT_TRUE(evlr.stream->crs_wkt().starts_with("GEOGCS[\"Geographic Coordinate System\""));
    EXPECT_EQ(crs_name_from_wkt(evlr.stream->crs_wkt()), "Geographic Coordinate System");
    // A TerraScan LAZ whose coordinate system record is WKT2.
    auto lambert = open_point_stream(testdata / "las-laz/pdal/las_with_several_extra_byte_bloc.laz", {});
    ASSERT_NE(lambert.stream, nullptr) << lambert.error;
    EXPECT_EQ(crs_name_from_wkt(lambert.stream->crs_wkt()), "RGF93 / Lambert-93");
    // The metre has to be found in WKT2 text written by another tool, not only in the hand-made
    // strings of the opening tests.
    EXPECT_TRUE(crs_units_from_wkt(lambert.stream->crs_wkt()));
    // Coordinate systems given only as GeoTIFF keys are named, not read; LAS and LAZ alike.
    auto keys = open_point_stream(testdata / "las-laz/laspy/autzen_geo_proj.las", {});
    ASSERT_NE(keys.stream, nullptr) << keys.error;
    // The keys do not get turned into WKT, which is why this file's row in the table has no w.
    EXPECT_EQ(keys.stream->crs_wkt(), "");
    // A search backwards from position 0 can match only at the start, so a result of 0 means that
    // the list begins with these two keys.
    EXPECT_EQ(keys.stream->geotiff_keys().rfind("GTModelTypeGeoKey 1, GTRasterTypeGeoKey 1, ", 0), 0u)
        << keys.stream->geotiff_keys();
    auto laz_keys = open_point_stream(testdata / "las-laz/laspy/autzen_trim.laz", {});
    ASSERT_NE(laz_keys.stream, nullptr) << laz_keys.error;
    // Looks for the key anywhere in the list, so its position and value are left open here.
    EXPECT_NE(laz_keys.stream->geotiff_keys().find("ProjectedCSTypeGeoKey"), std::string::npos)
        << laz_keys.stream->geotiff_keys();
    // This file has both a WKT record and GeoTIFF keys. The keys are still listed when the WKT was
    // read, and the same holds for simple1_4.las in the next check.
    EXPECT_EQ(lambert.stream->geotiff_keys(), "ProjectedCSTypeGeoKey 2154");
    EXPECT_EQ(evlr.stream->geotiff_keys().empty(), false);
    auto plain = open_point_stream(testdata / "las-laz/laspy/simple.laz", {});
    ASSERT_NE(plain.stream, nullptr) << plain.error;
    // A file without keys gives an empty text and still opens normally.
    EXPECT_EQ(plain.stream->geotiff_keys(), "");
    auto extradim = open_point_stream(testdata / "ply/pdal/text_extradim.ply", {});
    ASSERT_NE(extradim.stream, nullptr);
    ASSERT_TRUE(test::read_all(*extradim.stream, all));
    // Colour channels are scaled to the range 0 to 1 by the full value of their own property, not
    // by one shared constant: in this point 63 is divided by 255, but 64 by 127.
    EXPECT_FLOAT_EQ(all.colours[0][0], 63.0f / 255.0f);
    EXPECT_FLOAT_EQ(all.colours[0][2], 64.0f / 127.0f);
    EXPECT_NEAR(all.positions[0][1], -13.0955, 1e-5);
}

}  // namespace
}  // namespace zavrin::desktop
