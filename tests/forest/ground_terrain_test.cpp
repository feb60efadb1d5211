/*
 * Checks the path from a raw point cloud to terrain heights: the cloth filter flags ground points,
 * rasterize_dtm turns them into a grid of nodes, and sampling that grid gives a point's height
 * above ground. A second part writes the grid as an ESRI ASCII file and reads it back, with
 * gdalinfo as an outside reader. Grid values are stored row by row from the origin upwards in y,
 * while the file starts with the top row, so expected arrays and expected text list the rows in
 * opposite order.
 */
#include "forest/forest_analysis.hpp"
#include "forest/ground_classification.hpp"
#include "forest/terrain_grid.hpp"

#include "support/scratch_folder.hpp"
#include "synthetic_conifers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.hpp"

namespace zavrin::forest {
namespace {

using Points = std::vector<Eigen::Vector3d>;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run_command(const std::string& command) {
    return test_support::run_command(command).value_or("");
}

Points flat_field(double size, double step, double z) {
    Points points;
    // x and y are sums of steps, so rounding decides whether the last line at size is still
    // included.
    for (double x = 0.0; x <= size; x += step) {
        for (double y = 0.0; y <= size; y += step) points.emplace_back(x, y, z);
    }
    return points;
}

// ---- Cloth simulation ------------------------------------------------------------------------

TEST(ClothFilter, SmallCloudsSettleOnTheirLowestPoints) {
    EXPECT_TRUE(cloth_simulation_filter({}, GroundConfig{}).empty());
    const Points one{{3.0, 4.0, 5.0}};
    EXPECT_EQ(cloth_simulation_filter(one, GroundConfig{}), std::vector<std::uint8_t>{1});

    // A vertical line, a pole with no ground around it: the cloth settles at its lowest point,
    // and of the points within the threshold above that only the ones close to it are ground.
    Points line;
    // Heights run from 10.00 to 11.60 in steps of 0.08. Seven points lie within 0.5 m of the
    // lowest, but only 10.00 and 10.08 are expected as ground.
    for (int i = 0; i <= 20; ++i) line.emplace_back(1.0, 1.0, 10.0 + 0.08 * i);
    const auto flags = cloth_simulation_filter(line, GroundConfig{});
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(flags[i], i <= 1 ? 1 : 0) << i;
}

TEST(ClothFilter, WithoutIterationsTheClothStaysOneSpacingBelowTheLowestPoint) {
    GroundConfig config;
    config.max_iterations = 0;
    // Distances to the cloth are 0.5, 0.5, 0.51 and 1.1, so the threshold includes its own value
    // and 1 cm more is out.
    const Points points{{0, 0, 0.0}, {1, 1, 0.0}, {2, 2, 0.01}, {3, 3, 0.6}};
    // The cloth hangs at z = -0.5, so only points up to z = 0 are within 0.5 of it.
    EXPECT_EQ(cloth_simulation_filter(points, config), (std::vector<std::uint8_t>{1, 1, 0, 0}));
}

TEST(GroundClassification, SeparatesGroundFromRaisedObjectsAcrossTiles) {
    // 60 m wide at 40 m tiles: two tile columns; boxes of 2 m stand on a tilted plane.
    Points points;
    std::vector<std::uint8_t> truth;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> along(0.0, 60.0), across(0.0, 20.0), box(-1.0, 1.0), up(0.0, 2.0);
    const auto terrain = [](double x, double y) { return 0.05 * x - 0.04 * y; };
    for (int i = 0; i < 30000; ++i) {
        const double x = along(random), y = across(random);
        points.emplace_back(x, y, terrain(x, y));
        truth.push_back(1);
    }
    // The box at 39.5 spans 38.5 to 40.5 and so crosses the tile border near x = 40. The points of
    // each box start 0.8 m above the terrain, clear of the 0.5 m threshold.
    for (double cx : {10.0, 39.5, 50.0}) {
        for (int i = 0; i < 2000; ++i) {
            const double x = cx + box(random), y = 10.0 + box(random);
            points.emplace_back(x, y, terrain(x, y) + 0.8 + up(random));
            truth.push_back(0);
        }
    }
    EXPECT_EQ(classify_ground(points, GroundConfig{}, GroundTiling{}), truth);
}

TEST(GroundClassification, AFarOutlierNeitherStretchesTheTilesNorBecomesGround) {
    Points points = flat_field(20.0, 0.2, 1.0);
    // This point has the same height as the field, so only its distance can rule it out. Tiles of
    // 40 m reaching that far would number about 250000 by 75000, which the time limit below would
    // expose.
    points.emplace_back(1.0e7, -3.0e6, 1.0);
    const auto start = std::chrono::steady_clock::now();
    const auto flags = classify_ground(points, GroundConfig{}, GroundTiling{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(flags.size(), points.size());
    EXPECT_EQ(flags.back(), 0);
    EXPECT_EQ(std::count(flags.begin(), flags.end() - 1, 1), static_cast<std::ptrdiff_t>(points.size() - 1));
}

// Under a spruce whose drooping branches, needles and stem base outnumber the ground returns
// below it, the terrain stays on the lowest returns: the trunk's ground, the tree's height and
// its breast height are measured from the real ground.
TEST(GroundClassification, TheTerrainUnderADenseCrownStaysOnTheLowestReturns) {
    const testing::ConiferShape shape = testing::dense_spruce_on_level_ground();
    const testing::ConiferPlot plot = testing::make_conifer(shape, 21);
    const ForestAnalysisResult result = run_forest_analysis(plot.points, ForestAnalysisConfig{}, {}, nullptr);
    const TerrainGrid& dtm = result.dtm;
    const double level = testing::conifer_terrain(shape, plot.stem_x, plot.stem_y);
    int nodes = 0;
    for (std::int32_t row = 0; row < dtm.rows; ++row) {
        for (std::int32_t col = 0; col < dtm.cols; ++col) {
            const double x = dtm.origin_x + col * dtm.cell_size_m;
            const double y = dtm.origin_y + row * dtm.cell_size_m;
            const float z = dtm.z[static_cast<std::size_t>(row) * dtm.cols + col];
            // Only nodes under the crown count, and holes are skipped because kNoData is no
            // height.
            if (std::hypot(x - plot.stem_x, y - plot.stem_y) > shape.longest_branch_m || z == kNoData)
                continue;
            ++nodes;
            EXPECT_NEAR(z, level, 0.1) << "node at " << x << ", " << y;
        }
    }
    // Without this the loop could pass by finding nothing but holes. At 0.25 m between nodes, 200
    // of them stand for 12.5 square metres.
    EXPECT_GT(nodes, 200);
    ASSERT_EQ(result.trees.size(), 1u);
    EXPECT_NEAR(result.trees[0].ground_z_m, level, 0.05);
    EXPECT_NEAR(result.trees[0].dbh_m, shape.dbh, 0.01);
}

// ---- Terrain grid ----------------------------------------------------------------------------

struct DtmCase {
    const char* name;
    Points ground;
    DtmConfig config;
    std::int32_t cols, rows;
    std::vector<float> z;
};

class TerrainRaster : public ::testing::TestWithParam<DtmCase> {};

TEST_P(TerrainRaster, NodesHoldTheMedianAndHolesAreFilledOnce) {
    const DtmCase& c = GetParam();
    const TerrainGrid grid = rasterize_dtm(c.ground, c.config);
    EXPECT_EQ(grid.cols, c.cols);
    EXPECT_EQ(grid.rows, c.rows);
    ASSERT_EQ(grid.z.size(), c.z.size());
    for (std::size_t i = 0; i < c.z.size(); ++i) EXPECT_FLOAT_EQ(grid.z[i], c.z[i]) << i;
}

DtmConfig dtm_config(double cell, double fill) {
    return DtmConfig{cell, fill};
}

// Two heights a = 1 at node (0, 0) and b = 3 at node (8, 2): the hole at (0, 2) sees a at 0.5 m
// and b at exactly 2 m; the hole at (0, 1) sees b at 2.016 m, beyond the radius.
const float kWeightedA = static_cast<float>((1.0 / 0.25 + 3.0 / 4.0) / (1.0 / 0.25 + 1.0 / 4.0));

// Two points on one node average to 1.5; of 1, 5 and 2 the middle is 2, where a mean would give
// 2.67. With a fill radius of 0, points at x = 0 and 0.5 take columns 0 and 2 of a 0.25 m grid and
// column 1 stays a hole. A cell size of 0 is treated as 0.001 m, so x = 0.002 lands on column 2 as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerrainRaster,
    ::testing::Values(
        DtmCase{"no_ground", {}, {}, 0, 0, {}}, DtmCase{"one_point", {{5.0, 6.0, 7.0}}, {}, 1, 1, {7.0f}},
        DtmCase{
            "even_count_takes_the_mean_of_the_middle", {{0.1, 0.1, 1.0}, {0.1, 0.1, 2.0}}, {}, 1, 1, {1.5f}},
        DtmCase{"odd_count_takes_the_middle",
                {{0.0, 0.0, 1.0}, {0.0, 0.0, 5.0}, {0.0, 0.0, 2.0}},
                {},
                1,
                1,
                {2.0f}},
        DtmCase{"no_fill_radius_leaves_holes",
                {{0.0, 0.0, 1.0}, {0.5, 0.0, 3.0}},
                dtm_config(0.25, 0.0),
                3,
                1,
                {1.0f, kNoData, 3.0f}},
        DtmCase{"zero_cell_behaves_as_a_millimetre",
                {{0.0, 0.0, 1.0}, {0.002, 0.0, 3.0}},
                dtm_config(0.0, 0.0),
                3,
                1,
                {1.0f, kNoData, 3.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerrainRasterFill, NeighboursCountUpToTheRadiusAndNotBeyond) {
    const TerrainGrid grid = rasterize_dtm(Points{{0.0, 0.0, 1.0}, {2.0, 0.5, 3.0}}, DtmConfig{});
    ASSERT_EQ(grid.cols, 9);
    ASSERT_EQ(grid.rows, 3);
    // Weights are one over the squared distance: 4 for the value 1 at 0.5 m and 0.25 for the value
    // 3 at 2 m, which gives 4.75 / 4.25, about 1.118. Filled holes are not used as sources; the
    // one at (0, 1) in between would otherwise pull the result.
    EXPECT_FLOAT_EQ(grid.z[2 * 9 + 0], kWeightedA);
    EXPECT_FLOAT_EQ(grid.z[1 * 9 + 0], 1.0f);
    EXPECT_FLOAT_EQ(grid.z[0 * 9 + 8],
                    static_cast<float>((3.0 / 0.25 + 1.0 / 4.0) / (1.0 / 0.25 + 1.0 / 4.0)));
}

TEST(TerrainRasterBounds, AFarGroundOutlierDoesNotStretchTheGrid) {
    Points ground = flat_field(10.0, 0.1, 2.0);
    // A grid reaching this point would need some 20 million columns and as many rows. The expected
    // 41 is 10 / 0.25 + 1.
    ground.emplace_back(5.0e6, 5.0e6, 2.0);
    const TerrainGrid grid = rasterize_dtm(ground, DtmConfig{});
    EXPECT_EQ(grid.cols, 41);
    EXPECT_EQ(grid.rows, 41);
    EXPECT_FALSE(grid.sample(5.0e6, 5.0e6).has_value());
}

// The first row lies at y = 20 and the second at 20.25, with nodes at x = 10, 10.25 and 10.5. The
// hole is the middle node of the second row, z[4].
TerrainGrid grid_3x2() {
    TerrainGrid grid;
    grid.origin_x = 10.0;
    grid.origin_y = 20.0;
    grid.cols = 3;
    grid.rows = 2;
    grid.z = {1.0f, 2.0f, 3.0f, 101.3f, kNoData, 5.0f};
    return grid;
}

TEST(TerrainSample, InterpolatesInsideTheNodeLinesOnly) {
    TerrainGrid grid = grid_3x2();
    grid.z[4] = 4.0f;
    EXPECT_DOUBLE_EQ(*grid.sample(10.125, 20.0), 1.5);
    EXPECT_DOUBLE_EQ(*grid.sample(10.5, 20.25), 5.0);  // the last node lines interpolate with themselves
    EXPECT_FALSE(grid.sample(10.5 + 1e-9, 20.0).has_value());
    EXPECT_FALSE(grid.sample(9.999, 20.0).has_value());
    grid.z[4] = kNoData;
    EXPECT_FALSE(grid.sample(10.1, 20.1).has_value());  // one of the four nodes is a hole
    EXPECT_TRUE(std::isnan(normalize_heights(Points{{10.1, 20.1, 0.0}}, grid)[0]));
    // The terrain at (10.5, 20) is 3, so z = 4 becomes a height of 1. The hole does not matter
    // here, because the last column interpolates with itself and not with z[4].
    EXPECT_DOUBLE_EQ(normalize_heights(Points{{10.5, 20.0, 4.0}}, grid)[0], 1.0);
}

// ---- ESRI ASCII grid -------------------------------------------------------------------------

TEST(AsciiGrid, WritesTheHeaderAndRowsFromTheTopAndReadsThemBack) {
    test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto path = folder.path() / "dtm.asc";
    const TerrainGrid grid = grid_3x2();
    ASSERT_TRUE(write_ascii_grid(path, grid));
    // 101.3 has no exact float; its nearest value prints as 101.300003052. Nine decimals are
    // enough to bring these floats back unchanged, which the exact comparison of z below relies
    // on.
    EXPECT_EQ(read_text(path),
              "ncols 3\nnrows 2\nxllcorner 10.000000000\nyllcorner 20.000000000\ncellsize 0.250000000\n"
              "NODATA_value -9999.000000000\n"
              "101.300003052 -9999.000000000 5.000000000\n1.000000000 2.000000000 3.000000000\n");
    const auto back = read_ascii_grid(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->cols, 3);
    EXPECT_EQ(back->rows, 2);
    EXPECT_EQ(back->origin_x, 10.0);
    EXPECT_EQ(back->cell_size_m, 0.25);
    EXPECT_EQ(back->z, grid.z);
}

TEST(AsciiGrid, GdalReadsTheExtentAndTheNoDataValue) {
    test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto path = folder.path() / "dtm.asc";
    ASSERT_TRUE(write_ascii_grid(path, grid_3x2()));
    const std::string info = run_command("gdalinfo -json '" + path.string() + "' 2>&1");
    ASSERT_NE(info.find("\"driverShortName\":\"AAIGrid\""), std::string::npos) << info;
    // The searched text includes gdalinfo's line breaks and indentation, so it depends on how that
    // program lays out its JSON.
    EXPECT_NE(info.find("\"size\":[\n    3,\n    2\n  ]"), std::string::npos) << info;
    EXPECT_NE(info.find("\"noDataValue\":-9999.0"), std::string::npos) << info;
    // Upper-left corner (10, 20.5) and lower-right corner (10.75, 20).
    EXPECT_NE(info.find("\"upperLeft\":[\n      10.0,\n      20.5\n    ]"), std::string::npos) << info;
    // The corner is the outer edge of a cell: three cells of 0.25 m from 10 end at 10.75, though
    // the last node is at 10.5.
    EXPECT_NE(info.find("\"lowerRight\":[\n      10.75,\n      20.0\n    ]"), std::string::npos) << info;
}

TEST(AsciiGrid, FailuresAreReportedAsFalse) {
    test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    EXPECT_FALSE(write_ascii_grid(folder.path() / "empty.asc", TerrainGrid{}));
    EXPECT_FALSE(write_ascii_grid(folder.path() / "missing" / "dtm.asc", grid_3x2()));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    // A full device accepts the open and the buffered writes; only flushing at close fails.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(write_ascii_grid("/dev/full", grid_3x2()));
    }
}

struct ReadCase {
    const char* name;
    const char* text;
    bool readable;
    double origin_x;
    float first_value;  // of node (0, 0)
};

class AsciiGridRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AsciiGridRead, AcceptsOnlyWellFormedHeaders) {
    const ReadCase& c = GetParam();
    test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto path = folder.path() / "grid.asc";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the reader opens the file.
    std::ofstream(path) << c.text;
    const auto grid = read_ascii_grid(path);
    ASSERT_EQ(grid.has_value(), c.readable);
    if (!c.readable) return;
    EXPECT_EQ(grid->origin_x, c.origin_x);
    EXPECT_EQ(grid->z[0], c.first_value);
}

// Keywords are accepted in either case, and XLLCENTER 5 gives an origin of 5 just as a corner
// value would, with no half-cell shift. The file's own -32768 turns into kNoData. A seventh
// keyword or a missing NODATA_value makes the file unreadable, as do fewer values than columns
// times rows. In the last case that product is 4e18 while a single value follows, so the reader
// has to fail without room for that many values.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiGridRead,
    ::testing::Values(
        ReadCase{"centre_keyword_in_capitals",
                 "NCOLS 1\nnrows 1\nXLLCENTER 5\nyllcorner 0\ncellsize 1\nnodata_value -1\n7\n", true, 5.0,
                 7.0f},
        ReadCase{"own_nodata_value_becomes_the_hole",
                 "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -32768\n-32768\n",
                 true, 0.0, kNoData},
        ReadCase{"seventh_keyword",
                 "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\nextra 2\n3\n",
                 false, 0.0, 0.0f},
        ReadCase{"no_nodata_line", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n3\n", false, 0.0,
                 0.0f},
        ReadCase{"too_few_values",
                 "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n3\n", false, 0.0,
                 0.0f},
        ReadCase{"absurd_size",
                 "ncols 2000000000\nnrows 2000000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                 "NODATA_value -1\n3\n",
                 false, 0.0, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::forest
