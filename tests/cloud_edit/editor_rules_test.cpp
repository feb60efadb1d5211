/*
 * Checks the rules behind the point-cloud editor as plain functions of their inputs: crop boxes
 * from fractions or a height band, the sentence on units, the export format taken from a path, the
 * order of class counts, the framing box of a tree and the tally of kept and selected points. The
 * table-driven suites pair a struct of inputs and expected results with one test body, and the
 * name field becomes the test's suffix. The crop tests share one constant box, while the tree and
 * tally tests build their own data. The tally test takes a single-pass count as its reference and
 * compares chunked runs with it.
 */
#include "cloud_edit/editor_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavrin::desktop {
namespace {

LodBounds box(Vec3d min, Vec3d max) {
    LodBounds b;
    b.min = min;
    b.max = max;
    return b;
}

// The sides measure 20, 40 and 10, all different, so a mix-up of axes changes the result.
const LodBounds kBounds = box({10, 20, 100}, {30, 60, 110});

struct FractionCase {
    const char* name;
    // Low x, y, z, then high x, y, z, each a share of the side: 0.25 of x gives 10 + 0.25 * 20 =
    // 15.
    std::array<double, 6> fractions;
    Vec3d min, max;
};

class CropFractions : public ::testing::TestWithParam<FractionCase> {};

TEST_P(CropFractions, GiveTheBox) {
    const auto crop = crop_from_fractions(kBounds, GetParam().fractions);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(crop->enabled);
    EXPECT_EQ(crop->min, GetParam().min);
    EXPECT_EQ(crop->max, GetParam().max);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, CropFractions,
    ::testing::Values(FractionCase{"InOrder", {0.25, 0.25, 0, 0.75, 0.75, 1}, {15, 30, 100}, {25, 50, 110}},
                      FractionCase{"Reversed", {0.75, 0.75, 1, 0.25, 0.25, 0}, {15, 30, 100}, {25, 50, 110}},
                      FractionCase{"Clamped", {-1, 0, 0.5, 1.5, 1, 0.5}, {10, 20, 105}, {30, 60, 105}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CropFractions, EmptyBoundsGiveNoBox) {
    EXPECT_FALSE(crop_from_fractions(LodBounds{}, {0, 0, 0, 1, 1, 1}));
}

TEST(HeightBand, KeepsTheCropsPlanAndMeasuresFromTheLowestPoint) {
    // A band needs its low end below its high end: equal ends give no box, and neither does a NaN.
    EXPECT_FALSE(height_band_crop(kBounds, {}, 2, 2));
    EXPECT_FALSE(height_band_crop(kBounds, {}, std::nan(""), 3));
    const auto whole = height_band_crop(kBounds, {}, 1, 3);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->min, (Vec3d{10, 20, 101}));
    EXPECT_EQ(whole->max, (Vec3d{30, 60, 103}));
    const CropBox crop{true, {12, 22, 104}, {14, 24, 105}};
    // The crop's x and y survive but its heights 104 to 105 are replaced. The band counts from the
    // bounds' lowest z, 100, and may pass them: -1 gives 99, and 20 gives 120 although the bounds
    // end at 110.
    const auto cropped = height_band_crop(kBounds, crop, -1, 20);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->min, (Vec3d{12, 22, 99}));
    EXPECT_EQ(cropped->max, (Vec3d{14, 24, 120}));
}

struct UnitsCase {
    const char* name;
    const char* units;
    const char* crs;
    const char* file_wkt;
    const char* sentence;
};

class UnitsSentence : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(UnitsSentence, SaysWhereTheUnitsComeFrom) {
    const UnitsCase& c = GetParam();
    EXPECT_EQ(units_sentence(c.units, c.crs, c.file_wkt), c.sentence);
}

// Any declared value displaces the file's text: DeclaredBoth says feet although its WKT says
// metre. FromTheFile takes the outer PROJCS name, not the GEOGCS nested in it.
INSTANTIATE_TEST_SUITE_P(
    Editor, UnitsSentence,
    ::testing::Values(UnitsCase{"Nothing", "", "", "", "unspecified (native source coordinates)"},
                      UnitsCase{"DeclaredSystemOnly", "", "EPSG:25832", "",
                                "units unspecified, EPSG:25832 (declared here, not read from the file)"},
                      UnitsCase{"DeclaredBoth", "feet", "local", "PROJCS[\"x\",UNIT[\"metre\",1]]",
                                "feet, local (declared here, not read from the file)"},
                      UnitsCase{"FromTheFile", "", "",
                                "PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\"],UNIT[\"metre\",1]]",
                                "metres, ETRS89 / UTM zone 32N (from the file)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorExportFormat, TakesTheLastExtensionInAnyCase) {
    EXPECT_EQ(editor_export_format("/a/b.PLY"), MapExportFormat::Ply);
    EXPECT_EQ(editor_export_format("b.Pcd"), MapExportFormat::Pcd);
    EXPECT_EQ(editor_export_format("b.las"), MapExportFormat::Las);
    EXPECT_EQ(editor_export_format("x.tmp.LaZ"), MapExportFormat::Laz);
    // A bare ".laz" has no stem, and the dot in "dir.las/name" belongs to the folder, so neither
    // counts as an extension.
    for (const char* refused : {"b.e57", "b", "b.laz.tmp", ".laz", "dir.las/name"}) {
        EXPECT_FALSE(editor_export_format(refused)) << refused;
    }
}

TEST(ClassCounts, LargestFirstAndEqualCountsByHigherCode) {
    std::array<std::uint64_t, 256> counts{};
    counts[2] = 5;
    counts[9] = 7;
    counts[64] = 5;
    const auto ordered = ordered_class_counts(counts);
    // Pairs are count, then class code; classes with a zero count are left out.
    const std::vector<std::pair<std::uint64_t, int>> expected{{7, 9}, {5, 64}, {5, 2}};
    EXPECT_EQ(ordered, expected);
}

TEST(RobustTreeBox, FewLeavesFrameTheFullBoundsAndManyLeaveOutStrayOnes) {
    CloudLodTree tree;
    tree.bounds = box({0, 0, 0}, {1000, 1000, 1000});
    LodNode root;
    root.edge = 1000;
    root.children = {1, -1, -1, -1, -1, -1, -1, -1};
    tree.nodes.push_back(root);
    LodNode leaf;
    leaf.edge = 2;
    leaf.point_count = 1000;
    tree.nodes.push_back(leaf);
    const LodBounds few = robust_tree_box(tree);
    // A single leaf is too few to judge strays by, so the full 1000 comes back rather than the
    // leaf's extent of 2.
    EXPECT_EQ(few.max, tree.bounds.max);
    // Two hundred dense leaves along x near the origin and one far leaf of one point.
    tree.nodes.pop_back();
    for (int i = 0; i < 200; ++i) {
        leaf.origin = {static_cast<double>(i), 0, 0};
        tree.nodes.push_back(leaf);
    }
    leaf.origin = {990, 990, 990};
    leaf.point_count = 1;
    tree.nodes.push_back(leaf);
    const LodBounds robust = robust_tree_box(tree);
    // The expected values fit leaf centres, origin plus half the edge of 2. The dense centres run
    // from x = 1 to 200, so a maximum below 200 shuts out the far leaf at 991 and trims the dense
    // end too, while z stays at 0 + 1.
    EXPECT_LT(robust.max[0], 200.0);
    EXPECT_GE(robust.min[0], 1.0);
    EXPECT_EQ(robust.max[2], 1.0);
}

// Taken in strides or in one go, the in-memory tally counts alike; a cancel set beforehand stops it.
TEST(TallyPositions, CountsAlikeInAnyStrideAndStopsOnCancel) {
    std::vector<Vec3d> positions;
    std::vector<std::uint8_t> classes;
    for (int i = 0; i < 20; ++i) {
        // The steps keep x clear of the polygon edges at -0.5 and 0, where rounding could decide
        // the side. Five points lie left of -0.5 and five more between -0.5 and 0.
        positions.push_back({-0.95 + 0.1 * i, 0.0, 0.0});
        classes.push_back(static_cast<std::uint8_t>(i % 3));
    }
    CloudSelection left;
    left.polygon = {{-1.0, -1.0}, {0.0, -1.0}, {0.0, 1.0}, {-1.0, 1.0}};
    // The delete goes by place, not by class: the five points left of -0.5 carry classes 0, 1, 2,
    // 0, 1.
    CloudEdit drop_first_class;
    drop_first_class.kind = CloudEditKind::Delete;
    drop_first_class.selection.polygon = {{-1.0, -1.0}, {-0.5, -1.0}, {-0.5, 1.0}, {-1.0, 1.0}};
    const std::vector<CloudEdit> edits{drop_first_class};
    CloudTally whole(edits, &left, {0, 0, 0}, 100);
    whole.add(positions, classes);
    const ResidentSummary expected = whole.take();
    // Without these guards, two tallies that counted nothing would agree and the comparisons below
    // would prove nothing.
    ASSERT_GT(expected.kept_points, 0u);
    ASSERT_GT(expected.selected_points, 0u);
    // Stride 1 goes point by point, 3 leaves a last chunk of two out of 20, and 100 exceeds the
    // input and takes it in one go.
    for (const std::size_t stride : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
        const TreeTally tally =
            tally_positions(positions, classes, edits, &left, {0, 0, 0}, 100, nullptr, stride);
        EXPECT_FALSE(tally.cancelled);
        EXPECT_EQ(tally.summary.kept_points, expected.kept_points) << stride;
        EXPECT_EQ(tally.summary.selected_points, expected.selected_points) << stride;
        EXPECT_EQ(tally.summary.class_counts, expected.class_counts) << stride;
    }
    const std::atomic<bool> cancel{true};
    const TreeTally stopped = tally_positions(positions, classes, edits, &left, {0, 0, 0}, 100, &cancel, 3);
    EXPECT_TRUE(stopped.cancelled);
    // Zero kept points shows that the flag is read before the first stride is counted.
    EXPECT_EQ(stopped.summary.kept_points, 0u);
}

}  // namespace
}  // namespace zavrin::desktop
