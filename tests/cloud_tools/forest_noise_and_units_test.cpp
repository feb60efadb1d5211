// The editor's forest run on a plot as users bring it: with noise above the canopy that the file
// or the editor's outlier tool classed as noise, and in a coordinate system measured in US survey
// feet. Either way the trees come out with the heights and areas of the clean plot in metres.

#include "cloud_tools/editor_tools.hpp"
#include "cloud_tools/forest_tool.hpp"
#include "georef/coordinate_systems.hpp"

#include "synthetic_conifers.hpp"
#include "town_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

using forest::testing::ConiferStand;

// North Carolina's state plane in US survey feet, as a LAS writer stores it.
const std::string north_carolina_feet =
    "PROJCS[\"NAD83 / North Carolina (ftUS)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4269\"]],"
    "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",36.1666666666667],"
    "PARAMETER[\"false_easting\",2000000],UNIT[\"US survey foot\",0.304800609601219,"
    "AUTHORITY[\"EPSG\",\"9003\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
    "AUTHORITY[\"EPSG\",\"2264\"]]";

class ForestRunOfThePinePlot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stand_ = new ConiferStand(forest::testing::make_pine_plot());
        points_ = new std::vector<Vec3d>();
        for (const auto& p : stand_->points) points_->push_back({p.x(), p.y(), p.z()});
        clean_ = new ForestToolOutcome(run_forest_tool(*points_, 5.0, {}));
    }
    static void TearDownTestSuite() {
        delete clean_;
        delete points_;
        delete stand_;
    }

    // The clean run's trees and plot area: each tree found where the clean run has one, with its
    // height, diameter and crown. `run` gives places in `unit` about `origin`, measures in metres.
    static void expect_the_clean_plot(const ForestToolOutcome& run, const CloudLengthUnit& unit,
                                      const Vec3d& origin, double tolerance_m) {
        ASSERT_TRUE(clean_->result);
        ASSERT_TRUE(run.result);
        const std::vector<forest::Tree>& trees = run.result->trees;
        ASSERT_EQ(trees.size(), clean_->result->trees.size());
        for (const forest::Tree& expected : clean_->result->trees) {
            const auto found = std::find_if(trees.begin(), trees.end(), [&](const forest::Tree& t) {
                return std::hypot((t.x_m - origin[0]) * unit.metres - expected.x_m,
                                  (t.y_m - origin[1]) * unit.metres - expected.y_m) < tolerance_m + 0.05;
            });
            ASSERT_NE(found, trees.end()) << "no tree at " << expected.x_m << ", " << expected.y_m;
            EXPECT_NEAR(found->height_m, expected.height_m, tolerance_m) << "tree " << expected.id;
            EXPECT_NEAR(found->dbh_m, expected.dbh_m, tolerance_m) << "tree " << expected.id;
            EXPECT_NEAR(found->crown_area_m2, expected.crown_area_m2,
                        0.02 * expected.crown_area_m2 + tolerance_m)
                << "tree " << expected.id;
            EXPECT_NEAR((found->ground_z_m - origin[2]) * unit.height_metres, expected.ground_z_m,
                        tolerance_m + 0.02)
                << "tree " << expected.id;
        }
        EXPECT_NEAR(run.plot_area_m2, clean_->plot_area_m2, 0.001 * clean_->plot_area_m2);
    }

    static ConiferStand* stand_;
    static std::vector<Vec3d>* points_;
    static ForestToolOutcome* clean_;
};

ConiferStand* ForestRunOfThePinePlot::stand_ = nullptr;
std::vector<Vec3d>* ForestRunOfThePinePlot::points_ = nullptr;
ForestToolOutcome* ForestRunOfThePinePlot::clean_ = nullptr;

// Returns from birds and haze 5 to 25 m above the crowns, over every stem, each classed as noise:
// the file's high noise (18) for some, the editor's outlier class (7) for the others, the file
// calling those plain unclassified points.
TEST_F(ForestRunOfThePinePlot, PointsClassedAsNoiseAreLeftOutAndCounted) {
    std::vector<Vec3d> points = *points_;
    std::vector<std::uint8_t> classes(points.size(), 1);
    double top = 0.0;
    for (const Vec3d& p : points) top = std::max(top, p[2]);
    std::vector<Vec3d> flagged_by_the_editor;
    for (std::size_t i = 0; i < stand_->trees.size(); ++i) {
        const auto& tree = stand_->trees[i];
        const Vec3d noise{tree.stem_x + 0.3, tree.stem_y, top + 5.0 + static_cast<double>(i)};
        points.push_back(noise);
        if (i % 2 == 0) {
            classes.push_back(18);
        } else {
            classes.push_back(1);
            flagged_by_the_editor.push_back(noise);
        }
    }
    const PositionColumn column(points);
    ToolJobInput input;
    input.resident_positions = &column;
    input.resident_classes = &classes;
    input.crop = {true, {-100, -100, -100}, {100, 100, 100}};
    CloudEdit classify_outliers;
    classify_outliers.kind = CloudEditKind::ClassifyAs;
    classify_outliers.classification = 7;
    classify_outliers.selection = voxel_selection(0.05, flagged_by_the_editor);
    input.edits.push_back(classify_outliers);
    input.leave_out_noise = true;

    const GatheredPoints gathered = gather_tool_points(input);
    ASSERT_TRUE(gathered.message.empty()) << gathered.message;
    EXPECT_EQ(gathered.noise_left_out, stand_->trees.size());
    EXPECT_EQ(gathered.positions, *points_);
    expect_the_clean_plot(run_forest_tool(gathered.positions, 5.0, {}), {}, {0, 0, 0}, 1e-9);
}

// The plot where North Carolina's state plane puts it, in feet, with its heights in feet too or,
// under a compound system, in metres: the run measures it in metres and gives its places back in
// the cloud's units.
TEST_F(ForestRunOfThePinePlot, APlotInUsSurveyFeetHasTheHeightsAndAreasOfItsMetres) {
    const CloudLengthUnit feet_unit = forest_length_unit(north_carolina_feet);
    ASSERT_TRUE(feet_unit.refusal.empty()) << feet_unit.refusal;
    ASSERT_DOUBLE_EQ(feet_unit.metres, 0.304800609601219);
    ASSERT_DOUBLE_EQ(feet_unit.height_metres, feet_unit.metres);
    CloudLengthUnit heights_in_metres = feet_unit;
    heights_in_metres.height_metres = 1.0;
    for (const CloudLengthUnit& unit : {feet_unit, heights_in_metres}) {
        SCOPED_TRACE(::testing::Message() << "heights in units of " << unit.height_metres << " m");
        const Vec3d site{2'031'250.0, 786'400.0, 312.0};
        std::vector<Vec3d> cloud;
        for (const Vec3d& p : *points_)
            cloud.push_back({site[0] + p[0] / unit.metres, site[1] + p[1] / unit.metres,
                             site[2] + p[2] / unit.height_metres});
        const ForestToolOutcome run = run_forest_tool(cloud, 5.0, {}, unit);
        ASSERT_TRUE(run.result);
        expect_the_clean_plot(run, unit, site, 0.03);

        // The terrain grid and the class voxels are in the cloud's units, as wide as the metric run's.
        const forest::TerrainGrid& grid = run.result->dtm;
        EXPECT_NEAR(grid.cell_size_m, clean_->result->dtm.cell_size_m / unit.metres, 1e-9);
        EXPECT_NEAR(grid.origin_x * unit.metres, clean_->result->dtm.origin_x + site[0] * unit.metres, 0.3);
        ASSERT_TRUE(run.edit && run.edit->class_map);
        EXPECT_NEAR(run.edit->class_map->voxel_size, 0.05 / unit.metres, 1e-12);
        ASSERT_TRUE(clean_->edit && clean_->edit->class_map);
        std::size_t classified = 0, classified_in_metres = 0;
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            classified += run.edit->class_map->class_at(cloud[i]).has_value();
            classified_in_metres += clean_->edit->class_map->class_at((*points_)[i]).has_value();
        }
        EXPECT_GE(static_cast<double>(classified),
                  classified_in_metres - 0.002 * static_cast<double>(cloud.size()));

        // Framing a tree takes its height in metres up from its foot in the cloud's units.
        const forest::Tree& tree = run.result->trees.front();
        const TreeFrame frame = tree_frame(tree, unit);
        EXPECT_NEAR((frame.high[2] - tree.ground_z_m) * unit.height_metres, tree.height_m + 1.0, 1e-9);
    }
}

// A real airborne scan of a town with gardens and trees, as a user brings it, with 22 returns
// 25 m above its highest point that the editor's outlier tool classed: the forest run leaves them
// out, and no tree reaches above the scan.
TEST(ForestRunOfARealScan, NoTreeReachesIntoTheNoiseTheOutlierToolClassed) {
    const std::vector<Vec3d> scene = testing::read_town_scan();
    ASSERT_GT(scene.size(), 600'000u);
    double top = scene.front()[2];
    for (const Vec3d& p : scene) top = std::max(top, p[2]);
    // Over the trees the scan alone shows, where a bird or haze over the canopy would be.
    const ForestToolOutcome scan_alone = run_forest_tool(scene, 5.0, {});
    ASSERT_TRUE(scan_alone.result);
    ASSERT_GE(scan_alone.result->trees.size(), 11u);
    std::vector<Vec3d> points = scene;
    for (std::size_t i = 0; i < 22; ++i) {
        const forest::Tree& tree = scan_alone.result->trees[i % 11];
        points.push_back({tree.x_m + 0.5 * static_cast<double>(i / 11), tree.y_m, top + 25.0});
    }
    const OutlierOutcome outliers = run_outlier_tool(points, 16, 2.0, false);
    const PositionColumn column(points);
    ToolJobInput input;
    input.resident_positions = &column;
    input.crop = {true, {-1e9, -1e9, -1e9}, {1e9, 1e9, 1e9}};
    input.edits = outliers.edits;
    input.leave_out_noise = true;
    const GatheredPoints gathered = gather_tool_points(input);
    ASSERT_TRUE(gathered.message.empty()) << gathered.message;
    for (const Vec3d& p : gathered.positions) ASSERT_LT(p[2], top + 1.0);
    EXPECT_GE(gathered.noise_left_out, 22u);

    const ForestToolOutcome run = run_forest_tool(gathered.positions, 5.0, {});
    ASSERT_TRUE(run.result);
    ASSERT_FALSE(run.result->trees.empty());
    for (const forest::Tree& tree : run.result->trees)
        EXPECT_LE(tree.ground_z_m + tree.height_m, top + 0.5)
            << "tree " << tree.id << " " << tree.height_m << " m";
}

// The coordinate system as a cloud's file or the operator's declaration gives it, WKT or a code,
// read as the editor reads it before a forest run.
struct UnitCase {
    const char* name;
    std::string crs;
    double metres;
    double height_metres;
    std::string refusal;
};

class ForestLengthUnit : public ::testing::TestWithParam<UnitCase> {};

TEST_P(ForestLengthUnit, ConvertsALengthAndRefusesAnAngleNamingIt) {
    const CloudLengthUnit unit = forest_length_unit(gnss::crs_wkt(GetParam().crs));
    EXPECT_DOUBLE_EQ(unit.metres, GetParam().metres);
    EXPECT_DOUBLE_EQ(unit.height_metres, GetParam().height_metres);
    EXPECT_EQ(unit.refusal, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForestLengthUnit,
    ::testing::Values(
        UnitCase{"none", "", 1.0, 1.0, ""},
        UnitCase{"local_frame", "LOCAL_CS[\"session frame\"]", 1.0, 1.0, ""},
        UnitCase{"metre", "PROJCS[\"UTM\",UNIT[\"metre\",1]]", 1.0, 1.0, ""},
        UnitCase{"us_survey_feet", north_carolina_feet, 0.304800609601219, 0.304800609601219, ""},
        UnitCase{"international_feet", "PROJCS[\"F\",UNIT[\"foot\",0.3048]]", 0.3048, 0.3048, ""},
        // A compound system's heights are in its vertical part's unit.
        UnitCase{"feet_over_heights_in_metres",
                 "COMPD_CS[\"F + H\",PROJCS[\"F\",UNIT[\"foot\",0.3048]],VERT_CS[\"H\",UNIT[\"metre\",1]]]",
                 0.3048, 1.0, ""},
        UnitCase{"metres_over_heights_in_feet",
                 "COMPD_CS[\"M + H\",PROJCS[\"M\",UNIT[\"metre\",1]],VERT_CS[\"H\",UNIT[\"US survey "
                 "foot\",0.304800609601219]]]",
                 1.0, 0.304800609601219, ""},
        UnitCase{"degrees", "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"],UNIT[\"degree\",0.0174532925199433]]", 1.0,
                 1.0,
                 "The forest analysis measures lengths; this cloud's coordinate system is in degree -- "
                 "declare a projected one"},
        UnitCase{"unit_without_length", "PROJCS[\"G\",UNIT[\"link\"]]", 1.0, 1.0,
                 "The forest analysis cannot tell how long the unit \"link\" of this cloud's coordinate "
                 "system is"},
        UnitCase{"heights_without_length",
                 "COMPD_CS[\"M + H\",PROJCS[\"M\",UNIT[\"metre\",1]],VERT_CS[\"H\",UNIT[\"ell\"]]]", 1.0, 1.0,
                 "The forest analysis cannot tell how long the unit \"ell\" of this cloud's coordinate "
                 "system is"},
        UnitCase{"metre_code", "EPSG:32633", 1.0, 1.0, ""},
        UnitCase{"us_survey_feet_code", "EPSG:2264", 0.304800609601219, 0.304800609601219, ""},
        // A 2D geographic system, which no conversion accepts, is still read for its unit.
        UnitCase{"degrees_code", "EPSG:4326", 1.0, 1.0,
                 "The forest analysis measures lengths; this cloud's coordinate system is in degree -- "
                 "declare a projected one"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
