/*
 * Compares VoxelMap with brute-force searches and with small hand-made maps whose answers can be
 * worked out on paper. The RandomCloud fixture fills one map and keeps the same points in a plain
 * vector, which the tests scan to get the expected lookups, crops and copies. The later tests
 * place points in chosen voxels to pin down when planes are fitted, where radius limits fall,
 * which input is refused and what a ray hits. The map promises no order for its points, so whole
 * sets are sorted before they are compared.
 */
#include "spatial/voxel_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace zavrin::slam {
namespace {

bool lexicographic(const Vector3d& a, const Vector3d& b) {
    return std::tie(a.x(), a.y(), a.z()) < std::tie(b.x(), b.y(), b.z());
}

// Takes its argument by value, so the caller's vector keeps its order. Duplicates survive the
// sort, which means that comparing two sorted lists also compares how often a point occurs.
std::vector<Vector3d> sorted(std::vector<Vector3d> points) {
    std::sort(points.begin(), points.end(), lexicographic);
    return points;
}

// GoogleTest builds a new fixture for each test, so a test may change map without affecting the
// others. The generator is seeded with a constant, which gives all of them the same cloud and
// queries.
class RandomCloud : public ::testing::Test {
protected:
    // The voxel size is 1.0, and the 0 sets no limit on stored points. A test further down passes
    // 5 instead and finds only 5 of its 20 points stored.
    RandomCloud() : map(1.0, 0), rng(5) {
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        std::normal_distribution<double> cluster(0.0, 0.3);
        for (int i = 0; i < 3000; ++i) {
            cloud.emplace_back(u(rng), u(rng), 0.2 * u(rng));
        }
        for (int i = 0; i < 1000; ++i) {  // a dense clump so some voxels hold many points
            cloud.emplace_back(2.0 + cluster(rng), -3.0 + cluster(rng), cluster(rng));
        }
        map.insertAll(cloud);
        // The range is wider than the cloud's (11 against 10 sideways, 3.3 against 2 in height),
        // so some queries start outside the occupied voxels.
        std::uniform_real_distribution<double> q(-11.0, 11.0);
        for (int i = 0; i < 300; ++i) {
            queries.emplace_back(q(rng), q(rng), 0.3 * q(rng));
        }
    }
    VoxelMap map;
    std::mt19937 rng;
    std::vector<Vector3d> cloud;
    std::vector<Vector3d> queries;
};

TEST_F(RandomCloud, HoldsEveryPoint) {
    EXPECT_EQ(map.point_count, cloud.size());
    // The counter and the stored points are checked separately, since a right count alone would
    // not show a lost or altered point.
    EXPECT_EQ(sorted(map.points()), sorted(cloud));
}

TEST_F(RandomCloud, NearestAgreesWithBruteForce) {
    // A radius of 1e4 reaches 10,000 cells to either side, far more than are occupied, and
    // infinity has no cell count at all, so a search that walked each cell in range could not
    // finish these two.
    for (double radius : {0.3, 1.0, 2.5, 1e4, std::numeric_limits<double>::infinity()}) {
        for (const Vector3d& q : queries) {
            std::optional<Vector3d> expected;
            // Starting from the squared radius with a strict comparison makes the limit exclusive
            // and covers infinity without a separate branch.
            double best = radius * radius;
            for (const Vector3d& p : cloud) {
                const double e = (p - q).squaredNorm();
                if (e < best) {
                    best = e;
                    expected = p;
                }
            }
            const std::optional<Vector3d> found = map.nearest(q, radius);
            ASSERT_EQ(found.has_value(), expected.has_value()) << radius;
            if (found) {
                // Compares coordinates exactly: the map has to hand back the stored point, not one
                // rebuilt from voxel-relative values.
                EXPECT_EQ(*found, *expected);
            }
        }
    }
}

TEST_F(RandomCloud, NeighboursAgreeWithBruteForce) {
    for (double radius : {0.0, 0.3, 1.0, 2.5, 1e4}) {
        for (std::uint64_t k : {1u, 5u, 32u, 100u}) {
            for (std::size_t qi = 0; qi < queries.size(); qi += 3) {
                const Vector3d& q = queries[qi];
                std::vector<std::pair<double, Vector3d>> within;
                for (const Vector3d& p : cloud) {
                    const double e = (p - q).squaredNorm();
                    // Inclusive, unlike the nearest search above, so a radius of 0 still admits a
                    // point that coincides with the query.
                    if (e <= radius * radius) {
                        within.emplace_back(e, p);
                    }
                }
                std::sort(within.begin(), within.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
                // The result is bounded by the points in range, by k and by a fixed 32. With k =
                // 100 and 900 points in range, 32 are expected.
                const std::size_t expected_count = std::min<std::size_t>({within.size(), k, 32});
                // Room for the largest k, so the buffer is never what limits the count.
                std::vector<Vector3d> out(100);
                const std::uint64_t n = map.neighbours(q, k, radius, out);
                ASSERT_EQ(n, expected_count) << radius << " " << k;
                for (std::size_t i = 0; i < n; ++i) {
                    // Checks the order as well as the content: results come nearest first.
                    EXPECT_EQ(out[i], within[i].second);
                }
                EXPECT_EQ(map.nearestK(q, k, radius).size(), n);
            }
        }
    }
}

TEST_F(RandomCloud, PointsWithinAgreeWithBruteForce) {
    for (double radius : {0.3, 1.0, 2.5, 50.0}) {
        for (std::size_t i = 0; i < queries.size(); i += 5) {
            const Vector3d& q = queries[i];
            std::vector<Vector3d> expected;
            for (const Vector3d& p : cloud) {
                if ((p - q).squaredNorm() <= radius * radius) {
                    expected.push_back(p);
                }
            }
            EXPECT_EQ(sorted(map.pointsWithin(q, radius)), sorted(expected));
        }
    }
}

TEST_F(RandomCloud, CropKeepsACubeOfVoxels) {
    for (double radius : {0.5, 2.0, 4.5}) {
        // Each radius crops its own copy, because a crop removes points for good.
        VoxelMap cropped = map;
        const Vector3d q = queries[static_cast<std::size_t>(radius * 10)];
        // The half width in cells, rounded up: radii 0.5, 2.0 and 4.5 give 1, 2 and 5, so cubes of
        // 3, 5 and 11 cells a side. Whole voxels are kept or dropped, and a kept point may
        // therefore lie farther away than the radius.
        const std::int64_t c = static_cast<std::int64_t>(std::ceil(radius / 1.0));
        // Needs floor and not a plain cast: -0.3 belongs to cell -1, while a cast would put it in
        // cell 0 together with 0.3.
        auto cell = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
        std::vector<Vector3d> kept;
        for (const Vector3d& p : cloud) {
            if (std::abs(cell(p.x()) - cell(q.x())) <= c && std::abs(cell(p.y()) - cell(q.y())) <= c &&
                std::abs(cell(p.z()) - cell(q.z())) <= c) {
                kept.push_back(p);
            }
        }
        EXPECT_EQ(cropped.cropAround(q, radius), cloud.size() - kept.size());
        EXPECT_EQ(cropped.point_count, kept.size());
        EXPECT_EQ(sorted(cropped.points()), sorted(kept));
        // Lookups see the cropped map only: every query finds its nearest kept point, never a
        // removed one.
        for (const Vector3d& p : cloud) {
            const bool is_kept = std::find(kept.begin(), kept.end(), p) != kept.end();
            // The tiny radius admits only the point itself, so a hit means that this very point is
            // still stored.
            const std::optional<Vector3d> found = cropped.nearest(p, 1e-9);
            EXPECT_EQ(found.has_value(), is_kept);
        }
        for (const Vector3d& p : kept) {
            // The cropped map must still accept points. The shift makes each one a new point
            // beside its original, which doubles the count.
            EXPECT_TRUE(cropped.insert(p + Vector3d(1e-6, 0.0, 0.0)));
        }
        EXPECT_EQ(cropped.point_count, 2 * kept.size());
    }
    VoxelMap untouched = map;
    // Radius 0 leaves the map alone. By the half-width formula it would give 0 cells and keep just
    // the query's own voxel.
    EXPECT_EQ(untouched.cropAround(queries[0], 0.0), 0u);
    EXPECT_EQ(untouched.point_count, cloud.size());
}

// Copies and assignments answer from their own voxels: points added to one never show in the
// other, and a moved map answers as its source did.
TEST_F(RandomCloud, CopiesKeepTheirOwnVoxels) {
    const Vector3d extra(2.05, -2.95, 0.05);  // in an occupied voxel of the clump
    // The count is taken before the copy is changed, so that the check below would notice a voxel
    // shared between the two maps.
    const std::uint64_t source_count = map.voxelAt(*map.keyOf(extra))->count;
    VoxelMap copy = map;
    ASSERT_TRUE(copy.insert(extra));
    EXPECT_EQ(copy.nearest(extra, 1e-9), extra);
    EXPECT_FALSE(map.nearest(extra, 1e-9).has_value());
    EXPECT_EQ(map.voxelAt(*map.keyOf(extra))->count, source_count);

    // Starts with a different voxel size to show that assignment takes over the size along with
    // the points.
    VoxelMap assigned(0.5, 0);
    assigned = map;
    const Vector3d other(-4.2, 3.3, 0.4);
    // This time the source is changed after the assignment, the opposite direction to the
    // insertion into copy above.
    ASSERT_TRUE(map.insert(other));
    EXPECT_FALSE(assigned.nearest(other, 1e-9).has_value());
    EXPECT_EQ(assigned.voxel_size, 1.0);
    EXPECT_EQ(assigned.nearest(cloud[7], 1e-9), cloud[7]);

    const VoxelMap moved = std::move(copy);
    EXPECT_EQ(moved.nearest(extra, 1e-9), extra);
    // One more than the cloud because of extra; the point other went into map only after copy was
    // made.
    EXPECT_EQ(moved.point_count, cloud.size() + 1);
}

TEST(VoxelMapPlanes, RefitScheduleAndFlatness) {
    VoxelMap map(1.0, 0);
    std::vector<std::uint64_t> fitted;
    std::vector<bool> has_plane;
    for (int i = 0; i < 8; ++i) {
        // Since 3 and 8 share no factor, the y steps run through 0, 3, 6, 1, 4, 7, 2, 5, which
        // spreads the points over an area instead of a line. All of them stay within the voxel
        // from 0 to 1, so begin() below is the only voxel.
        map.insert(Vector3d(0.1 + 0.1 * i, 0.1 + 0.07 * ((i * 3) % 8), 0.5));
        const Voxel& voxel = map.voxels().begin()->second;
        fitted.push_back(voxel.fitted_count);
        has_plane.push_back(voxel.plane.has_value());
    }
    // The number of points the latest fit saw: the first fit comes with the sixth point, the
    // seventh changes nothing, and the eighth brings a new fit.
    EXPECT_EQ(fitted, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 6, 6, 8}));
    EXPECT_EQ(has_plane, (std::vector<bool>{false, false, false, false, false, true, true, true}));
    const std::optional<PlaneFit> plane = map.planeAt(Vector3d(0.9, 0.9, 0.9));
    ASSERT_TRUE(plane.has_value());
    // The sign of a fitted normal is arbitrary, hence the absolute value.
    EXPECT_NEAR(std::abs(plane->normal.z()), 1.0, 1e-9);
    EXPECT_NEAR(plane->centroid.z(), 0.5, 1e-12);
    EXPECT_EQ(plane->point_count, 8u);
    EXPECT_FALSE(map.planeAt(Vector3d(1.5, 0.5, 0.5)).has_value());  // the neighbouring cell is empty

    // Points off the plane make the voxel a blob: it loses its plane at the next attempt (10).
    map.insert(Vector3d(0.5, 0.5, 0.1));
    // The ninth point triggers no fit, so the plane found with eight points still stands although
    // this point lies 0.4 below it.
    EXPECT_TRUE(map.planeAt(Vector3d(0.5, 0.5, 0.5)).has_value());
    map.insert(Vector3d(0.5, 0.5, 0.9));
    EXPECT_FALSE(map.planeAt(Vector3d(0.5, 0.5, 0.5)).has_value());
}

TEST(VoxelMapPlanes, LinesCappedVoxelsAndFarOriginsHaveNoPlane) {
    VoxelMap line(1.0, 0);
    for (int i = 0; i < 12; ++i) {
        // All twelve points lie on the diagonal of one voxel. Any plane through that diagonal fits
        // them equally well, so the normal is undetermined.
        line.insert(Vector3d(0.05 * i, 0.05 * i, 0.05 * i));
    }
    EXPECT_FALSE(line.planeAt(Vector3d(0.1, 0.1, 0.1)).has_value());

    // One scan line across a wall (normal z): range noise of 1 cm across the wall, almost none
    // within it. Flat enough for the flatness test, yet it fixes no plane: the fit would take the
    // wall's in-plane direction y for a normal.
    std::vector<Vector3d> strip;
    for (int i = 0; i < 16; ++i) {
        // The two patterns have different periods: i = 0 to 3 gives (+, +), (-, +), (+, -), (-, -)
        // for y and z. The offsets are thus uncorrelated, and y, with 2 mm against 1 cm, is the
        // direction of least spread.
        strip.emplace_back(0.05 * i, 0.5 + (i % 2 == 0 ? 0.002 : -0.002), 0.5 + (i % 4 < 2 ? 0.01 : -0.01));
    }
    VoxelMap strip_map(1.0, 0);
    strip_map.insertAll(strip);
    EXPECT_FALSE(strip_map.planeAt(Vector3d(0.5, 0.5, 0.5)).has_value());
    // Plane fits elsewhere (cloud tools) keep accepting it unless they ask for the spread check.
    EXPECT_TRUE(fit_plane(strip, PlaneFitParams{5, 0.05}).has_value());
    EXPECT_FALSE(fit_plane(strip, PlaneFitParams{5, 0.05, kScanLineSpreadRatio}).has_value());

    VoxelMap capped(1.0, 5);
    for (int i = 0; i < 20; ++i) {
        capped.insert(Vector3d(0.04 * i, 0.03 * ((i * 7) % 20), 0.5));
    }
    EXPECT_EQ(capped.point_count, 5u);
    // The limit of 5 stays below the six points at which the schedule test sees its first fit.
    EXPECT_FALSE(capped.planeAt(Vector3d(0.5, 0.5, 0.5)).has_value());

    // Moments relative to the voxel's first point keep a plane far from the origin exact.
    VoxelMap far(1.0, 0);
    for (int i = 0; i < 20; ++i) {
        far.insert(Vector3d(1e6 + 0.04 * i, 2e6 + 0.03 * ((i * 7) % 20), 3e6 + 0.5));
    }
    const auto plane = far.planeAt(Vector3d(1e6 + 0.5, 2e6 + 0.5, 3e6 + 0.5));
    ASSERT_TRUE(plane.has_value());
    // Squares of raw coordinates near 3e6 are about 9e12, where neighbouring doubles are some
    // 0.002 apart. Moments summed that way could not resolve a variance this small.
    EXPECT_LT(plane->normal_variance, 1e-12);
}

TEST(VoxelMapEdges, KeysQueriesAndRays) {
    VoxelMap map(0.5, 0);
    // -0.01 / 0.5 = -0.02 rounds down to -1, and 0.74 / 0.5 = 1.48 rounds down to 1.
    EXPECT_EQ(map.keyOf(Vector3d(-0.01, 0.0, 0.74))->x, -1);
    EXPECT_EQ(map.keyOf(Vector3d(-0.01, 0.0, 0.74))->z, 1);
    map.insert(Vector3d(0.5, 0.0, 0.0));
    map.insert(Vector3d(0.1, 0.1, 0.1));
    const Vector3d origin = Vector3d::Zero();
    EXPECT_FALSE(map.nearest(Vector3d(0.1, 0.1, 0.1), 0.0).has_value());
    // Exactly at the radius: not nearest, but a neighbour and within.
    EXPECT_FALSE(VoxelMap(map).nearest(Vector3d(0.5, 0.4, 0.0), 0.4).has_value());
    std::vector<Vector3d> out(4);
    // The point (0.5, 0, 0) is exactly 0.4 away; the other is about 0.51 away and stays out.
    EXPECT_EQ(map.neighbours(Vector3d(0.5, 0.4, 0.0), 4, 0.4, out), 1u);
    EXPECT_EQ(map.pointsWithin(Vector3d(0.5, 0.4, 0.0), 0.4).size(), 1u);
    // Radius 0: only points coinciding with the query, and nothing within.
    EXPECT_EQ(map.neighbours(Vector3d(0.1, 0.1, 0.1), 4, 0.0, out), 1u);
    EXPECT_TRUE(map.pointsWithin(Vector3d(0.1, 0.1, 0.1), 0.0).empty());
    // Squaring would turn -1 into a radius of 1, and both points lie within 1 of the origin, so
    // the sign has to be looked at first.
    EXPECT_EQ(map.neighbours(origin, 4, -1.0, out), 0u);
    EXPECT_FALSE(map.nearest(origin, -1.0).has_value());

    VoxelMap many(1.0, 0);
    for (int i = 0; i < 100; ++i) {
        many.insert(Vector3d(0.001 * i, 0.0, 0.0));
    }
    std::vector<Vector3d> big(100);
    // All 100 points are in range and the buffer has room for them, which leaves the fixed limit
    // of 32 as the only bound.
    EXPECT_EQ(many.neighbours(origin, 100, 1.0, big), 32u);
    EXPECT_EQ(many.nearestK(origin, 100, 1.0).size(), 32u);
}

TEST(VoxelMapEdges, NonFiniteAndOutOfRangeInputIsRejected) {
    VoxelMap map(0.5, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(map.insert(Vector3d(nan, 0, 0)));
    EXPECT_FALSE(map.insert(Vector3d(0, inf, 0)));
    // Finite, but its cell index of about 2e300 fits no integer type, so it must be refused before
    // any conversion.
    EXPECT_FALSE(map.insert(Vector3d(0, 0, 1e300)));
    EXPECT_FALSE(map.keyOf(Vector3d(0, 0, -inf)).has_value());
    EXPECT_EQ(map.point_count, 0u);
    // A refused insertion must not leave an empty voxel behind either.
    EXPECT_TRUE(map.voxels().empty());
    // With a point in the map, the empty answers below come from the bad input and not from an
    // empty map.
    map.insert(Vector3d(1, 1, 1));
    EXPECT_FALSE(map.nearest(Vector3d(nan, 0, 0), 5.0).has_value());
    std::vector<Vector3d> out(4);
    EXPECT_EQ(map.neighbours(Vector3d(1, 1, nan), 4, 5.0, out), 0u);
    EXPECT_TRUE(map.pointsWithin(Vector3d(inf, 1, 1), 5.0).empty());
    EXPECT_EQ(map.cropAround(Vector3d(nan, 1, 1), 5.0), 0u);
    EXPECT_FALSE(map.raycast(Vector3d(nan, 0, 0), Vector3d(1, 1, 1), 5.0, 0.1).has_value());
}

TEST(VoxelMapRaycast, FindsTheFirstPointAheadOnly) {
    VoxelMap map(0.5, 0);
    for (int y = -10; y <= 10; ++y) {
        for (int z = -10; z <= 10; ++z) {
            map.insert(Vector3d(5.0, 0.1 * y, 0.1 * z));
        }
    }
    map.insert(Vector3d(-2.0, 0.0, 0.0));  // behind the origin
    // The direction has length 3, so callers need not normalise it.
    const auto hit = map.raycast(Vector3d::Zero(), Vector3d(3.0, 0.0, 0.0), 20.0, 0.1);
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->x(), 5.0, 1e-12);
    EXPECT_LT(std::hypot(hit->y(), hit->z()), 0.1);
    EXPECT_FALSE(map.raycast(Vector3d::Zero(), Vector3d::Zero(), 20.0, 0.1).has_value());
    EXPECT_FALSE(map.raycast(Vector3d::Zero(), Vector3d::UnitX(), 0.0, 0.1).has_value());
    // The search length of 4 ends before the wall at x = 5.
    EXPECT_FALSE(map.raycast(Vector3d::Zero(), Vector3d::UnitX(), 4.0, 0.1).has_value());
    EXPECT_FALSE(map.raycast(Vector3d::Zero(), Vector3d::UnitY(), 20.0, 0.1).has_value());

    VoxelMap close(0.5, 0);
    close.insert(Vector3d(0.05, 0.0, 0.0));
    // The point is straight ahead but only 0.05 from the origin, nearer than the 0.1 passed as the
    // last argument, and is not reported.
    EXPECT_FALSE(close.raycast(Vector3d::Zero(), Vector3d::UnitX(), 5.0, 0.1).has_value());
}

}  // namespace
}  // namespace zavrin::slam
