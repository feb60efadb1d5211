/*
 * Writes hand-made stems and trees through the CSV and GeoJSON writers into a scratch folder and
 * compares the files with exact text. Python, ogrinfo and cs2cs, run through the shell, serve as
 * independent readers or references. stem_with_curve and tree_at supply the fixed values that the
 * expected strings repeat, so a change in either builder has to be carried into those strings. A
 * converter adds latitude and longitude to the CSV and replaces the GeoJSON positions; an empty
 * one leaves cloud coordinates alone.
 */
#include "forest/forest_exports.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <proj.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.hpp"

namespace zavrin::forest {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing result becomes an empty string, so a command that gave no output fails its comparison.
// No test here skips when python3, ogrinfo or cs2cs is absent.
std::string run_command(const std::string& command) {
    return test_support::run_command(command).value_or("");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The five decimals of dbh_m show the rounding in the table: 0.31234 is expected as 0.3123.
Stem stem_with_curve(double x, std::vector<StemCurvePoint> curve) {
    Stem stem;
    stem.x_m = x;
    stem.y_m = 2.5;
    stem.dbh_m = 0.31234;
    stem.point_count = 42;
    stem.fit_rms_m = 0.004;
    stem.angular_coverage_deg = 212.5;
    stem.height_m = 17.25;
    stem.curve = std::move(curve);
    return stem;
}

// Only id 2 is small and without a stem, so a pair of trees covers both values. Fields not set
// here keep their defaults, which the expected rows show as zeros.
Tree tree_at(std::uint32_t id, double x, double y) {
    Tree tree;
    tree.id = id;
    tree.x_m = x;
    tree.y_m = y;
    tree.ground_z_m = 101.5;
    tree.dbh_m = 0.3;
    tree.height_m = 18.125;
    tree.point_count = 1234;
    tree.small = id == 2;
    tree.no_stem = id == 2;
    return tree;
}

class ForestExports : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test writes to a relative
    // path when the folder is missing.
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
    std::filesystem::path file(const char* name) const { return folder_.path() / name; }
    test_support::ScratchFolder folder_;
};

TEST_F(ForestExports, StemTablesCountEveryStemAndUseFourDecimals) {
    std::vector<Stem> stems{stem_with_curve(1.0, {{0.6, 0.3}, {1.1, 0.295}}), stem_with_curve(2.0, {}),
                            stem_with_curve(3.0, {{0.6, 0.2}})};
    stems[1].dbh_at_breast_height = false;
    ASSERT_TRUE(write_stems_csv(file("stems.csv"), stems));
    const auto stem_lines = lines_of(read_text(file("stems.csv")));
    ASSERT_EQ(stem_lines.size(), 4u);
    EXPECT_EQ(stem_lines[0],
              "x_m,y_m,dbh_m,point_count,fit_rms_m,angular_coverage_deg,height_m,at_breast_height");
    EXPECT_EQ(stem_lines[1], "1.0000,2.5000,0.3123,42,0.0040,212.5000,17.2500,1");
    EXPECT_EQ(stem_lines[2], "2.0000,2.5000,0.3123,42,0.0040,212.5000,17.2500,0");

    ASSERT_TRUE(write_stem_curves_csv(file("curves.csv"), stems));
    // stem_id is the stem's place in the vector, counted from 1. The second stem has no curve and
    // writes no rows, yet the third keeps id 3 and is not moved up to 2, so the ids still match
    // the rows of the stem table.
    EXPECT_EQ(read_text(file("curves.csv")),
              "stem_id,height_m,diameter_m\n1,0.6000,0.3000\n1,1.1000,0.2950\n3,0.6000,0.2000\n");

    ASSERT_TRUE(write_stems_csv(file("none.csv"), {}));
    EXPECT_EQ(read_text(file("none.csv")),
              "x_m,y_m,dbh_m,point_count,fit_rms_m,angular_coverage_deg,height_m,at_breast_height\n");
}

TEST_F(ForestExports, TreesTableInCloudCoordinatesOrWithEmptyFieldsWhereConversionFails) {
    const std::vector<Tree> trees{tree_at(1, 10.0, 20.0), tree_at(2, 30.0, 40.0)};
    ASSERT_TRUE(write_trees_csv(file("trees.csv"), trees, {}));
    auto lines = lines_of(read_text(file("trees.csv")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "id,x_m,y_m,ground_z_m,dbh_m,fit_rms_m,angular_coverage_deg,height_m,crown_base_height_m,crown_"
              "area_m2,"
              "crown_diameter_m,stem_volume_m3,point_count,edge,small,no_stem");
    EXPECT_EQ(
        lines[2],
        "2,30.0000,40.0000,101.5000,0.3000,0.0000,0.0000,18.1250,0.0000,0.0000,0.0000,0.0000,1234,0,1,1");

    const GeographicConverter failing = [](const Eigen::Vector3d&) {
        return std::optional<Eigen::Vector3d>();
    };
    ASSERT_TRUE(write_trees_csv(file("failing.csv"), trees, failing));
    lines = lines_of(read_text(file("failing.csv")));
    EXPECT_TRUE(lines[0].ends_with(",no_stem,lat_deg,lon_deg"));
    // Three zero flags, then two empty fields: the commas before latitude and longitude stay, so
    // the row keeps as many columns as the header.
    EXPECT_TRUE(lines[1].ends_with(",0,0,0,,"));
}

// A UTM zone 33N to WGS 84 converter of the kind the georeferencing supplies, in (lon, lat, h).
class UtmToWgs84 {
public:
    // Either PROJ call can fail and leave transform_ null, which ready() reports. The normalised
    // transform is a new object, so the raw one is destroyed here. Without normalisation EPSG:4326
    // would come out latitude first, and x and y of the converted point would be swapped.
    UtmToWgs84() {
        context_ = proj_context_create();
        PJ* raw = proj_create_crs_to_crs(context_, "EPSG:32633", "EPSG:4326", nullptr);
        if (raw != nullptr) {
            transform_ = proj_normalize_for_visualization(context_, raw);
            proj_destroy(raw);
        }
    }
    ~UtmToWgs84() {
        // The transform goes first because it was created in this context and must not outlive it.
        if (transform_ != nullptr) proj_destroy(transform_);
        proj_context_destroy(context_);
    }
    // A copy would hold the same two pointers, and its destructor would free them a second time.
    UtmToWgs84(const UtmToWgs84&) = delete;
    UtmToWgs84& operator=(const UtmToWgs84&) = delete;
    bool ready() const { return transform_ != nullptr; }
    // The returned function keeps a pointer to this object, so the object has to outlive it.
    // ready() must hold before the function is called.
    GeographicConverter converter() const {
        return [this](const Eigen::Vector3d& p) -> std::optional<Eigen::Vector3d> {
            const PJ_COORD out = proj_trans(transform_, PJ_FWD, proj_coord(p.x(), p.y(), p.z(), 0.0));
            // proj_trans marks a failed transform with infinite coordinates instead of throwing;
            // these become an empty optional, the converter's sign for no position.
            if (!std::isfinite(out.xyz.x) || !std::isfinite(out.xyz.y)) return std::nullopt;
            return Eigen::Vector3d(out.xyz.x, out.xyz.y, out.xyz.z);
        };
    }

private:
    PJ_CONTEXT* context_ = nullptr;
    PJ* transform_ = nullptr;
};

TEST_F(ForestExports, TreesTableCoordinatesAgreeWithCs2cs) {
    UtmToWgs84 utm;
    ASSERT_TRUE(utm.ready());
    const std::vector<Tree> trees{tree_at(1, 500123.5, 6000456.25), tree_at(2, 431007.125, 5490012.75)};
    ASSERT_TRUE(write_trees_csv(file("trees.csv"), trees, utm.converter()));
    const auto lines = lines_of(read_text(file("trees.csv")));
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < trees.size(); ++i) {
        std::stringstream input;
        // Seventeen digits bring each double to cs2cs unchanged. The stream's default of six would
        // turn 431007.125 into 431007 and move the reference by 12.5 cm.
        input.precision(17);
        input << trees[i].x_m << ' ' << trees[i].y_m << ' ' << trees[i].ground_z_m;
        // cs2cs prints EPSG:4326 in its own axis order: latitude, then longitude.
        const std::string reference =
            run_command("echo '" + input.str() + "' | cs2cs -f %.8f EPSG:32633 EPSG:4326 2>&1");
        // The first two words are latitude and longitude; the height after them is left unread.
        std::stringstream parsed(reference);
        std::string lat, lon;
        ASSERT_TRUE(parsed >> lat >> lon) << reference;
        // i + 1 steps over the header. The comparison is on text, so the table has to print eight
        // decimals, like the %.8f given to cs2cs.
        EXPECT_TRUE(lines[i + 1].ends_with("," + lat + "," + lon)) << lines[i + 1] << " vs " << reference;
    }
}

// The file as Python's own JSON reader sees it, one line of facts per check.
std::string python_summary(const std::filesystem::path& path) {
    // The get calls with defaults let a file without crs or properties print None instead of
    // raising an exception.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "print(d['type'], len(d['features']), repr(d.get('crs',{}).get('properties',{}).get('name')),"
        " d.get('properties',{}).get('coordinates'))\n"
        "for f in d['features']:\n"
        "  g=f['geometry']\n"
        "  print(f['properties']['id'], None if g is None else g['coordinates'], f['properties']['height_m'],"
        " f['properties']['no_stem'])\n";
    // The quoted PY marker stops the shell from expanding anything in the script, and the script's
    // last newline puts the closing PY on a line of its own, which the here-document needs. The
    // path becomes sys.argv[1].
    return run_command("python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path.string() + "' 2>&1");
}

TEST_F(ForestExports, GeoJsonIsReadByPythonAndOgrWithTheNameEscaped) {
    const std::vector<Tree> trees{tree_at(1, 10.0, 20.0), tree_at(2, 30.1234567, 40.0)};
    const std::string name = "Local \"site\" grid \\ v2\ttab";
    ASSERT_TRUE(write_trees_geojson(file("trees.geojson"), trees, name, {}));
    // Python has already decoded the name; its repr then shows the backslash doubled and the tab
    // as an escape. 30.1234567 comes back as 30.123457 because cloud positions are written with
    // six decimals.
    EXPECT_EQ(python_summary(file("trees.geojson")),
              "FeatureCollection 2 'Local \"site\" grid \\\\ v2\\ttab' cloud\n"
              "1 [10.0, 20.0] 18.125 False\n"
              "2 [30.123457, 40.0] 18.125 True\n");
    const std::string ogr = run_command("ogrinfo -ro -al -so '" + file("trees.geojson").string() + "' 2>&1");
    EXPECT_NE(ogr.find("Feature Count: 2"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("Geometry: Point"), std::string::npos) << ogr;
    EXPECT_EQ(json_escape("a\"b\\c"), "a\\\"b\\\\c");
}

TEST_F(ForestExports, GeoJsonWithAFailingConverterOrNoTreesStaysValid) {
    const GeographicConverter failing = [](const Eigen::Vector3d&) {
        return std::optional<Eigen::Vector3d>();
    };
    // With a converter the given name is not written. A refused position gives a null geometry,
    // but the feature and its properties stay in the file.
    ASSERT_TRUE(write_trees_geojson(file("failing.geojson"), {tree_at(1, 1.0, 2.0)}, "ignored", failing));
    EXPECT_EQ(python_summary(file("failing.geojson")),
              "FeatureCollection 1 None None\n1 None 18.125 False\n");
    // An empty name leaves out the crs member, while the note that the coordinates are the cloud's
    // own stays.
    ASSERT_TRUE(write_trees_geojson(file("empty.geojson"), {}, "", {}));
    EXPECT_EQ(python_summary(file("empty.geojson")), "FeatureCollection 0 None cloud\n");

    const GeographicConverter shifting = [](const Eigen::Vector3d& p) {
        return std::optional<Eigen::Vector3d>(Eigen::Vector3d(p.x() / 10.0, p.y() / 10.0, p.z()));
    };
    ASSERT_TRUE(write_trees_geojson(file("geo.geojson"), {tree_at(1, 150.0, 450.0)}, "", shifting));
    // (150, 450) divided by ten gives 15 and 45; the third value is ground_z_m, 101.5, handed to
    // the converter as z. Cloud positions carry two values, converted ones three.
    EXPECT_EQ(python_summary(file("geo.geojson")),
              "FeatureCollection 1 None None\n1 [15.0, 45.0, 101.5] 18.125 False\n");
}

// The layout of the trees GeoJSON is fixed to the character: one feature per line, a space after
// every colon and comma, six decimals in cloud coordinates and in the properties, eight in
// geographic ones, null for a value that is not a number.
TEST_F(ForestExports, GeoJsonFollowsItsLayoutToTheCharacter) {
    Tree measured = tree_at(2, 30.1234567, -40.0);
    measured.crown_area_m2 = std::numeric_limits<double>::quiet_NaN();
    measured.crown_diameter_m = 2.25;
    measured.angular_coverage_deg = 187.0000004;
    measured.edge = true;
    const std::vector<Tree> trees{tree_at(1, 10.0, 20.0), measured};
    ASSERT_TRUE(write_trees_geojson(file("trees.geojson"), trees, "Site \"B\" grid", {}));
    EXPECT_EQ(
        read_text(file("trees.geojson")),
        "{\n"
        "  \"type\": \"FeatureCollection\",\n"
        "  \"properties\": {\"coordinates\": \"cloud\"},\n"
        "  \"crs\": {\"type\": \"name\", \"properties\": {\"name\": \"Site \\\"B\\\" grid\"}},\n"
        "  \"features\": [\n"
        "    {\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [10.000000, "
        "20.000000]}, \"properties\": {\"id\": 1, \"ground_z_m\": 101.500000, \"dbh_m\": 0.300000, "
        "\"fit_rms_m\": 0.000000, \"angular_coverage_deg\": 0.000000, \"height_m\": 18.125000, "
        "\"crown_base_height_m\": 0.000000, \"crown_area_m2\": 0.000000, \"crown_diameter_m\": 0.000000, "
        "\"stem_volume_m3\": 0.000000, \"point_count\": 1234, \"edge\": false, \"small\": false, "
        "\"no_stem\": false}},\n"
        "    {\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [30.123457, "
        "-40.000000]}, \"properties\": {\"id\": 2, \"ground_z_m\": 101.500000, \"dbh_m\": 0.300000, "
        "\"fit_rms_m\": 0.000000, \"angular_coverage_deg\": 187.000000, \"height_m\": 18.125000, "
        "\"crown_base_height_m\": 0.000000, \"crown_area_m2\": null, \"crown_diameter_m\": 2.250000, "
        "\"stem_volume_m3\": 0.000000, \"point_count\": 1234, \"edge\": true, \"small\": true, "
        "\"no_stem\": true}}\n"
        "  ]\n"
        "}\n");

    const GeographicConverter shifting = [](const Eigen::Vector3d& p) {
        return std::optional<Eigen::Vector3d>(Eigen::Vector3d(p.x() / 10.0, p.y() / 10.0, p.z()));
    };
    ASSERT_TRUE(write_trees_geojson(file("geo.geojson"), {tree_at(1, 150.0, 450.0)}, "ignored", shifting));
    const auto lines = lines_of(read_text(file("geo.geojson")));
    ASSERT_EQ(lines.size(), 6u);  // geographic positions need no word on their coordinates
    EXPECT_EQ(lines[2], "  \"features\": [");
    EXPECT_TRUE(
        lines[3].starts_with("    {\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", "
                             "\"coordinates\": [15.00000000, 45.00000000, 101.50000000]}, "
                             "\"properties\": {\"id\": 1, \"ground_z_m\": 101.500000,"))
        << lines[3];

    // What an independent reader makes of it: the refused crown area stays empty.
    const std::string ogr = run_command("ogrinfo -ro -al '" + file("trees.geojson").string() + "' 2>&1");
    EXPECT_NE(ogr.find("crown_area_m2 (Real) = (null)"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("crown_diameter_m (Real) = 2.25"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("POINT (30.123457 -40)"), std::string::npos) << ogr;
}

TEST_F(ForestExports, WritersReportFailuresIncludingOnesFoundAtClose) {
    const std::vector<Stem> stems{stem_with_curve(1.0, {{0.6, 0.3}})};
    const std::vector<Tree> trees{tree_at(1, 1.0, 2.0)};
    const auto missing = folder_.path() / "missing";
    EXPECT_FALSE(write_stems_csv(missing / "a.csv", stems));
    EXPECT_FALSE(write_stem_curves_csv(missing / "b.csv", stems));
    EXPECT_FALSE(write_trees_csv(missing / "c.csv", trees, {}));
    EXPECT_FALSE(write_trees_geojson(missing / "d.geojson", trees, "", {}));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Placed after the missing-folder checks, so those still run on a platform without the device;
    // GTEST_SKIP returns from the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Small files stay in the stream's buffer until close, where the full device refuses them.
    EXPECT_FALSE(write_stems_csv("/dev/full", stems));
    EXPECT_FALSE(write_stem_curves_csv("/dev/full", stems));
    EXPECT_FALSE(write_trees_csv("/dev/full", trees, {}));
    EXPECT_FALSE(write_trees_geojson("/dev/full", trees, "", {}));
}

}  // namespace
}  // namespace zavrin::forest
