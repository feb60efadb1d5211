/*
 * Checks stem detection stage by stage on synthetic points whose right answers are known: slicing,
 * circle fits, the choice of upright points, clustering, taper, merging and then whole detections.
 * The helpers append cylinders, arcs and branches to a point vector, and the end-to-end tests
 * derive a parallel vector of heights from it, so points must be complete before their heights are
 * taken. Random shapes get a fixed seed per call, which makes each cloud independent of test
 * order. Noise-free input is compared exactly or very tightly, while noisy input gets tolerances
 * of millimetres to centimetres.
 */
#include "forest/stem_detection.hpp"
#include "forest/stem_slice_fitting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zavrin::forest {
namespace {

using Points = std::vector<Eigen::Vector3d>;

// Points on a vertical cylinder over flat terrain at z = 0, so heights equal z.
void add_cylinder(Points& points, double cx, double cy, double diameter, double from_h, double to_h,
                  double arc_deg, std::uint32_t seed, int per_metre = 1500) {
    // Each call owns its generator, so adding or reordering cylinders in a test leaves the points
    // of the others unchanged as long as they keep their seeds.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> height(from_h, to_h);
    std::uniform_real_distribution<double> angle(0.0, arc_deg * std::numbers::pi / 180.0);
    std::normal_distribution<double> noise(0.0, 0.002);
    // The density is per metre of height, not per area: 1500 points over 3.2 m gives 4800 points
    // whatever the diameter or arc, so a narrow arc is sampled more densely.
    const int count = static_cast<int>(per_metre * (to_h - from_h));
    for (int i = 0; i < count; ++i) {
        const double a = angle(random);
        const double r = diameter / 2.0 + noise(random);
        // The angle and radius are drawn in statements of their own, leaving one draw in this
        // call, so the unspecified order of argument evaluation cannot change the sequence.
        points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a), height(random));
    }
}

// Index i here belongs to point i. Taking z as height holds because these tests put the ground at
// z = 0; on other terrain the ground height would have to be subtracted.
std::vector<double> heights_of(const Points& points) {
    std::vector<double> heights;
    for (const auto& p : points) heights.push_back(p.z());
    return heights;
}

// Noise-free points around the centre (5, -2), both ends of the arc included. Dividing by count -
// 1 needs at least two points. An arc of 354 degrees with 60 points has steps of 354 / 59 = 6
// degrees, which also leaves 6 degrees between the last and the first point, so none is
// duplicated.
std::vector<Point2d> arc(double diameter, double arc_deg, int count) {
    std::vector<Point2d> points;
    for (int i = 0; i < count; ++i) {
        const double a = arc_deg * std::numbers::pi / 180.0 * i / (count - 1);
        points.emplace_back(5.0 + diameter / 2.0 * std::cos(a), -2.0 + diameter / 2.0 * std::sin(a));
    }
    return points;
}

TEST(StemSlices, DefaultBandHasThirteenSlicesByRepeatedAddition) {
    // The comparisons below are exact down to the last bit. Computing the same bounds by another
    // formula, such as start plus index times step, may round differently and fail here although
    // the slices are equally good.
    const auto slices = stem_slices(StemConfig{});
    ASSERT_EQ(slices.size(), 13u);
    EXPECT_EQ(slices[0].mid_m, 0.6);
    EXPECT_EQ(slices[1].mid_m, 0.7999999999999999);
    EXPECT_EQ(slices[2].mid_m, 0.9999999999999999);
    EXPECT_EQ(slices[12].bottom_m, 2.9000000000000004);
    EXPECT_EQ(slices[12].mid_m, 3.0000000000000004);
    StemConfig none;
    // A band whose end equals its start has no room for a slice, which gives an empty list.
    none.slice_end_m = none.slice_start_m;
    EXPECT_TRUE(stem_slices(none).empty());
}

TEST(StemSlices, ABandOfCountlessSlicesIsRefusedInsteadOfAllocated) {
    StemConfig config;
    config.slice_step_m = 0.0;  // counts as 0.001
    config.slice_end_m = 100.0;
    // The default band starts at 0.5 m, so 99.5 m in steps of 0.001 m makes 99500 slices, still an
    // accepted number.
    EXPECT_EQ(stem_slices(config).size(), 99500u);
    // At the same step this band would need about 1e15 slices; an empty result is expected in
    // place of a shortened list.
    config.slice_end_m = 1.0e12;
    EXPECT_TRUE(stem_slices(config).empty());
}

TEST(StemSlices, GeneratorSeedsFollowTheSliceIndex) {
    EXPECT_EQ(slice_seed(0), 12345u);
    // The sum is 2654448106, which still fits 32 bits, so this pair of checks does not exercise
    // wrap-around.
    EXPECT_EQ(slice_seed(1), static_cast<std::uint32_t>(12345u + 2654435761u));
}

struct CircleCase {
    const char* name;
    double diameter;
    double arc_deg;
    int count;
    bool accepted;
    double coverage_deg;  // checked when accepted
};

class StemCircleFit : public ::testing::TestWithParam<CircleCase> {};

TEST_P(StemCircleFit, AcceptsOnlyTrunkLikeArcs) {
    const CircleCase& c = GetParam();
    // A fresh generator with the seed of slice 0 gives each case the same random sequence,
    // whichever cases ran before it.
    std::mt19937 generator(slice_seed(0));
    const auto points = arc(c.diameter, c.arc_deg, c.count);
    const auto circle = fit_stem_circle(points, StemConfig{}, generator);
    // This must be an ASSERT: the lines below dereference the circle, which is empty for a
    // rejected arc or a failed fit.
    ASSERT_EQ(circle.has_value(), c.accepted);
    if (!c.accepted) return;
    // The points lie on the circle up to rounding, so a correct fit recovers its size and centre
    // almost exactly. Noisy points would need a far wider tolerance.
    EXPECT_NEAR(2.0 * circle->radius_m, c.diameter, 1e-6);
    EXPECT_NEAR(circle->x_m, 5.0, 1e-6);
    EXPECT_NEAR(circle->angular_coverage_deg, c.coverage_deg, 1.0);
    EXPECT_EQ(circle->point_count, c.count);
}

// The last two cases differ in a single point and pin the minimum at ten. The half circle and the
// sixty-degree arc share diameter and count, so the arc alone decides between them. The names
// become test names, for which GoogleTest takes letters, digits and underscores and requires
// uniqueness.
INSTANTIATE_TEST_SUITE_P(Cases, StemCircleFit,
                         ::testing::Values(CircleCase{"full_circle", 0.3, 354.0, 60, true, 354.0},
                                           CircleCase{"half_circle", 0.3, 180.0, 40, true, 180.0},
                                           CircleCase{"sixty_degree_arc", 0.3, 60.0, 40, false, 0.0},
                                           CircleCase{"too_thin", 0.04, 300.0, 40, false, 0.0},
                                           CircleCase{"too_thick", 1.6, 300.0, 80, false, 0.0},
                                           CircleCase{"ten_points_suffice", 0.3, 300.0, 10, true, 300.0},
                                           CircleCase{"nine_points_are_too_few", 0.3, 300.0, 9, false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Points along a horizontal branch leaving (cx, cy) towards `azimuth` at height h, with shoots
// and needles a few centimetres around its axis.
void add_branch(Points& points, double cx, double cy, double h, double azimuth, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Heights get half of this spread, a sigma of 0.01 m. A branch at 1.2 m therefore stays well
    // inside a slice from 1.1 m to 1.3 m, ten sigmas from either bound.
    std::normal_distribution<double> spread(0.0, 0.02);
    for (double t = 0.15; t < 1.5; t += 0.005) {
        points.emplace_back(cx + t * std::cos(azimuth) + spread(random),
                            cy + t * std::sin(azimuth) + spread(random), h + 0.5 * spread(random));
    }
}

struct UprightCase {
    const char* name;
    // A plain function pointer suffices because the lambdas in the tables capture nothing; a
    // capturing lambda would not convert to it.
    void (*make)(Points& points);
    bool kept;  // all of the slice's points, or none
};

class UprightSlicePoints : public ::testing::TestWithParam<UprightCase> {};

// The slice from 1.1 m to 1.3 m keeps the points of upright surfaces and only those.
TEST_P(UprightSlicePoints, KeepsStemsAndLeavesBranchesOut) {
    Points points;
    GetParam().make(points);
    const auto heights = heights_of(points);
    std::size_t in_slice = 0;
    // The bottom bound belongs to the slice and the top bound does not, so a point on a shared
    // bound counts in one slice.
    for (double h : heights) in_slice += h >= 1.1 && h < 1.3 ? 1 : 0;
    // Without enough points in the slice, keeping none of them would prove nothing for the branch
    // cases.
    ASSERT_GT(in_slice, 50u);
    const std::size_t kept = upright_slice_points(points, heights, 1.1, 1.3).size();
    // Stems may lose up to two percent of their points: of 300 in the slice, 294 must stay.
    // Branches get no such allowance.
    if (GetParam().kept)
        EXPECT_GE(kept, in_slice * 98 / 100) << kept << " of " << in_slice;
    else
        EXPECT_EQ(kept, 0u) << kept << " of " << in_slice;
}

const UprightCase kUprightCases[] = {
    {"StemSurface", [](Points& p) { add_cylinder(p, 1.0, 2.0, 0.25, 0.0, 3.0, 180.0, 21); }, true},
    {"StemInScanLinesNineCentimetresApart",
     [](Points& p) {
         // The lines near 1.19 m and 1.28 m alone put 120 points into the tested slice, more than
         // the 50 the test demands.
         for (double h = 0.02; h < 3.0; h += 0.09) {
             for (int k = 0; k < 60; ++k) {
                 const double a = std::numbers::pi * k / 60.0;
                 p.emplace_back(1.0 + 0.125 * std::cos(a), 2.0 + 0.125 * std::sin(a), h);
             }
         }
     },
     true},
    {"StemLeaningTenDegrees",
     [](Points& p) {
         Points upright;
         add_cylinder(upright, 0.0, 0.0, 0.25, 0.0, 3.0, 200.0, 22);
         const double lean = std::tan(10.0 * std::numbers::pi / 180.0);
         // Shifting x in proportion to height shears the cylinder, so each level section stays a
         // circle of the same diameter. At 3 m the shift is 0.176 * 3, about 0.53 m.
         for (const auto& q : upright) p.emplace_back(q.x() + lean * q.z(), q.y(), q.z());
     },
     true},
    {"BranchWithItsNeedles", [](Points& p) { add_branch(p, 0.0, 0.0, 1.2, 0.3, 23); }, false},
    // Whorls 0.32 m apart whose branches point the same way: one above the other in plan view.
    {"BranchesOfTwoWhorlsCrossing",
     [](Points& p) {
         add_branch(p, 0.0, 0.0, 0.9, 0.3, 24);
         // This branch alone lies in the tested slice. The other two are 0.2 m below its bottom
         // and 0.24 m above its top, and their presence in the same plan position must not make
         // this one count as upright.
         add_branch(p, 0.0, 0.0, 1.22, 0.3, 25);
         add_branch(p, 0.0, 0.0, 1.54, 0.3, 26);
     },
     false},
};
INSTANTIATE_TEST_SUITE_P(Surfaces, UprightSlicePoints, ::testing::ValuesIn(kUprightCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StemClusters, PointsExactlyTheLinkDistanceApartChainIntoOneCluster) {
    std::vector<Point2d> points;
    // The link distance is inclusive, and it applies between neighbours: the chain spans 49 *
    // 0.125 = 6.125 m. With a step like 0.1, rounding could push some gaps just over the limit.
    for (int i = 0; i < 50; ++i) points.emplace_back(0.125 * i, 0.0);  // exact binary steps
    points.emplace_back(100.0, 0.0);
    const auto clusters = cluster_points_2d(points, 0.125);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].size(), 50u);
    // Clusters hold indices into the input, not coordinates. The isolated point was added last, at
    // index 50, and is kept as a cluster of one.
    EXPECT_EQ(clusters[1], std::vector<std::size_t>{50});
}

TEST(StemTaper, AnOutlyingSliceIsRejectedAndSteepGrowthFallsBackToTheMedian) {
    CircleStack stack;
    for (int i = 0; i < 13; ++i) {
        const double h = 0.6 + 0.2 * i;
        // The seventh slice, at 1.8 m, would be 0.295 m wide on the line but is given 0.45 m.
        const double d = (i == 6) ? 0.45 : 0.30 - 0.01 * (h - 1.3);  // a branch whorl widens one slice
        stack.push_back({h, SliceCircle{0.0, 0.0, d / 2.0, 0.005, 200.0, 50}});
    }
    const auto taper = fit_stem_taper(stack);
    ASSERT_TRUE(taper.has_value());
    // The other twelve slices lie on one line, so this tolerance is met only if the outlier is
    // left out entirely; merely giving it less weight would still shift the result.
    EXPECT_NEAR(taper->intercept_m + taper->slope * 1.3, 0.30, 1e-9);

    // Diameters here grow by 0.04 m per 0.2 m of height, a slope of +0.2. No slice is an outlier,
    // so the slope itself must trigger the fallback: a constant diameter equal to the median in
    // the band.
    CircleStack growing;
    for (int i = 0; i < 8; ++i)
        growing.push_back({1.0 + 0.2 * i, SliceCircle{0.0, 0.0, 0.1 + 0.02 * i, 0.0, 0.0, 0}});
    const auto fallback = fit_stem_taper(growing);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->slope, 0.0);
    EXPECT_EQ(fallback->intercept_m, *median_diameter_in_band(growing, 1.0, 1.6));
}

// Sets just the fields these merge tests vary. Their expectations take the distance between two
// candidates to be the difference of their x.
Stem candidate(double x, double dbh, int slices, double rms) {
    Stem stem;
    stem.x_m = x;
    stem.dbh_m = dbh;
    stem.slice_count = slices;
    stem.fit_rms_m = rms;
    return stem;
}

TEST(StemMerge, NearStemsMergeTransitivelyKeepingTheBestSupported) {
    const StemConfig config;
    // 0.3 m apart with DBH 0.25 and 0.3: limit 0.45, the one with more slices stays.
    auto merged = merge_near_stems({candidate(0.0, 0.25, 5, 0.01), candidate(0.3, 0.3, 7, 0.01)}, config);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].x_m, 0.3);
    // Equal slices: the smaller residual; a full tie keeps the earlier one.
    merged = merge_near_stems({candidate(0.0, 0.2, 5, 0.02), candidate(0.2, 0.2, 5, 0.01)}, config);
    EXPECT_EQ(merged.at(0).x_m, 0.2);
    merged = merge_near_stems({candidate(0.0, 0.2, 5, 0.01), candidate(0.2, 0.2, 5, 0.01)}, config);
    EXPECT_EQ(merged.at(0).x_m, 0.0);
    // A-B and B-C within their limits, A-C not: one stem; a far stem stays after it.
    merged = merge_near_stems({candidate(0.0, 0.2, 4, 0.01), candidate(10.0, 0.2, 4, 0.01),
                               candidate(0.28, 0.2, 4, 0.01), candidate(0.56, 0.2, 6, 0.01)},
                              config);
    // Neighbours are 0.28 m apart and the ends 0.56 m, so the ends join through the middle one.
    // The survivor is the last candidate given, with six slices, yet it comes before the far stem,
    // which was given second.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].x_m, 0.56);
    EXPECT_EQ(merged[1].x_m, 10.0);
}

TEST(StemDetection, FindsCylindersWithTheirDiameterCurveAndVolume) {
    Points points;
    add_cylinder(points, 2.0, 3.0, 0.32, 0.0, 3.2, 220.0, 1);
    add_cylinder(points, 6.0, 3.0, 0.18, 0.0, 3.2, 300.0, 2);
    add_cylinder(points, 9.0, 3.0, 0.25, 1.7, 3.2, 300.0, 3);  // starts too high: no stem
    points.emplace_back(2.0, 3.0, 14.0);                       // the top of the first tree
    const auto heights = heights_of(points);
    const auto stems = detect_stems_stacked(points, heights, StemConfig{});
    ASSERT_EQ(stems.size(), 2u);
    EXPECT_NEAR(stems[0].x_m, 2.0, 0.01);
    EXPECT_NEAR(stems[0].dbh_m, 0.32, 0.005);
    EXPECT_NEAR(stems[1].dbh_m, 0.18, 0.005);
    // The cylinder reaches from 0 to 3.2 m and so fills the whole default band of 0.5 m to 3.1 m,
    // hence all thirteen slices.
    EXPECT_EQ(stems[0].slice_count, 13);
    EXPECT_TRUE(stems[0].dbh_at_breast_height);
    EXPECT_EQ(stems[0].height_m, 14.0);
    // The next step, 3.1 m, would lie above the middle of the top slice at 3.0 m, so the curve
    // ends at 2.6 m.
    ASSERT_EQ(stems[0].curve.size(), 5u);  // 0.6, 1.1, 1.6, 2.1, 2.6
    EXPECT_NEAR(stems[0].curve_top_m, 2.6, 1e-9);
    // The volume covers the 2.0 m between the curve's ends, not the 14 m height: 0.0804 m2 * 2.0
    // m, about 0.161 m3.
    EXPECT_NEAR(stems[0].volume_m3, std::numbers::pi * 0.32 * 0.32 / 4.0 * 2.0, 0.002);

    const auto single = detect_stems_single_slice(points, heights, StemConfig{});
    ASSERT_EQ(single.size(), 2u);
    // A single slice has no stack behind it, so the count stays zero and there is no curve, though
    // the same number of stems is found.
    EXPECT_EQ(single[0].slice_count, 0);
    EXPECT_TRUE(single[0].curve.empty());
}

struct MissedCase {
    const char* name;
    void (*make)(Points& points);
    double x;  // of the centre in the slice nearest breast height, at 1.3 m to 1.5 m
};

class StemsTheUprightPointsMiss : public ::testing::TestWithParam<MissedCase> {};

// A stem whose upright points are too few for circles is still found, where it stands at breast
// height and with its diameter.
TEST_P(StemsTheUprightPointsMiss, AreFoundFromAllPointsOfTheirSlices) {
    Points points;
    GetParam().make(points);
    const auto stems = detect_stems_stacked(points, heights_of(points), StemConfig{});
    ASSERT_EQ(stems.size(), 1u);
    EXPECT_NEAR(stems[0].dbh_m, 0.25, 0.015);
    // The y of 2.0 is shared by all the cases, so a new case must keep its axis there at breast
    // height.
    EXPECT_LT(std::hypot(stems[0].x_m - GetParam().x, stems[0].y_m - 2.0), 0.03);
    EXPECT_TRUE(stems[0].dbh_at_breast_height);
}

const MissedCase kMissedCases[] = {
    {"LeaningTwentyFiveDegrees",
     [](Points& p) {
         // Seen from the side it leans towards (+x) on 220 degrees; standing at (1, 2) at breast
         // height, its foot 0.6 m away.
         Points upright;
         add_cylinder(upright, 0.0, 0.0, 0.25, 0.0, 3.0, 220.0, 31);
         // The cylinder's arc runs from 0 to 220 degrees; turning it back by 110 centres it on +x,
         // the direction of the lean.
         const double turn = -110.0 * std::numbers::pi / 180.0;
         const double lean = std::tan(25.0 * std::numbers::pi / 180.0);
         for (const auto& q : upright) {
             const double x = q.x() * std::cos(turn) - q.y() * std::sin(turn);
             const double y = q.x() * std::sin(turn) + q.y() * std::cos(turn);
             // Subtracting 1.3 makes the axis pass through x = 1 at breast height. In the middle
             // of the slice, at 1.4 m, it has moved on by 0.1 * 0.466, giving the expected x of
             // about 1.047.
             p.emplace_back(1.0 + x + lean * (q.z() - 1.3), 2.0 + y, q.z());
         }
     },
     1.0 + 0.1 * std::tan(25.0 * std::numbers::pi / 180.0)},
    {"InScanLinesThirteenCentimetresApart",
     [](Points& p) {
         // At this spacing a 0.2 m slice holds one or two lines, 60 or 120 points: ample for a
         // circle once all points are used, since ten can suffice.
         for (double h = 0.02; h < 3.0; h += 0.13) {
             for (int k = 0; k < 60; ++k) {
                 const double a = std::numbers::pi * k / 60.0;
                 p.emplace_back(1.0 + 0.125 * std::cos(a), 2.0 + 0.125 * std::sin(a), h);
             }
         }
     },
     1.0},
    // Upright points show it only below 1.1 m, a stack too low to measure its diameter at breast
    // height: the stem of all the points, which has it, takes its place.
    {"SeenWholeBelowAndInScanLinesAbove",
     [](Points& p) {
         add_cylinder(p, 1.0, 2.0, 0.25, 0.0, 1.1, 220.0, 32);
         // The lines at 1.25 m and 1.41 m are the sole points of the slices from 1.1 m to 1.3 m
         // and from 1.3 m to 1.5 m, the two around breast height.
         for (double h = 1.25; h < 3.0; h += 0.16) {
             for (int k = 0; k < 60; ++k) {
                 const double a = std::numbers::pi * k / 60.0;
                 p.emplace_back(1.0 + 0.125 * std::cos(a), 2.0 + 0.125 * std::sin(a), h);
             }
         }
     },
     1.0},
};
INSTANTIATE_TEST_SUITE_P(Stems, StemsTheUprightPointsMiss, ::testing::ValuesIn(kMissedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StemDetection, ANonPositiveCurveStepIsBoundedInsteadOfLoopingForever) {
    Points points;
    add_cylinder(points, 0.0, 0.0, 0.3, 0.0, 3.2, 300.0, 4);
    StemConfig config;
    config.curve_step_m = 0.0;
    const auto stems = detect_stems_stacked(points, heights_of(points), config);
    ASSERT_EQ(stems.size(), 1u);
    // From 0.6 m to 3.0 m in steps of 0.001 m there are 2401 samples; the limit leaves one more
    // for rounding.
    EXPECT_LE(stems[0].curve.size(), 2402u);
    // A negative step would walk away from the top of the curve, so it has to be bounded as well,
    // without losing the stem.
    config.curve_step_m = -1.0;
    EXPECT_EQ(detect_stems_stacked(points, heights_of(points), config).size(), 1u);
}

TEST(StemDetection, MismatchedOrEmptyInputGivesNoStems) {
    Points points;
    add_cylinder(points, 0.0, 0.0, 0.3, 0.0, 3.2, 300.0, 5);
    auto heights = heights_of(points);
    // One height fewer than points breaks the pairing by index, and the expected answer is no
    // stems, not a result from the part that still matches.
    heights.pop_back();
    EXPECT_TRUE(detect_stems_stacked(points, heights, StemConfig{}).empty());
    EXPECT_TRUE(detect_stems_stacked({}, {}, StemConfig{}).empty());
    // The cylinder stands about 70 m from (50, 50), so no point is near and the height is zero.
    EXPECT_EQ(stem_height(points, heights_of(points), 50.0, 50.0, 1.0), 0.0);
}

}  // namespace
}  // namespace zavrin::forest
