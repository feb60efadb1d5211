// Place descriptor: ring and sector edges, distances and shifts, levelling.
#include "loop_closure/place_descriptor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zavrin::slam {
namespace {

using V = Eigen::Vector3d;
// With this range a ring is 2 wide and a sector spans 6 degrees: 39.999 falls in ring 19, and 90
// degrees falls in sector 15. Changing it moves the expected rings in the table below.
constexpr double kRange = 40.0;

// Which cell a single point lands in; nothing when it lands nowhere.
struct CellCase {
    // The z component is also the expected cell value, so a landing case needs a non-zero height
    // to tell a filled cell from an empty one.
    V point;
    bool lands;
    // Ring and sector are read only when lands is true.
    std::uint64_t ring;
    std::uint64_t sector;
};

class DescriptorCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(DescriptorCell, PointLandsInExpectedCell) {
    const CellCase c = GetParam();
    const std::vector<V> points{c.point};
    const PlaceDescriptor d = build_place_descriptor(points, kRange);
    // One point is the whole input, so if it falls outside the grid nothing is left and the
    // descriptor must be invalid.
    EXPECT_EQ(d.valid, c.lands);
    if (!c.lands) {
        for (float cell : d.cells) EXPECT_EQ(cell, 0.0f);
        return;
    }
    // With a single point the cell's maximum is that point's height. The case at -1.0 also shows
    // that the 0 of an empty cell must not compete in the maximum, or the cell would stay at 0.
    EXPECT_FLOAT_EQ(d.cell(c.ring, c.sector), static_cast<float>(c.point.z()));
    // The ring key is the mean over all 60 sectors, empty ones included: a height of 2.0 alone in
    // its ring gives 2.0 / 60 = 0.033.
    EXPECT_FLOAT_EQ(d.ring_key[c.ring], static_cast<float>(c.point.z() / 60.0));
}

// Small enough to vanish in float, where 2.0 - 1e-9 rounds back to 2.0, so the ring must be
// computed in double.
const double kTiny = 1e-9;
// The radius is horizontal: (2 - 1e-9, 0, 1) belongs to ring 0 although its 3D length is about
// 2.24. The 1e-12 added to y in the 6 degree case keeps rounding from dropping the point back into
// sector 0.
INSTANTIATE_TEST_SUITE_P(
    RingSectorEdges, DescriptorCell,
    ::testing::Values(CellCase{V(1.0, 0.0, 2.0), true, 0, 0},          // ring 0, sector 0
                      CellCase{V(2.0, 0.0, 1.0), true, 1, 0},          // exactly on a ring edge: outer ring
                      CellCase{V(2.0 - kTiny, 0.0, 1.0), true, 0, 0},  // just inside ring 0
                      CellCase{V(39.999, 0.0, 1.5), true, 19, 0},      // last ring
                      CellCase{V(40.0, 0.0, 1.0), false, 0, 0},        // exactly at the range: outside
                      CellCase{V(0.0, 5.0, 1.0), true, 2, 15},         // 90 degrees
                      CellCase{V(std::cos(6 * M_PI / 180), std::sin(6 * M_PI / 180) + 1e-12, 1.0), true, 0,
                               1},
                      CellCase{V(10.0, -1e-12, 1.0), true, 5, 59},  // azimuth just below 2 pi
                      CellCase{V(-3.0, 1e-9, -1.0), true, 1, 29},   // below the sensor: negative height
                      CellCase{V(std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0), false, 0, 0},
                      CellCase{V(1.0, std::numeric_limits<double>::quiet_NaN(), 1.0), false, 0, 0}));

TEST(PlaceDescriptor, EmptyOrNoRangeIsInvalid) {
    EXPECT_FALSE(build_place_descriptor({}, kRange).valid);
    // The point itself is good, so the range alone makes the next two descriptors invalid.
    const std::vector<V> points{V(1, 1, 1)};
    EXPECT_FALSE(build_place_descriptor(points, 0.0).valid);
    EXPECT_FALSE(build_place_descriptor(points, -1.0).valid);
}

TEST(PlaceDescriptor, CellKeepsMaximumHeight) {
    // All three points share ring 0 and sector 0. The highest is in the middle, so keeping the
    // first or the last height would fail.
    const std::vector<V> points{V(1, 0.01, -2), V(1.1, 0.01, 3), V(1.2, 0.01, 0.5)};
    const PlaceDescriptor d = build_place_descriptor(points, kRange);
    EXPECT_FLOAT_EQ(d.cell(0, 0), 3.0f);
}

// Builds a ring of 400 points whose radius runs from 3 to 23, inside kRange, and whose heights
// stay in [1, 3.5). Rotation changes only the azimuth, so two calls differ just in which sector
// each point falls.
PlaceDescriptor scene_descriptor(double rotate_by) {
    std::vector<V> points;
    for (int i = 0; i < 400; ++i) {
        // The offset keeps points off the sector edges. Without it every 20th point, such as i =
        // 20 at 18 degrees, would sit on an edge and rounding would choose its sector.
        const double a = 2 * M_PI * i / 400.0 + 0.001;
        const double r = 3.0 + 20.0 * (0.5 + 0.5 * std::sin(3 * a));
        // The radius pattern repeats every 120 degrees, or 20 sectors. The heights do not repeat
        // with it, which leaves a single best shift.
        const double h = 1.0 + std::fmod(i * 0.37, 2.5);
        points.emplace_back(r * std::cos(a + rotate_by), r * std::sin(a + rotate_by), h);
    }
    return build_place_descriptor(points, kRange);
}

TEST(PlaceDescriptor, IdenticalDescriptorsHaveZeroDistanceAtShiftZero) {
    const PlaceDescriptor a = scene_descriptor(0.0);
    EXPECT_NEAR(ring_key_distance(a, a), 0.0, 1e-12);
    const DescriptorMatch m = descriptor_distance(a, a);
    EXPECT_NEAR(m.distance, 0.0, 1e-12);
    EXPECT_EQ(m.shift, 0u);
}

TEST(PlaceDescriptor, RotatedSceneMatchesAtItsSectorShiftAndYaw) {
    // The candidate sees the scene turned by 5 sectors (30 degrees): its column k + 5 matches the
    // query's column k, and the yaw of the shift turns the candidate's heading onto the query's.
    const PlaceDescriptor query = scene_descriptor(0.0);
    // The turn is a whole number of sectors, so each column moves intact. A fraction of a sector
    // would regroup the points and change the maxima.
    const PlaceDescriptor candidate = scene_descriptor(5 * 6 * M_PI / 180.0);
    EXPECT_NEAR(ring_key_distance(query, candidate), 0.0, 1e-6);
    const DescriptorMatch m = descriptor_distance(query, candidate);
    EXPECT_EQ(m.shift, 5u);
    EXPECT_LT(m.distance, 1e-6);
    // The yaw is the negated shift angle wrapped to [0, 2 pi): 360 - 5 * 6 = 330 degrees.
    EXPECT_NEAR(shift_to_yaw(5), 330.0 * M_PI / 180.0, 1e-12);
}

TEST(PlaceDescriptor, ShiftToYawTable) {
    EXPECT_DOUBLE_EQ(shift_to_yaw(0), 0.0);
    EXPECT_NEAR(shift_to_yaw(1), 354.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(shift_to_yaw(59), 6.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(shift_to_yaw(30), M_PI, 1e-12);
}

TEST(PlaceDescriptor, AllZeroValidDescriptorIsFarFromEverything) {
    // Points at height 0 still land in cells, so the descriptor is valid although every value in
    // it is zero.
    const std::vector<V> flat{V(1, 1, 0), V(5, -2, 0)};
    const PlaceDescriptor zero = build_place_descriptor(flat, kRange);
    ASSERT_TRUE(zero.valid);
    const PlaceDescriptor other = scene_descriptor(0.0);
    EXPECT_EQ(ring_key_distance(zero, other), 1.0);
    // Even against itself an all-zero descriptor gets distance 1, so featureless places never
    // count as a perfect match.
    EXPECT_EQ(ring_key_distance(zero, zero), 1.0);
    EXPECT_EQ(descriptor_distance(zero, other).distance, 1.0);
    EXPECT_EQ(descriptor_distance(zero, other).shift, 0u);
}

TEST(PlaceDescriptor, InvalidDescriptorHasDistanceOne) {
    const PlaceDescriptor invalid;
    const PlaceDescriptor other = scene_descriptor(0.0);
    EXPECT_EQ(ring_key_distance(invalid, other), 1.0);
    EXPECT_EQ(descriptor_distance(other, invalid).distance, 1.0);
}

TEST(PlaceDescriptor, LevellingRemovesRollAndPitchButKeepsHeading) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.linear() =
        (Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(-0.1, Eigen::Vector3d::UnitX()))
            .toRotationMatrix();
    const V world_up(0, 0, 1);
    // The transpose of a rotation is its inverse, so this expresses the world's up axis in the
    // body frame; levelling has to bring it back to (0, 0, 1).
    const V body_up = pose.linear().transpose() * world_up;  // body-frame direction of world up
    const V body_forward(1, 0, 0);
    const std::vector<V> points{body_up, body_forward};
    const std::vector<V> levelled = level_points(points, pose);
    EXPECT_LT((levelled[0] - world_up).norm(), 1e-12);
    // The body's x axis stays in the levelled x-z plane (heading removed, tilt kept).
    EXPECT_NEAR(levelled[1].y(), 0.0, 1e-12);
    // Pitch alone still acts on this vector: x becomes cos(0.2) = 0.98. The bound also catches a
    // heading that is flipped.
    EXPECT_GT(levelled[1].x(), 0.9);
}

}  // namespace
}  // namespace zavrin::slam
