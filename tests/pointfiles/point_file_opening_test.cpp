/*
 * Runs point file opening and the coordinate system text functions through tables of inputs and
 * expected answers. The file tests write a small file into a temporary folder, hand its path to
 * open_point_stream and get back either a stream or an error text; what a row expects decides
 * which of the two is compared. The text tests need no files: they pass WKT strings straight to
 * the name and unit functions. Many rows are built so that a plausible wrong choice, such as
 * taking the vertical unit for the horizontal one, gives a visibly different answer.
 */
#include "pointfiles/point_file_opening.hpp"

#include "cloud_test_files.hpp"
#include "pointfiles/las_writer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

using test::TempFolder;

// A complete ASCII PLY file of 106 bytes with one point at (1, 2, 3). The dispatch test also
// writes it under the names of other formats.
const std::string tiny_ply =
    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n1 2 3\n";

// A row fills either expected_format or expected_error, and the test branches on which one it is.
struct DispatchCase {
    const char* file_name;
    std::string expected_format;  // empty: expect error
    // Compared as a whole text, so a change to a reader's wording needs the same change here.
    std::string expected_error;
};

class ExtensionDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(ExtensionDispatch, ChoosesTheReaderByLowerCasedExtension) {
    TempFolder folder;
    const DispatchCase& c = GetParam();
    // The .pcd and .las names get PLY bytes too. Those rows can get their PCD and LAS errors only
    // if the name, not the content, picked the reader.
    std::string bytes = tiny_ply;
    const std::string name = c.file_name;
    // Unlike the dispatch under test, this comparison is case-sensitive: a row named scan.LAZ
    // would be given the PLY text.
    if (name.ends_with(".laz")) {
        test::LasLayout file;
        // The layout needs a point, because a LAS file that declares none is refused at opening.
        file.points.resize(1);
        bytes = test::las_bytes(file);
    }
    auto opened = open_point_stream(folder.write(c.file_name, bytes), {});
    if (c.expected_format.empty()) {
        EXPECT_EQ(opened.stream, nullptr);
        EXPECT_EQ(opened.error, c.expected_error);
    } else {
        // Fatal on a null stream, since the next line dereferences it; the reader's error is
        // printed as the reason.
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        EXPECT_EQ(opened.stream->format_name(), c.expected_format);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionDispatch,
    ::testing::Values(
        DispatchCase{"scan.PLY", "PLY ASCII 1.0", ""}, DispatchCase{"scan.Ply", "PLY ASCII 1.0", ""},
        DispatchCase{"scan.e57", "", "ASTM E57 -- no reader in this build"},
        DispatchCase{"scan.xyz", "",
                     "unsupported point cloud format '.xyz'; this build reads PLY, PCD, LAS and LAZ"},
        DispatchCase{"scan", "", "unsupported point cloud format ''; this build reads PLY, PCD, LAS and LAZ"},
        DispatchCase{".ply", "", "unsupported point cloud format ''; this build reads PLY, PCD, LAS and LAZ"},
        DispatchCase{"archive.tar.laz", "LAS 1.2 point format 0 (LASzip)", ""},
        DispatchCase{"scan.pcd", "", "PCD header contains an unsupported declaration"},
        DispatchCase{"scan.las", "", "LAS header is shorter than any valid version"}));

// The format text does double duty: it starts the expected error message and becomes the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct ZeroChunkCase {
    const char* format;
    const char* file_name;
    std::string bytes;
};

// One point a file means that a request for one point, made after the rewind, reads the whole
// cloud.
std::vector<ZeroChunkCase> one_point_files() {
    test::LasLayout las;
    las.points.resize(1);
    const std::string pcd =
        "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n"
        "WIDTH 1\nHEIGHT 1\nPOINTS 1\nDATA ascii\n1 2 3\n";
    // The LAS and LAZ rows hold the same bytes under different names, so only the extension can
    // account for the different format name in their refusals.
    return {{"PLY", "one.ply", tiny_ply},
            {"PCD", "one.pcd", pcd},
            {"LAS", "one.las", test::las_bytes(las)},
            {"LAZ", "one.laz", test::las_bytes(las)}};
}

class ZeroPointChunk : public ::testing::TestWithParam<ZeroChunkCase> {};

// Every reader refuses a request for no points in the same words and stays failed until it is
// rewound; after the rewind it reads again.
TEST_P(ZeroPointChunk, IsRefusedUntilTheReaderIsRewound) {
    TempFolder folder;
    const ZeroChunkCase& c = GetParam();
    auto opened = open_point_stream(folder.write(c.file_name, c.bytes), {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    // For the PLY row this gives "PLY chunk request must allow at least one point".
    const std::string refusal = std::string(c.format) + " chunk request must allow at least one point";
    PointChunk chunk;
    // Stale positions are put in first, so that the emptiness check below proves the refused read
    // cleared the chunk; a fresh chunk would pass regardless.
    chunk.positions.assign(4, Vec3d{7, 7, 7});
    EXPECT_FALSE(opened.stream->read_chunk(chunk, 0));
    EXPECT_TRUE(chunk.positions.empty());
    EXPECT_EQ(opened.stream->error(), refusal);
    // One point is a valid request, so this failure can come only from the state the refusal left
    // behind. The error must still be the first one.
    EXPECT_FALSE(opened.stream->read_chunk(chunk, 1));
    EXPECT_EQ(opened.stream->error(), refusal);
    ASSERT_TRUE(opened.stream->rewind());
    ASSERT_TRUE(opened.stream->read_chunk(chunk, 1)) << opened.stream->error();
    EXPECT_EQ(chunk.positions.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ZeroPointChunk, ::testing::ValuesIn(one_point_files()),
                         [](const auto& info) { return std::string(info.param.format); });

TEST(PointFileOpening, DialogFilterListsTheReadableFormats) {
    const std::vector<std::string> expected = {
        "Point clouds (*.ply *.pcd *.las *.laz)",
        "Stanford PLY (ASCII and binary little-endian) (*.ply)",
        "Point Cloud Library PCD (ascii and binary) (*.pcd)",
        "ASPRS LAS 1.2-1.4 (*.las)",
        "LASzip-compressed LAS (LASzip) (*.laz)",
    };
    EXPECT_EQ(point_cloud_dialog_filter(), expected);
    // The two fives count different things: the filter has one combined entry and four single
    // formats, while this list has five formats, the last of which cannot be read and is left out
    // of the filter.
    EXPECT_EQ(point_format_list().size(), 5u);
    EXPECT_FALSE(point_format_list().back().readable);
}

struct WktCase {
    const char* name;
    std::string wkt;
    // The horizontal system's own name, not that of a compound or bound system around it: the "L93
    // + NGF" row expects "RGF93 / Lambert-93".
    std::string crs_name;
    // True only for metres. A foot is a length too, but its rows expect false.
    bool metric;
    // The horizontal unit's length in metres; 0 for an angular unit or none.
    double linear_unit_m;
};

class WktFacts : public ::testing::TestWithParam<WktCase> {};

TEST_P(WktFacts, NameAndUnit) {
    const WktCase& c = GetParam();
    EXPECT_EQ(crs_name_from_wkt(c.wkt), c.crs_name);
    EXPECT_EQ(crs_units_from_wkt(c.wkt), c.metric);
    const std::optional<CrsUnit> unit = crs_horizontal_unit(c.wkt);
    // Folds a missing unit and an angular one into 0. A degree has the factor 0.0174532925199433,
    // which must not be taken for a length in metres.
    const double linear = unit && !unit->angular ? unit->factor : 0.0;
    EXPECT_DOUBLE_EQ(linear, c.linear_unit_m);
}

// The unit of a compound system's heights, and none without a vertical part.
TEST(WktVerticalUnit, IsTheUnitOfACompoundSystemsHeights) {
    struct Case {
        std::string wkt;
        std::optional<double> metres;
    };
    // In both compound systems the horizontal and vertical units differ, so returning the wrong
    // one shows: the first has feet across and metres up, and expects 1.0. The second keeps its
    // vertical unit inside the AXIS element.
    const std::vector<Case> cases{
        {"COMPD_CS[\"X\",PROJCS[\"F\",UNIT[\"foot\",0.3048]],VERT_CS[\"V\",UNIT[\"metre\",1]]]", 1.0},
        {"COMPOUNDCRS[\"X\",PROJCRS[\"M\",LENGTHUNIT[\"metre\",1]],VERTCRS[\"H\",CS[vertical,1],"
         "AXIS[\"up\",up,LENGTHUNIT[\"US survey foot\",0.304800609601219]]]]",
         0.304800609601219},
        {"PROJCS[\"F\",UNIT[\"foot\",0.3048]]", std::nullopt},
        {"", std::nullopt}};
    for (const Case& c : cases) {
        const std::optional<CrsUnit> unit = crs_vertical_unit(c.wkt);
        // Presence is compared first and fatally, so that inside the branch below both optionals
        // are known to hold a value.
        ASSERT_EQ(unit.has_value(), c.metres.has_value()) << c.wkt;
        if (unit) {
            EXPECT_DOUBLE_EQ(unit->factor, *c.metres) << c.wkt;
        }
    }
}

// The degree of the nested geographic system comes before the projected system's metre, so taking
// the first UNIT in the text would give the wrong answer.
const std::string utm =
    "PROJCS[\"NAD83 / UTM zone 10N\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\"],"
    "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],UNIT[\"metre\",1]]";

// As a LAS writer stores RGF93 / Lambert-93 in WKT2.
const std::string lambert93_wkt2 =
    "PROJCRS[\"RGF93 / Lambert-93\",BASEGEOGCRS[\"RGF93\",DATUM[\"Reseau Geodesique Francais 1993\","
    "ELLIPSOID[\"GRS 1980\",6378137,298.257222101,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4171]],CONVERSION[\"Lambert-93\","
    "METHOD[\"Lambert Conic Conformal (2SP)\",ID[\"EPSG\",9802]],PARAMETER[\"Latitude of false origin\",46.5,"
    "ANGLEUNIT[\"degree\",0.0174532925199433],ID[\"EPSG\",8821]],PARAMETER[\"Easting at false origin\","
    "700000,LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8826]]],CS[Cartesian,2],AXIS[\"easting (X)\",east,"
    "ORDER[1],LENGTHUNIT[\"metre\",1]],AXIS[\"northing (Y)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]],"
    "USAGE[SCOPE[\"Engineering survey, topographic mapping.\"],BBOX[41.15,-9.86,51.56,10.38]],"
    "ID[\"EPSG\",2154]]";

// The only length unit here belongs to the ellipsoid; the axes are in degrees. A search for a
// metre anywhere in the text would wrongly call this system metric.
const std::string wgs84_wkt2 =
    "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563,"
    "LENGTHUNIT[\"metre\",1]]],CS[ellipsoidal,2],AXIS[\"latitude\",north,ORDER[1],"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],AXIS[\"longitude\",east,ORDER[2],"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4326]]";

// The compound rows with a vertical foot give it the factor 0.3, which no row expects, so a mix-up
// of the two units cannot pass unnoticed. The session frame has no unit at all and expects 0,
// while the engineering system states its unit once, after its axes.
INSTANTIATE_TEST_SUITE_P(
    Table, WktFacts,
    ::testing::Values(
        WktCase{"projected", utm, "NAD83 / UTM zone 10N", true, 1.0},
        WktCase{"geographic", "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"],UNIT[\"degree\",0.0174532925199433]]",
                "WGS 84", false, 0.0},
        WktCase{"meter_spelling", "PROJCS[\"A\",UNIT[\"Meter\",1]]", "A", true, 1.0},
        WktCase{"feet", "PROJCS[\"B\",UNIT[\"US survey foot\",0.3048006096012192]]", "B", false,
                0.3048006096012192},
        WktCase{"empty", "", "", false, 0.0},
        WktCase{"wkt2", "PROJCRS[\"C\",LENGTHUNIT[\"metre\",1]]", "C", true, 1.0},
        WktCase{"wkt2_lambert93", lambert93_wkt2, "RGF93 / Lambert-93", true, 1.0},
        WktCase{"wkt2_geographic", wgs84_wkt2, "WGS 84", false, 0.0},
        WktCase{"wkt2_compound_feet_vertical",
                "COMPOUNDCRS[\"L93 + NGF\"," + lambert93_wkt2 +
                    ",VERTCRS[\"NGF-IGN69 height\",VDATUM[\"NGF-IGN69\"],CS[vertical,1],"
                    "AXIS[\"gravity-related height (H)\",up,LENGTHUNIT[\"US survey foot\",0.3]]]]",
                "RGF93 / Lambert-93", true, 1.0},
        // The bound system's text ends with its target's degrees.
        WktCase{"wkt2_bound_metric_source",
                "BOUNDCRS[SOURCECRS[" + lambert93_wkt2 + "],TARGETCRS[" + wgs84_wkt2 +
                    "],ABRIDGEDTRANSFORMATION[\"to WGS 84\",METHOD[\"Geocentric translations\"],"
                    "PARAMETER[\"X-axis translation\",0,ID[\"EPSG\",8605]]]]",
                "RGF93 / Lambert-93", true, 1.0},
        WktCase{"compound_feet_vertical",
                "COMPD_CS[\"X + Y\"," + utm +
                    ",VERT_CS[\"NAVD88\",VERT_DATUM[\"d\",2005],UNIT[\"US survey foot\",0.3]]]",
                "NAD83 / UTM zone 10N", true, 1.0},
        WktCase{"compound_feet_horizontal",
                "COMPD_CS[\"X\",PROJCS[\"F\",UNIT[\"foot\",0.3048]],"
                "VERT_CS[\"V\",UNIT[\"metre\",1]]]",
                "F", false, 0.3048},
        // The frame our own maps carry when they have no coordinate system, and the stitched
        // export's.
        WktCase{"own_local_frame", las_local_frame_wkt, "Obrelle Capture local map frame", true, 1.0},
        WktCase{"session_frame", "LOCAL_CS[\"session frame\"]", "session frame", false, 0.0},
        WktCase{"wkt2_engineering",
                "ENGCRS[\"Site grid\",EDATUM[\"Site\"],CS[Cartesian,2],AXIS[\"x\",east],AXIS[\"y\",north],"
                "LENGTHUNIT[\"metre\",1]]",
                "Site grid", true, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
