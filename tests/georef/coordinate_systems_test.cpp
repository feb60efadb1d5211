/*
 * Checks which coordinate system texts are accepted, how refusals are worded, and whether
 * conversions to and from WGS 84 are right. Tables of texts go through make_crs and
 * same_coordinate_system, while the converted points are held against PROJ's cs2cs tool, against a
 * round trip or against known values. The last test follows map and ENU points through a
 * georeference into the chosen system. The tests need PROJ's database, its EGM96 grid and cs2cs on
 * the machine. One fixture changes the PROJ data folder for its test and must undo that before
 * later tests run.
 */
#include "georef/coordinate_systems.hpp"
#include "georef/crs_conversion.hpp"

#include <gtest/gtest.h>
#include <proj.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zavrin::gnss {
namespace {

// name also becomes the test's name in GoogleTest, so it must be unique and free of spaces and
// punctuation. error_start is not read for accepted texts, which leave it empty.
struct CrsCase {
    const char* name;
    const char* text;
    bool accepted;
    const char* error_start;  // refused: how the sentence begins
};

class CoordinateSystemTable : public testing::TestWithParam<CrsCase> {};

TEST_P(CoordinateSystemTable, AcceptsOnlyProjectedCompoundAnd3d) {
    const CrsCase& c = GetParam();
    // A marker rather than an empty string: it shows that success leaves the caller's error text
    // alone, which a cleared string would not reveal.
    std::string error = "untouched";
    const auto crs = make_crs(c.text, error);
    ASSERT_EQ(crs.has_value(), c.accepted) << error;
    if (crs) {
        EXPECT_EQ(error, "untouched");
        // The system keeps the text it was made from, byte for byte, while the WKT is PROJ's own
        // rendering and must fit on one line.
        EXPECT_EQ(crs->definition(), c.text);
        EXPECT_FALSE(crs->name().empty());
        EXPECT_FALSE(crs->wkt().empty());
        EXPECT_EQ(crs->wkt().find('\n'), std::string::npos);
    } else {
        // rfind with position 0 can match only at the start, so this is a prefix test. A case may
        // give the whole sentence or just its beginning, as VerticalRefused does.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
}

// The zavrin_absent and zavrin_optional grids must not exist in PROJ's data folder, while
// egm96_15.gtx must. A missing height grid is refused because heights would be wrong, a missing
// horizontal grid because no point can be converted. A leading @ marks a grid as optional: it
// neither causes a refusal nor appears in the list of missing grids, so the case with three grids
// names just two. Kind is judged after reading, so a valid 2D geographic or purely vertical system
// gets a different sentence from an unreadable text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinateSystemTable,
    testing::Values(
        CrsCase{"Geographic2dRefused", "EPSG:4326", false,
                "\"EPSG:4326\" is not a projected, compound or 3D coordinate system."},
        CrsCase{"VerticalRefused", "EPSG:5773", false, "\"EPSG:5773\" is not a projected"},
        CrsCase{"UnknownRefused", "EPSG:99999999", false,
                "Unknown coordinate system \"EPSG:99999999\": PROJ's database has no coordinate system with "
                "this code"},
        CrsCase{
            "GarbageRefused", "not a system", false,
            "Unknown coordinate system \"not a system\": PROJ reads it as neither an authority code, a WKT "
            "text nor a PROJ string"},
        CrsCase{"ProjStringWithoutCrsType", "+proj=utm +zone=33 +datum=WGS84", false,
                "\"+proj=utm +zone=33 +datum=WGS84\" is a PROJ operation, not a coordinate system: add "
                "+type=crs to make it one."},
        // PROJ looks a bare word up as a name and would take its nearest match, a 2D system.
        CrsCase{"WordThatNamesNoSystem", "foo", false,
                "Unknown coordinate system \"foo\": it is neither an authority code, a WKT text, a PROJ "
                "string nor the name of a system in PROJ's database (the nearest name there is "
                "\"Amersfoort\")."},
        CrsCase{"ExactNameOfASystem", "WGS 84 / UTM zone 33N", true, ""},
        // As our own maps without a coordinate system carry it; PROJ cannot read its three axes.
        CrsCase{"OwnLocalFrame",
                "LOCAL_CS[\"Obrelle Capture local map frame\",UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
                "AXIS[\"X\",EAST],AXIS[\"Y\",NORTH],AXIS[\"Z\",UP]]",
                false,
                "\"Obrelle Capture local map frame\" is a local frame, not tied to the earth: it has no "
                "latitude, longitude or height to convert to or from."},
        CrsCase{"Wkt2EngineeringFrame",
                "ENGCRS[\"Site grid\",EDATUM[\"Site\"],CS[Cartesian,2],AXIS[\"x\",east],AXIS[\"y\",north],"
                "LENGTHUNIT[\"metre\",1]]",
                false,
                "\"Site grid\" is a local frame, not tied to the earth: it has no latitude, longitude or "
                "height to convert to or from."},
        CrsCase{"ProjStringWithAMissingGeoidGrid",
                "+proj=utm +zone=33 +datum=WGS84 +geoidgrids=zavrin_absent_geoid.tif +type=crs", false,
                "\"+proj=utm +zone=33 +datum=WGS84 +geoidgrids=zavrin_absent_geoid.tif +type=crs\" needs the "
                "grid "
                "\"zavrin_absent_geoid.tif\", which is not installed in PROJ's data folder; without it every "
                "height would be wrong."},
        // Without +type=crs PROJ builds the operation at once and fails on the grid by its code.
        CrsCase{"ProjStringWithoutCrsTypeNamingAMissingGeoidGrid",
                "+proj=utm +zone=33 +datum=WGS84 +geoidgrids=zavrin_absent_geoid.tif", false,
                "\"+proj=utm +zone=33 +datum=WGS84 +geoidgrids=zavrin_absent_geoid.tif\" needs the grid "
                "\"zavrin_absent_geoid.tif\", which is not installed in PROJ's data folder; without it every "
                "height would be wrong."},
        CrsCase{
            "VerticalShiftNamingTwoMissingGrids",
            "+proj=vgridshift +grids=zavrin_absent_a.gtx,@zavrin_optional.gtx,zavrin_absent_b.gtx", false,
            "\"+proj=vgridshift +grids=zavrin_absent_a.gtx,@zavrin_optional.gtx,zavrin_absent_b.gtx\" needs "
            "the grids \"zavrin_absent_a.gtx\" and \"zavrin_absent_b.gtx\", which are not installed in "
            "PROJ's data folder; without them every height would be wrong."},
        CrsCase{"HorizontalShiftNamingAMissingGrid", "+proj=hgridshift +grids=zavrin_absent_shift.tif", false,
                "\"+proj=hgridshift +grids=zavrin_absent_shift.tif\" needs the grid "
                "\"zavrin_absent_shift.tif\", which is not installed in PROJ's data folder; without it no "
                "point can be converted."},
        // Bound systems, judged by the system they bind: what PROJ prints for EPSG:31467, and the
        // WKT a NAD83 / UTM 19N LAS file carries with its TOWGS84.
        CrsCase{"BoundByTowgs84",
                "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
                "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs +type=crs",
                true, ""},
        CrsCase{
            "WktWithTowgs84",
            "PROJCS[\"NAD83 / UTM zone 19N\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
            "SPHEROID[\"GRS 1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],"
            "TOWGS84[0,0,0,0,0,0,0],AUTHORITY[\"EPSG\",\"6269\"]],PRIMEM[\"Greenwich\",0,"
            "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
            "AUTHORITY[\"EPSG\",\"4269\"]],PROJECTION[\"Transverse_Mercator\"],"
            "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-69],"
            "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
            "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
            "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]",
            true, ""},
        CrsCase{"BoundGeographic2dRefused", "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2 +type=crs",
                false,
                "\"+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2 +type=crs\" is not a projected, "
                "compound or 3D coordinate system."},
        // A horizontal shift grid that is missing, said the same way with and without +type=crs.
        CrsCase{
            "NadgridsMissing", "+proj=utm +zone=33 +ellps=GRS80 +nadgrids=zavrin_absent_shift.gsb +type=crs",
            false,
            "\"+proj=utm +zone=33 +ellps=GRS80 +nadgrids=zavrin_absent_shift.gsb +type=crs\" needs the grid "
            "\"zavrin_absent_shift.gsb\", which is not installed in PROJ's data folder; without it no "
            "point can be converted."},
        CrsCase{"NadgridsMissingWithoutCrsType",
                "+proj=utm +zone=33 +ellps=GRS80 +nadgrids=zavrin_absent_shift.gsb", false,
                "\"+proj=utm +zone=33 +ellps=GRS80 +nadgrids=zavrin_absent_shift.gsb\" needs the grid "
                "\"zavrin_absent_shift.gsb\", which is not installed in PROJ's data folder; without it no "
                "point can be converted."},
        // A grid marked optional is used when it is there and skipped when it is not.
        CrsCase{"OptionalNadgridMissing",
                "+proj=utm +zone=33 +ellps=GRS80 +nadgrids=@zavrin_absent_shift.gsb +type=crs", true, ""},
        CrsCase{"OptionalAndRequiredNadgrids",
                "+proj=utm +zone=33 +ellps=GRS80 +nadgrids=@zavrin_optional.gsb,zavrin_absent_shift.gsb "
                "+type=crs",
                false,
                "\"+proj=utm +zone=33 +ellps=GRS80 +nadgrids=@zavrin_optional.gsb,zavrin_absent_shift.gsb "
                "+type=crs\" needs the grid \"zavrin_absent_shift.gsb\", which is not installed"},
        CrsCase{"OptionalGeoidGridMissing",
                "+proj=utm +zone=33 +datum=WGS84 +geoidgrids=@zavrin_absent_geoid.tif +type=crs", true, ""},
        // Unreadable records: empty, and a WKT record holding only quotes.
        CrsCase{
            "EmptyText", "", false,
            "Unknown coordinate system \"\": PROJ reads it as neither an authority code, a WKT text nor a "
            "PROJ string"},
        CrsCase{"OnlyQuotes", "\"\"\n", false,
                "Unknown coordinate system \"\": PROJ reads it as neither an authority code, a WKT text nor "
                "a PROJ string"},
        CrsCase{
            "OnlySingleQuotes", "''", false,
            "Unknown coordinate system \"''\": PROJ reads it as neither an authority code, a WKT text nor "
            "a PROJ string"},
        CrsCase{"ProjStringWithAnInstalledGeoidGrid",
                "+proj=utm +zone=33 +datum=WGS84 +geoidgrids=egm96_15.gtx +type=crs", true, ""},
        CrsCase{"Geographic3d", "EPSG:4979", true, ""}, CrsCase{"Geocentric", "EPSG:4978", true, ""},
        CrsCase{"Projected", "EPSG:32633", true, ""},
        CrsCase{"ProjString", "+proj=utm +zone=33 +datum=WGS84 +units=m +type=crs", true, ""},
        CrsCase{"CompoundProjectedVertical", "EPSG:32633+5773", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// a and b are the two texts to compare; same is the answer expected in either order.
struct SameCase {
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

class SameCoordinateSystem : public testing::TestWithParam<SameCase> {};

TEST_P(SameCoordinateSystem, ComparesWhatTheTextsMeanNotTheirBytes) {
    const SameCase& c = GetParam();
    // Asked both ways round, since the answer must not depend on which text comes first.
    EXPECT_EQ(same_coordinate_system(c.a, c.b), c.same);
    EXPECT_EQ(same_coordinate_system(c.b, c.a), c.same);
}

// Texts PROJ cannot read still count as the same when their bytes are equal. An unreadable text
// never matches a readable one here, and a code matches a PROJ string that spells out the same
// system.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameCoordinateSystem,
    testing::Values(SameCase{"CodeAndProjString", "EPSG:32633",
                             "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs +type=crs", true},
                    SameCase{"NeighbouringZones", "EPSG:32633", "EPSG:32634", false},
                    SameCase{"ByteEqualUnreadable", "not a system", "not a system", true},
                    SameCase{"UnreadableAgainstAKnownOne", "not a system", "EPSG:32633", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoordinateSystems, NamesAndWktOfAProjectedSystem) {
    std::string error;
    const auto utm = make_crs("EPSG:32633", error);
    ASSERT_TRUE(utm) << error;
    EXPECT_EQ(utm->name(), "WGS 84 / UTM zone 33N");
    // PROJCS is the keyword of the older WKT 1 form; WKT 2 would begin with PROJCRS. A change of
    // the WKT version written by wkt() fails here.
    EXPECT_EQ(utm->wkt().rfind("PROJCS[\"WGS 84 / UTM zone 33N\"", 0), 0u);
    const auto compound = make_crs("EPSG:32633+5773", error);
    ASSERT_TRUE(compound) << error;
    // A compound name carries both parts, the horizontal system and the height system, so each is
    // looked for separately instead of fixing how they are joined.
    EXPECT_NE(compound->name().find("UTM zone 33N"), std::string::npos);
    EXPECT_NE(compound->name().find("EGM96"), std::string::npos);
}

// A PROJ data folder holding the database and the EGM96 geoid grid but not the EGM2008 one, as
// on a machine where only the smaller grid package is installed.
class DataFolderWithoutEgm2008 : public testing::Test {
protected:
    void SetUp() override {
        // The folder of the database in use is taken as the installed data folder, so the test
        // follows whatever PROJ this machine has.
        const std::filesystem::path database = proj_context_get_database_path(nullptr);
        const std::filesystem::path installed = database.parent_path();
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, with
        // folder_ left empty.
        ASSERT_TRUE(std::filesystem::exists(installed / "egm96_15.gtx"))
            << "proj-data's EGM96 grid is missing";
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() / ("zavrin-proj-data-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Links avoid copying the database. proj.db must be among them, or no EPSG code could be
        // looked up in this folder. create_symlink throws if the link already exists.
        for (const char* file : {"proj.db", "egm96_15.gtx"})
            std::filesystem::create_symlink(installed / file, folder_ / file);
        // Switched once both links are in place, so the systems made in the test body find the
        // database and the EGM96 grid.
        set_proj_data_dir(folder_);
    }
    void TearDown() override {
        // Reset before the folder is deleted, so that later tests are not left pointing at a
        // folder that is gone.
        set_proj_data_dir({});
        std::error_code ignored;
        // remove_all deletes the links themselves and does not follow them, so the installed files
        // stay. The error_code overload reports a failed removal without throwing, and the result
        // is ignored.
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

TEST_F(DataFolderWithoutEgm2008, HeightsNeedTheirGeoidGridOrTheSystemIsRefused) {
    std::string error;
    // 3855 is the EGM2008 height system. The code is known to the database, so the refusal comes
    // from the absent grid and not from an unknown system.
    EXPECT_FALSE(make_crs("EPSG:32633+3855", error));
    EXPECT_EQ(error,
              "WGS 84 / UTM zone 33N + EGM2008 height needs the grid \"us_nga_egm08_25.tif\", which is not "
              "installed in PROJ's data folder; without it every height would be wrong.");
    // EPSG:4326 alone is refused as a 2D system, but with a height it is compound and passes that
    // check; here too the missing grid must be what stops it.
    EXPECT_FALSE(make_crs("EPSG:4326+3855", error));
    EXPECT_NE(error.find("\"us_nga_egm08_25.tif\""), std::string::npos) << error;

    // The EGM96 grid is there: heights drop by the geoid undulation (about 46 m here).
    const auto egm96 = make_crs("EPSG:32633+5773", error);
    ASSERT_TRUE(egm96) << error;
    std::vector<CrsPoint> out;
    ASSERT_TRUE(egm96->from_wgs84(std::vector<GeodeticPoint>{{48.0, 15.0, 500.0}}, out));
    // 500 m above the ellipsoid less about 46.45 m of undulation. Had the grid been skipped
    // silently, the height would come back as 500 and miss by far more than the tolerance.
    EXPECT_NEAR(out[0][2], 453.55, 0.05);
    // Systems without heights of their own are not affected.
    EXPECT_TRUE(make_crs("EPSG:32633", error)) << error;
}

// PROJ's own command-line tool, run on the same points.
std::vector<CrsPoint> cs2cs(const std::string& target, const std::vector<GeodeticPoint>& points) {
    std::ostringstream input;
    // The default of six significant digits would turn 13.404954 into 13.405, a shift of about 3 m
    // on the ground, against a tolerance of 1 mm.
    input.precision(12);
    // Latitude goes first because EPSG:4979, the source system in the command, has its axes in
    // that order.
    for (const auto& p : points)
        input << p.latitude_deg << ' ' << p.longitude_deg << ' ' << p.height_m << '\n';
    // The points stand in single quotes as numbers and line breaks, so printf finds no format sign
    // in them. target is not quoted and must be a single shell word, as the codes used here are.
    // cs2cs writes six decimals, well below the 1 mm compared.
    const std::string command = "printf '" + input.str() + "' | cs2cs -f %.6f EPSG:4979 " + target;
    std::vector<CrsPoint> out;
    // popen succeeds once the shell starts, even if cs2cs is not installed; then no line arrives
    // and the result stays empty. Reading also ends at the first line that is not three numbers,
    // so callers must compare the sizes before they index.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    CrsPoint p;
    while (std::fscanf(pipe, "%lf %lf %lf", &p[0], &p[1], &p[2]) == 3) out.push_back(p);
    ::pclose(pipe);
    return out;
}

TEST(CoordinateSystems, ProjectedPointsAgreeWithCs2cs) {
    // The longitudes lie within zone 33, which spans 12 to 18 degrees, with 12.0001 and 17.999
    // close to its two edges. One height is below the ellipsoid.
    const std::vector<GeodeticPoint> points{{52.520008, 13.404954, 34.0},
                                            {48.1351, 15.9, 520.25},
                                            {60.0, 12.0001, -10.0},
                                            {45.5, 17.999, 1200.0}};
    // Two projected systems on different datums, a geocentric one with X, Y and Z in metres, and a
    // compound one whose third value is a height above the geoid.
    for (const char* target : {"EPSG:32633", "EPSG:25833", "EPSG:4978", "EPSG:32633+5773"}) {
        std::string error;
        const auto crs = make_crs(target, error);
        ASSERT_TRUE(crs) << error;
        std::vector<CrsPoint> ours;
        ASSERT_TRUE(crs->from_wgs84(points, ours));
        const auto theirs = cs2cs(target, points);
        // Fatal, because the loop below indexes theirs by the same i; it also makes a missing tool
        // a failure instead of a comparison of nothing.
        ASSERT_EQ(theirs.size(), points.size()) << "cs2cs (proj-bin) did not run for " << target;
        for (std::size_t i = 0; i < points.size(); ++i) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(ours[i][k], theirs[i][k], 0.001) << target << " point " << i;
        }
        std::vector<GeodeticPoint> back;
        ASSERT_TRUE(crs->to_wgs84(ours, back));
        ASSERT_EQ(back.size(), points.size());
        // The way back starts from our own output, so it checks that to_wgs84 undoes from_wgs84
        // for each target. 1e-9 degrees of latitude is about 0.1 mm.
        EXPECT_NEAR(back[1].latitude_deg, points[1].latitude_deg, 1e-9);
        EXPECT_NEAR(back[1].longitude_deg, points[1].longitude_deg, 1e-9);
        EXPECT_NEAR(back[1].height_m, points[1].height_m, 1e-6);
    }
}

// A bound system converts through the Helmert it brings, as cs2cs does with the same PROJ string;
// a system whose optional geoid grid is absent converts as the same system without it.
TEST(CoordinateSystems, BoundAndOptionalGridSystemsConvert) {
    // The seven towgs84 values are three shifts in metres, three rotations in arc seconds and a
    // scale in parts per million.
    const std::string bound =
        "+proj=tmerc +lat_0=0 +lon_0=15 +k=1 +x_0=5500000 +y_0=0 +ellps=bessel "
        "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs +type=crs";
    std::string error;
    const auto crs = make_crs(bound, error);
    ASSERT_TRUE(crs) << error;
    std::vector<CrsPoint> ours;
    ASSERT_TRUE(crs->from_wgs84(std::vector<GeodeticPoint>{{52.520008, 13.404954, 34.0}}, ours));
    // Unlike in the helper above, the source is a longlat PROJ string, so longitude comes first.
    // The doubled backslash leaves the line break for the shell's printf to expand. bound stays
    // unquoted on purpose of syntax: its parts must reach cs2cs as separate words after +to.
    FILE* pipe = ::popen(("printf '13.404954 52.520008 34\\n' | cs2cs -f %.6f +proj=longlat +datum=WGS84 "
                          "+type=crs +to " +
                          bound)
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    CrsPoint theirs{};
    // The count is kept and checked after pclose, since a failing ASSERT returns at once and would
    // leave the pipe open.
    const int read = std::fscanf(pipe, "%lf %lf %lf", &theirs[0], &theirs[1], &theirs[2]);
    ::pclose(pipe);
    ASSERT_EQ(read, 3) << "cs2cs (proj-bin) did not run";
    EXPECT_NEAR(ours[0][0], theirs[0], 0.001);
    EXPECT_NEAR(ours[0][1], theirs[1], 0.001);
    // 598 m of datum shift: the Helmert was applied, not left out.
    std::vector<CrsPoint> unshifted;
    // The same projection and ellipsoid without +towgs84, so whatever separates the two results
    // comes from the datum shift.
    ASSERT_TRUE(
        make_crs("+proj=tmerc +lat_0=0 +lon_0=15 +k=1 +x_0=5500000 +y_0=0 +ellps=bessel +units=m +type=crs",
                 error)
            ->from_wgs84(std::vector<GeodeticPoint>{{52.520008, 13.404954, 34.0}}, unshifted));
    // If the shift were dropped, both results would be equal and the distance 0. The agreement
    // with cs2cs alone would not show that if both sides left it out.
    EXPECT_GT(std::hypot(ours[0][0] - unshifted[0][0], ours[0][1] - unshifted[0][1]), 50.0);

    // The @ before the grid name makes it optional, so the system is accepted although the file
    // does not exist.
    const auto optional =
        make_crs("+proj=utm +zone=33 +datum=WGS84 +geoidgrids=@zavrin_absent_geoid.tif +type=crs", error);
    ASSERT_TRUE(optional) << error;
    std::vector<CrsPoint> with, without;
    const std::vector<GeodeticPoint> point{{48.0, 15.0, 500.0}};
    ASSERT_TRUE(optional->from_wgs84(point, with));
    // EPSG:32633 has no height system of its own, so the 500 m pass through unchanged; the
    // optional grid must leave the same three values.
    ASSERT_TRUE(make_crs("EPSG:32633", error)->from_wgs84(point, without));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(with[0][k], without[0][k], 0.001);
}

TEST(CoordinateSystems, PointsOutsideTheSystemReportFalse) {
    std::string error;
    const auto utm = make_crs("EPSG:32633", error);
    ASSERT_TRUE(utm) << error;
    // Filled beforehand to show that a call with no points empties the output and still counts as
    // a success.
    std::vector<CrsPoint> out{{1, 2, 3}};
    EXPECT_TRUE(utm->from_wgs84({}, out));
    EXPECT_TRUE(out.empty());

    // A latitude of 95 degrees does not exist, so the second point must fail while the first is
    // good.
    const std::vector<GeodeticPoint> mixed{{52.0, 15.0, 0.0}, {95.0, 15.0, 0.0}};
    EXPECT_FALSE(utm->from_wgs84(mixed, out));
    // A failed point does not shorten the output: it keeps one entry per input, and the good point
    // before it is still usable. The test does not look at what the failed entry holds.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::isfinite(out[0][0]) && std::isfinite(out[0][1]));

    // The way back behaves differently: the output ends before the first point that fails. The
    // third point is as good as the first, yet only one result comes out, so indexes past the
    // failure must not be read.
    const std::vector<CrsPoint> back_in{out[0], {1e300, 1e300, 0.0}, out[0]};
    std::vector<GeodeticPoint> back;
    EXPECT_FALSE(utm->to_wgs84(back_in, back));
    EXPECT_EQ(back.size(), 1u);
}

// code is the full text expected from utm_epsg_code, including the EPSG prefix.
struct ZoneCase {
    const char* name;
    GeodeticPoint point;
    const char* code;
};

class UtmZoneTable : public testing::TestWithParam<ZoneCase> {};

TEST_P(UtmZoneTable, ZoneByLongitudeAndHemisphere) {
    EXPECT_EQ(utm_epsg_code(GetParam().point), GetParam().code);
}

// Expected zones are the whole part of (longitude + 180) / 6, plus 1: 15.2 gives 32.53 and so zone
// 33. Codes start with 326 in the north, which includes the equator, and 327 in the south.
// Longitude 180 would come out as 61 and is held at 60. At 60 N, 5 E the UTM grid's exception
// would say zone 32, but plain 31 is expected.
INSTANTIATE_TEST_SUITE_P(Cases, UtmZoneTable,
                         testing::Values(ZoneCase{"Origin", {0.0, 0.0, 0.0}, "EPSG:32631"},
                                         ZoneCase{"CapeTown", {-33.9, 18.4, 0.0}, "EPSG:32734"},
                                         ZoneCase{"Lon15", {48.0, 15.2, 0.0}, "EPSG:32633"},
                                         ZoneCase{"Lon180", {10.0, 180.0, 0.0}, "EPSG:32660"},
                                         ZoneCase{"LonMinus180", {10.0, -180.0, 0.0}, "EPSG:32601"},
                                         ZoneCase{"NorwayHasNoSpecialZone", {60.0, 5.0, 0.0}, "EPSG:32631"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoordinateSystems, MovedContextStillConverts) {
    std::string error;
    auto first = make_crs("EPSG:32633", error);
    ASSERT_TRUE(first);
    // Covers move construction into a new object; the assignment below covers moving into one that
    // already holds a system.
    CrsContext moved = std::move(*first);
    auto second = make_crs("EPSG:4978", error);
    ASSERT_TRUE(second);
    moved = std::move(*second);
    std::vector<CrsPoint> out;
    ASSERT_TRUE(moved.from_wgs84(std::vector<GeodeticPoint>{{0.0, 0.0, 0.0}}, out));
    // At latitude and longitude 0 the geocentric X equals the WGS 84 semi-major axis, 6378137 m.
    // The value shows that moved now converts with the second system and no longer with the UTM
    // zone.
    EXPECT_NEAR(out[0][0], 6378137.0, 1e-6);
}

TEST(CrsConversion, MapAndEnuPointsReachTheChosenSystem) {
    Georeference g{48.2, 15.2, 300.0, {}};
    g.result.status = AlignmentStatus::Aligned;
    // Yaw and translation are both non-zero, so a conversion that skipped either would miss the
    // expected point by metres.
    g.result.yaw_rad = 0.3;
    g.result.translation_m = {5.0, -2.0, 1.0};
    std::string error;
    // An empty text asks for the UTM zone of the georeference's origin: longitude 15.2 lies in
    // zone 33 north.
    const auto automatic = make_export_crs("", g, error);
    ASSERT_TRUE(automatic) << error;
    EXPECT_EQ(automatic->definition(), "EPSG:32633");
    // A system chosen by name is held to the same rules as in make_crs, with the same sentence.
    EXPECT_FALSE(make_export_crs("EPSG:4326", g, error));
    EXPECT_EQ(error, "\"EPSG:4326\" is not a projected, compound or 3D coordinate system.");

    const std::vector<std::array<double, 3>> map_points{{0.0, 0.0, 0.0}, {10.0, 20.0, -3.0}};
    std::vector<CrsPoint> projected;
    ASSERT_TRUE(map_points_to_crs(g, map_points, *automatic, projected));
    std::vector<CrsPoint> expected;
    // The expected value takes the two steps separately, map to latitude, longitude and height,
    // then into the system. The second point is the one compared, as a wrong yaw shows only away
    // from the centre of rotation.
    const Eigen::Vector3d far = g.map_to_geodetic({10.0, 20.0, -3.0});
    ASSERT_TRUE(automatic->from_wgs84(std::vector<GeodeticPoint>{{far.x(), far.y(), far.z()}}, expected));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(projected[1][k], expected[0][k], 1e-6);

    // ENU points about the origin: the origin itself lands on the origin's projection.
    const LocalEnuFrame frame(48.2, 15.2, 300.0);
    // The frame has the same origin as g but no yaw or translation, so its zero point must match
    // the projection of 48.2, 15.2, 300 itself.
    std::vector<CrsPoint> from_enu, origin;
    ASSERT_TRUE(
        enu_points_to_crs(frame, std::vector<std::array<double, 3>>{{0.0, 0.0, 0.0}}, *automatic, from_enu));
    ASSERT_TRUE(automatic->from_wgs84(std::vector<GeodeticPoint>{{48.2, 15.2, 300.0}}, origin));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(from_enu[0][k], origin[0][k], 1e-6);
    // The sentence uses the system's name, not the EPSG code it was made from.
    EXPECT_EQ(points_outside_text(*automatic), "some points lie outside WGS 84 / UTM zone 33N");
}

}  // namespace
}  // namespace zavrin::gnss
