#include "cloud_tools/euclidean_clusters.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"

#include "town_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>

namespace zavrin::desktop {
namespace {

TEST(EuclideanClusters, EmptyAndNonPositiveTolerance) {
    EXPECT_TRUE(euclidean_clusters({}, {}).labels.empty());
    const std::vector<Vec3d> points{{0, 0, 0}, {0.01, 0, 0}};
    for (double tolerance : {0.0, -1.0, std::nan("")}) {
        const ClusterResult r = euclidean_clusters(points, {tolerance, 1, 10});
        EXPECT_EQ(r.labels, (std::vector<std::int32_t>{-1, -1}));
        EXPECT_TRUE(r.clusters.empty());
    }
}

TEST(EuclideanClusters, ToleranceIsInclusiveAndChainsLink) {
    EXPECT_EQ(euclidean_clusters(std::vector<Vec3d>{{0, 0, 0}, {0.5, 0, 0}}, {0.5, 1, 10}).clusters.size(),
              1u);
    EXPECT_EQ(
        euclidean_clusters(std::vector<Vec3d>{{0, 0, 0}, {0.5000001, 0, 0}}, {0.5, 1, 10}).clusters.size(),
        2u);
    const ClusterResult chain =
        euclidean_clusters(std::vector<Vec3d>{{0, 0, 0}, {0.9, 0, 0}, {1.8, 0, 0}}, {1.0, 1, 10});
    EXPECT_EQ(chain.clusters.size(), 1u);
}

TEST(EuclideanClusters, SizeLimitsAndIndices) {
    std::vector<Vec3d> points{{100, 0, 0}};  // isolated, first in index order
    for (int i = 0; i < 10; ++i) points.push_back({i * 0.1, 0, 0});
    for (int i = 0; i < 3; ++i) points.push_back({50 + i * 0.1, 0, 0});
    ClusterResult r = euclidean_clusters(points, {0.15, 2, 100});
    ASSERT_EQ(r.clusters.size(), 2u);
    EXPECT_EQ(r.labels[0], -1);
    EXPECT_EQ(r.labels[1], 0);  // the next kept cluster still gets index 0
    EXPECT_EQ(r.labels[11], 1);
    r = euclidean_clusters(points, {0.15, 1, 9});  // the ten-point cluster is dropped whole
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(r.labels[static_cast<std::size_t>(i)], -1);
    EXPECT_EQ(r.clusters.size(), 2u);
}

TEST(EuclideanClusters, NegativeCellsAndSinglePointSummary) {
    const ClusterResult r = euclidean_clusters(std::vector<Vec3d>{{-0.1, 0, 0}, {0.1, 0, 0}}, {1.0, 1, 10});
    EXPECT_EQ(cell_of({-0.1, 0, 0}, 1.0).x, -1);
    EXPECT_EQ(r.clusters.size(), 1u);
    const ClusterResult single = euclidean_clusters(std::vector<Vec3d>{{1, 2, 3}}, {1.0, 1, 10});
    EXPECT_EQ(single.clusters[0].centroid, (Vec3d{1, 2, 3}));
    EXPECT_EQ(single.clusters[0].min_corner, (Vec3d{1, 2, 3}));
    EXPECT_EQ(single.clusters[0].max_corner, (Vec3d{1, 2, 3}));
}

TEST(EuclideanClusters, NonFinitePointsJoinNothing) {
    const ClusterResult r =
        euclidean_clusters(std::vector<Vec3d>{{0, 0, 0}, {NAN, 0, 0}, {0.1, 0, 0}}, {1.0, 1, 10});
    EXPECT_EQ(r.labels, (std::vector<std::int32_t>{0, -1, 0}));
}

TEST(PlaneFit, TooFewOrCollinearPoints) {
    const std::vector<Vec3d> two{{0, 0, 0}, {1, 0, 0}};
    PlaneFitResult r = fit_plane_ransac(two, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.normal, (Vec3d{0, 0, 1}));
    EXPECT_EQ(r.inlier_mask, (std::vector<std::uint8_t>{0, 0}));
    const std::vector<Vec3d> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_FALSE(fit_plane_ransac(line, {}).ok);
    EXPECT_FALSE(fit_plane_ransac(std::vector<Vec3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0.1, 100, 4, 1}).ok);
}

std::vector<Vec3d> tilted_plane(double nx, double ny) {
    std::vector<Vec3d> points;
    for (int i = -10; i <= 10; ++i) {
        for (int j = -10; j <= 10; ++j) points.push_back({i * 0.5, j * 0.5, -(nx * i * 0.5 + ny * j * 0.5)});
    }
    return points;
}

TEST(PlaneFit, OrientationTable) {
    struct Case {
        double nx, ny, dip_direction;
    };
    for (const Case c : {Case{0, 0, 0}, Case{0, 0.2, 180}, Case{0.2, 0, 270}, Case{-0.2, 0, 90}}) {
        const PlaneFitResult r = fit_plane_ransac(tilted_plane(c.nx, c.ny), {0.01, 200, 3, 7});
        ASSERT_TRUE(r.ok);
        EXPECT_GT(r.normal[2], 0.0);
        EXPECT_NEAR(r.dip_direction, c.dip_direction, 1e-6);
        EXPECT_NEAR(r.dip, std::atan(std::hypot(c.nx, c.ny)) * 180 / M_PI, 1e-6);
        EXPECT_EQ(r.inlier_count, 441u);
    }
}

TEST(PlaneFit, FixedSeedRepeatsAndThresholdIsInclusive) {
    std::vector<Vec3d> points = tilted_plane(0.1, 0.3);
    std::mt19937 g(3);
    std::uniform_real_distribution<double> clutter(-5, 5);
    for (int i = 0; i < 200; ++i) points.push_back({clutter(g), clutter(g), clutter(g)});
    const PlaneFitResult a = fit_plane_ransac(points, {0.02, 300, 3, 99});
    const PlaneFitResult b = fit_plane_ransac(points, {0.02, 300, 3, 99});
    EXPECT_EQ(a.inlier_mask, b.inlier_mask);
    EXPECT_EQ(a.normal, b.normal);
    std::vector<std::uint8_t> mask;
    const Plane flat{{0, 0, 1}, 0.0, true};
    EXPECT_EQ(count_plane_inliers(std::vector<Vec3d>{{0, 0, 0.25}, {0, 0, 0.2500001}}, flat, 0.25, mask), 1u);
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 0}));
}

TEST(OutlierMask, DegenerateOptionsFlagNothingAndAPointWithNoNeighbourIsAnOutlier) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Vec3d> points{{0, 0, 0}, {0, 0, 0}, {100, 0, 0}, {nan, 0, 0}};
    const std::vector<std::uint8_t> none{0, 0, 0, 0};
    EXPECT_EQ(outlier_mask(points, {0, 1.0, 1.0}), none);
    EXPECT_EQ(outlier_mask(points, {4, 1.0, 0.0}), none);
    EXPECT_EQ(outlier_mask(points, {4, 1.0, nan}), none);
    EXPECT_TRUE(outlier_mask({}, {}).empty());
    // Duplicates are not each other's neighbours, so neither they nor the far point has one; a
    // point without a place is never flagged. However large n sigma, an isolated point stays an
    // outlier.
    EXPECT_EQ(outlier_mask(points, {4, 1e9, 1.0}), (std::vector<std::uint8_t>{1, 1, 1, 0}));
}

TEST(OutlierMask, NSigmaZeroFlagsEverythingAboveTheMean) {
    // Three points on a line: the middle one has the smallest mean distance.
    const std::vector<Vec3d> points{{0, 0, 0}, {1, 0, 0}, {2.5, 0, 0}};
    const std::vector<std::uint8_t> mask = outlier_mask(points, {2, 0.0, 5.0});
    // Means: 1.75, 1.25, 2.0; average 1.667.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 0, 1}));
}

// A 1 m square of 10,000 points 1 cm apart, on z = 0.
std::vector<Vec3d> centimetre_plane() {
    std::vector<Vec3d> points;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) points.push_back({i * 0.01, j * 0.01, 0.0});
    return points;
}

struct StrayCase {
    const char* name;
    std::vector<Vec3d> strays;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class OutliersOffAPlane : public ::testing::TestWithParam<StrayCase> {};

// With k 16 and n sigma 2, the points off the plane are flagged and nothing of the plane is.
TEST_P(OutliersOffAPlane, FlagsExactlyTheStrayPoints) {
    std::vector<Vec3d> points = centimetre_plane();
    const std::size_t plane = points.size();
    points.insert(points.end(), GetParam().strays.begin(), GetParam().strays.end());
    const std::vector<std::uint8_t> mask = outlier_mask(points, {16, 2.0, 1.0});
    std::vector<std::size_t> flagged;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) flagged.push_back(i);
    std::vector<std::size_t> expected(GetParam().strays.size());
    std::iota(expected.begin(), expected.end(), plane);
    EXPECT_EQ(flagged, expected);
}

INSTANTIATE_TEST_SUITE_P(Strays, OutliersOffAPlane,
                         ::testing::Values(
                             // Beyond the search radius, and within it but well off the plane.
                             StrayCase{"far_and_near", {{0.5, 0.5, 5.0}, {0.505, 0.505, 0.5}}},
                             // Two points floating together: each is the other's only neighbour, and the
                             // neighbours they lack count as at the radius.
                             StrayCase{"floating_pair", {{0.3, 0.3, 3.0}, {0.31, 0.3, 3.0}}},
                             // Points from a reflection well below the floor, a few centimetres apart.
                             StrayCase{"sunken_cluster",
                                       {{0.2, 0.7, -2.0}, {0.22, 0.7, -2.0}, {0.2, 0.72, -2.01}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The statistic makes a clean plane's rim stand out (its points have neighbours on one side
// only), but never a point inside it.
TEST(OutlierMask, ACleanPlaneFlagsNothingInsideItsRim) {
    const std::vector<Vec3d> points = centimetre_plane();
    const std::vector<std::uint8_t> mask = outlier_mask(points, {16, 2.0, 1.0});
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool rim =
            points[i][0] < 0.005 || points[i][0] > 0.985 || points[i][1] < 0.005 || points[i][1] > 0.985;
        if (!rim) {
            EXPECT_EQ(mask[i], 0) << "at " << points[i][0] << ", " << points[i][1];
        }
    }
}

// A rough ground with scattered points above it, as a scan gives: the flags follow the points,
// not the order they come in.
TEST(OutlierMask, TheFlagsDoNotDependOnTheOrderOfThePoints) {
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> across(0.0, 4.0);
    std::uniform_real_distribution<double> above(0.05, 3.0);
    std::normal_distribution<double> rough(0.0, 0.01);
    std::vector<Vec3d> points;
    for (int i = 0; i < 40'000; ++i)
        points.push_back({across(generator), across(generator), rough(generator)});
    for (int i = 0; i < 200; ++i) points.push_back({across(generator), across(generator), above(generator)});
    const std::vector<std::uint8_t> mask = outlier_mask(points, {16, 2.0, 1.0});
    std::size_t flagged = 0;
    for (const std::uint8_t m : mask) flagged += m;
    ASSERT_GT(flagged, 150u);

    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    for (const std::uint32_t seed : {1u, 2u}) {
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        std::vector<Vec3d> shuffled;
        for (const std::size_t i : order) shuffled.push_back(points[i]);
        const std::vector<std::uint8_t> again = outlier_mask(shuffled, {16, 2.0, 1.0});
        for (std::size_t j = 0; j < order.size(); ++j)
            ASSERT_EQ(again[j], mask[order[j]]) << "point " << order[j];
    }
}

// A real airborne scan of a town with gardens and trees, with 22 points planted 25 m above its
// highest point, scattered over the scene and some of them close together: each is flagged.
TEST(OutlierMask, PointsHighAboveARealScanAreFlagged) {
    std::vector<Vec3d> points = testing::read_town_scan();
    ASSERT_GT(points.size(), 600'000u);
    double top = points.front()[2];
    Vec3d low = points.front(), high = points.front();
    for (const Vec3d& p : points) {
        top = std::max(top, p[2]);
        for (std::size_t a = 0; a < 2; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    }
    const std::size_t scene = points.size();
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> t(0.1, 0.9);
    for (int i = 0; i < 22; ++i) {
        const double x = low[0] + t(generator) * (high[0] - low[0]);
        const double y = low[1] + t(generator) * (high[1] - low[1]);
        points.push_back({x, y, top + 25.0});
        // Every other one has a companion a few centimetres away.
        if (i % 2 == 0 && ++i < 22) points.push_back({x + 0.04, y, top + 25.02});
    }
    const std::vector<std::uint8_t> mask = outlier_mask(points, {16, 2.0, 1.0});
    for (std::size_t i = scene; i < points.size(); ++i)
        EXPECT_EQ(mask[i], 1) << "planted point " << i - scene;
}

}  // namespace
}  // namespace zavrin::desktop
