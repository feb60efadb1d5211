/*
 * Checks downsample_scan against a slow reference grid, then on small inputs worked out by hand.
 * For the random cloud, both results become sorted lists of position and intensity tuples, so the
 * order in which voxels come out does not matter but the values must match exactly. The other
 * tests read point counts, centroids and mean intensities directly.
 */
#include "slam/downsample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace zavrin::slam {
namespace {

using domain::DecodedPoint;

DecodedPoint point(float x, float y, float z, std::uint8_t reflectivity) {
    DecodedPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.reflectivity = reflectivity;
    return p;
}

using Entry = std::tuple<double, double, double, float>;

// Pairs points[i] with intensities[i], so the two arrays must have equal length; the caller
// asserts that first.
std::vector<Entry> sorted_entries(const DownsampledScan& scan) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < scan.points.size(); ++i) {
        entries.emplace_back(scan.points[i].x(), scan.points[i].y(), scan.points[i].z(), scan.intensities[i]);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Reference: an ordered map on the floor cells, summed in input order like the real thing.
std::vector<Entry> brute_force(const std::vector<DecodedPoint>& points, double size) {
    struct Sum {
        double x = 0, y = 0, z = 0, r = 0;
        int n = 0;
    };
    std::map<std::tuple<long long, long long, long long>, Sum> cells;
    for (const DecodedPoint& p : points) {
        // Widened to double before dividing or summing. The comparison is exact, so accumulating
        // in float would round differently and fail.
        const double x = p.x, y = p.y, z = p.z;
        // Floor, not a plain cast: at size 0.1, x = -0.05 belongs to cell -1, while truncation
        // would merge it into cell 0. A new cell starts with zero sums.
        Sum& s =
            cells[{static_cast<long long>(std::floor(x / size)), static_cast<long long>(std::floor(y / size)),
                   static_cast<long long>(std::floor(z / size))}];
        s.x += x;
        s.y += y;
        s.z += z;
        s.r += p.reflectivity / 255.0;
        ++s.n;
    }
    std::vector<Entry> entries;
    for (const auto& [key, s] : cells) {
        entries.emplace_back(s.x / s.n, s.y / s.n, s.z / s.n, static_cast<float>(s.r / s.n));
    }
    // The map is ordered by cell key, but entries compare by centroid x first, so they need
    // sorting again.
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(DownsampleScan, MatchesABruteForceVoxelGrid) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    std::uniform_int_distribution<int> r(0, 255);
    std::vector<DecodedPoint> points;
    for (int i = 0; i < 20000; ++i) {
        // Heights span about ±0.9. At size 0.1 there are more cells than points, while at 1.0
        // about 72 cells average hundreds of points each.
        points.push_back(point(u(rng), u(rng), 0.3f * u(rng), static_cast<std::uint8_t>(r(rng))));
    }
    for (double size : {0.1, 0.25, 1.0}) {
        const DownsampledScan scan = downsample_scan(points, size);
        ASSERT_EQ(scan.points.size(), scan.intensities.size());
        EXPECT_LE(scan.points.size(), points.size());
        EXPECT_EQ(sorted_entries(scan), brute_force(points, size)) << size;
    }
}

TEST(DownsampleScan, EdgeCases) {
    const DownsampledScan pair =
        downsample_scan(std::vector{point(0.01f, 0, 0, 0), point(0.03f, 0, 0, 255)}, 0.1);
    ASSERT_EQ(pair.points.size(), 1u);
    EXPECT_NEAR(pair.points[0].x(), 0.02, 1e-9);
    EXPECT_FLOAT_EQ(pair.intensities[0], 0.5f);

    const DownsampledScan boundary =
        downsample_scan(std::vector{point(-0.001f, 0, 0, 255), point(0.001f, 0, 0, 0)}, 0.1);
    ASSERT_EQ(boundary.points.size(), 2u);  // keys -1 and 0
    // Output order is left open, so the sign of x tells which input point each voxel holds.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(boundary.intensities[i], boundary.points[i].x() < 0 ? 1.0f : 0.0f);
    }

    EXPECT_TRUE(downsample_scan({}, 0.1).points.empty());
    EXPECT_TRUE(downsample_scan(std::vector{point(1, 1, 1, 1)}, 0.0).points.empty());
}

TEST(DownsampleScan, SkipsNonFiniteAndOutOfRangePoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 3e38 is still a finite float, so a check for NaN and infinity alone would let it through to
    // the key computation.
    const std::vector<DecodedPoint> points{point(nan, 0, 0, 9), point(0, inf, 0, 9), point(3e38f, 0, 0, 9),
                                           point(0.5f, 0.5f, 0.5f, 51)};
    const DownsampledScan scan = downsample_scan(points, 1e-30);
    ASSERT_EQ(scan.points.size(), 0u);  // the last point's key is out of range at this voxel size
    const DownsampledScan coarse = downsample_scan(points, 1.0);
    ASSERT_EQ(coarse.points.size(), 1u);  // a 3e38 m cell index is beyond the key range too
    // 51 / 255 = 0.2, so none of the rejected points, with reflectivity 9, leaked into the mean.
    EXPECT_FLOAT_EQ(coarse.intensities[0], 0.2f);
}

}  // namespace
}  // namespace zavrin::slam
