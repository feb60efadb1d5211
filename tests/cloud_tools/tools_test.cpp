#include "cloud_tools/euclidean_clusters.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

TEST(OutlierMask, DegenerateInputsFlagNothing) {
    const std::vector<Vec3d> points{{0, 0, 0}, {0, 0, 0}, {100, 0, 0}};
    EXPECT_EQ(outlier_mask(points, {0, 1.0, 1.0}), (std::vector<std::uint8_t>{0, 0, 0}));
    // Duplicates are not each other's neighbours; the far point has no neighbour at all.
    EXPECT_EQ(outlier_mask(points, {4, 0.0, 1.0}), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_TRUE(outlier_mask({}, {}).empty());
}

TEST(OutlierMask, NSigmaZeroFlagsEverythingAboveTheMean) {
    // Three points on a line: the middle one has the smallest mean distance.
    const std::vector<Vec3d> points{{0, 0, 0}, {1, 0, 0}, {2.5, 0, 0}};
    const std::vector<std::uint8_t> mask = outlier_mask(points, {2, 0.0, 5.0});
    // Means: 1.75, 1.25, 2.0; average 1.667.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 0, 1}));
}

}  // namespace
}  // namespace zavrin::desktop
