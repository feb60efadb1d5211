/*
 * Checks PointKdTree against plain linear searches over the same points. Four generators supply
 * the layouts, and both parameterised tests run on each of them from a fixed seed, so a failing
 * query comes up again on the next run. The linear searches serve as the reference and follow the
 * radius rule of the method they are compared with: exclusive for nearest, inclusive for
 * neighbourDistances. A last test covers input that has no sensible answer, such as an empty tree
 * or a NaN query.
 */
#include "spatial/point_kd_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using Eigen::Vector3d;
using zavrin::slam::PointKdTree;

// Returns the distance and not the point, because with duplicates or ties the tree may pick
// another point that is just as near.
std::optional<double> brute_force_distance(const std::vector<Vector3d>& points, const Vector3d& query,
                                           double radius) {
    std::optional<double> best;
    for (const Vector3d& p : points) {
        const double d = (p - query).norm();
        // The strict comparison leaves out a point exactly at the radius; an infinite radius lets
        // through any finite distance.
        if (d < radius && (!best || d < *best)) best = d;
    }
    return best;
}

// The squared distances, nearest first, of the k closest points at most radius away and not at
// the query itself.
std::vector<double> brute_force_neighbours(const std::vector<Vector3d>& points, const Vector3d& query,
                                           double radius, std::size_t k) {
    std::vector<double> found;
    for (const Vector3d& p : points) {
        const double d = (p - query).squaredNorm();
        // Dropping zero distances removes the query point together with its copies. Infinity
        // squared is still infinity, so an unlimited radius needs no special case.
        if (d > 0.0 && d <= radius * radius) found.push_back(d);
    }
    std::sort(found.begin(), found.end());
    // Without the size test, resize would pad a short result with zeros up to k.
    if (found.size() > k) found.resize(k);
    return found;
}

struct LayoutCase {
    std::string name;
    std::function<std::vector<Vector3d>(std::mt19937&)> points;
};

// GoogleTest finds this through argument-dependent lookup and prints the layout's name for a
// parameter instead of its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Vector3d> cube(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    std::vector<Vector3d> out(5000);
    for (Vector3d& p : out) p = {u(rng), u(rng), u(rng)};
    return out;
}
// Flat in z, as a floor is: every split must come from x or y.
std::vector<Vector3d> floor_plane(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    std::vector<Vector3d> out(5000);
    for (Vector3d& p : out) p = {u(rng), u(rng), 0.0};
    return out;
}
// Many copies of few points: medians fall inside runs of equal coordinates.
std::vector<Vector3d> repeated_points(std::mt19937& rng) {
    // Both ends are included, so 3000 points share 4 x 4 x 4 = 64 positions, about 47 copies of
    // each.
    std::uniform_int_distribution<int> u(0, 3);
    std::vector<Vector3d> out(3000);
    for (Vector3d& p : out) p = {double(u(rng)), double(u(rng)), 0.5 * u(rng)};
    return out;
}
// Far from the origin, as projected coordinates are.
std::vector<Vector3d> far_away_line(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 100.0);
    std::vector<Vector3d> out(2000);
    // The two draws are independent, so the points fill a 100 by 50 rectangle at height 200.
    for (Vector3d& p : out) p = {500000.0 + u(rng), 5400000.0 + 0.5 * u(rng), 200.0};
    return out;
}

class PointKdTreeLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PointKdTreeLayouts, FindsWhatABruteForceSearchFinds) {
    std::mt19937 rng(7);
    const std::vector<Vector3d> points = GetParam().points(rng);
    const PointKdTree tree(points);
    ASSERT_EQ(tree.size(), points.size());
    Vector3d low = points.front();
    Vector3d high = points.front();
    for (const Vector3d& p : points) {
        low = low.cwiseMin(p);
        high = high.cwiseMax(p);
    }
    // The margin puts some queries outside the bounding box. It also lifts queries off the flat
    // layout, whose z extent is zero and would otherwise pin each query to z = 0.
    const Vector3d margin = Vector3d::Constant(2.0);
    std::uniform_real_distribution<double> t(0.0, 1.0);
    for (const double radius : {0.05, 0.5, 3.0, std::numeric_limits<double>::infinity()}) {
        for (int i = 0; i < 400; ++i) {
            const Vector3d along(t(rng), t(rng), t(rng));
            // Maps [0, 1) on each axis to the widened box: for an extent of -5 to 5, 0 gives -7
            // and 0.5 gives 0.
            const Vector3d query = (low - margin) + along.cwiseProduct(high - low + 2.0 * margin);
            const std::optional<double> expected = brute_force_distance(points, query, radius);
            const std::optional<Vector3d> found = tree.nearest(query, radius);
            // Has to stop the test on a mismatch, since the comparison below dereferences expected
            // whenever found is set.
            ASSERT_EQ(found.has_value(), expected.has_value()) << "radius " << radius << " query " << i;
            if (found) {
                EXPECT_DOUBLE_EQ((*found - query).norm(), *expected) << "radius " << radius;
            }
        }
    }
}

// Queries at the tree's own points, as the outlier search asks them: the point itself and its
// duplicates are left out, and a point exactly at the radius counts.
TEST_P(PointKdTreeLayouts, FindsTheNeighbourDistancesABruteForceSearchFinds) {
    std::mt19937 rng(11);
    const std::vector<Vector3d> points = GetParam().points(rng);
    // The braces matter: with parentheses this line would declare a function named tree. The tree
    // gets a temporary copy, and points stays available for the linear search.
    const PointKdTree tree{std::vector<Vector3d>(points)};
    ASSERT_EQ(tree.size(), points.size());
    std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
    // Sized for the largest k and reused between calls, so entries past the returned count may be
    // left over from an earlier query and are not read.
    std::vector<double> out(16);
    // In the repeated layout, 0.5 and 1.0 are exact grid spacings, so points lying precisely at
    // the radius do occur.
    for (const double radius : {0.5, 1.0, 3.0, std::numeric_limits<double>::infinity()}) {
        for (const std::size_t k : {std::size_t{1}, std::size_t{16}}) {
            for (int i = 0; i < 300; ++i) {
                const Vector3d query = points[pick(rng)];
                const std::vector<double> expected = brute_force_neighbours(points, query, radius, k);
                const std::size_t found = tree.neighbourDistances(query, radius, std::span(out).first(k));
                ASSERT_EQ(found, expected.size()) << "radius " << radius << " k " << k << " query " << i;
                for (std::size_t j = 0; j < found; ++j) EXPECT_DOUBLE_EQ(out[j], expected[j]);
            }
        }
    }
}

// The last argument names the cases after their layout; GoogleTest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Table, PointKdTreeLayouts,
                         ::testing::Values(LayoutCase{"cube", cube}, LayoutCase{"floor_plane", floor_plane},
                                           LayoutCase{"repeated_points", repeated_points},
                                           LayoutCase{"far_away_line", far_away_line}),
                         [](const auto& info) { return info.param.name; });

TEST(PointKdTree, AnswersNothingForWhatIsNotAQuery) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PointKdTree empty(std::vector<Vector3d>{});
    EXPECT_FALSE(empty.nearest(Vector3d::Zero(), 10.0));

    // Non-finite points never enter; the one finite point is found, only strictly inside the radius.
    const PointKdTree tree(
        std::vector<Vector3d>{{nan, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}});
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_TRUE(tree.nearest(Vector3d::Zero(), 1.0001));
    EXPECT_FALSE(tree.nearest(Vector3d::Zero(), 1.0));
    EXPECT_FALSE(tree.nearest(Vector3d(nan, 0, 0), 10.0));
    EXPECT_FALSE(tree.nearest(Vector3d::Zero(), 0.0));
    EXPECT_FALSE(tree.nearest(Vector3d::Zero(), nan));

    std::vector<double> out(4);
    // The same point and radius that nearest refused above: at distance exactly 1.0 it counts
    // here.
    EXPECT_EQ(tree.neighbourDistances(Vector3d::Zero(), 1.0, out), 1u);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(tree.neighbourDistances(Vector3d(1, 0, 0), 10.0, out), 0u);  // only itself
    EXPECT_EQ(tree.neighbourDistances(Vector3d::Zero(), 0.999, out), 0u);
    EXPECT_EQ(tree.neighbourDistances(Vector3d(nan, 0, 0), 10.0, out), 0u);
    EXPECT_EQ(tree.neighbourDistances(Vector3d::Zero(), nan, out), 0u);
    EXPECT_EQ(empty.neighbourDistances(Vector3d::Zero(), 10.0, out), 0u);
}

}  // namespace
