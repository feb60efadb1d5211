/*
 * Builds small synthetic point clouds from flat patches, runs them through thinning and plane-pair
 * edge extraction, and checks which creases come out. The patches mostly sit inside a single 0.5 m
 * voxel, so the expected counts of voxels, planes and pairs can be worked out by hand. Refusal
 * cases share one parameterised test that checks the sentence and the counters; the other tests
 * check sample positions, repeatability, the angle limit and the helpers for line support and
 * voxel keys.
 */
#include "calibration/depth_edges.hpp"
#include "spatial/voxel_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// Points 1 cm apart on the patch origin + a * u + b * v for a in [0, a_len), b in [0, b_len).
void add_patch(std::vector<CapturePoint>& cloud, const Eigen::Vector3d& origin, const Eigen::Vector3d& u,
               double a_len, const Eigen::Vector3d& v, double b_len) {
    // Starting half a millimetre in keeps samples off the patch borders and makes the count immune
    // to rounding in the running sum: a length of 0.3 gives 0.0005 to 0.2905, which is 30 samples,
    // and 0.5 gives 50. The spacing is 1 cm only if u and v have unit length.
    for (double a = 0.0005; a < a_len; a += 0.01)
        for (double b = 0.0005; b < b_len; b += 0.01) {
            const Eigen::Vector3d p = origin + a * u + b * v;
            cloud.push_back({p.x(), p.y(), p.z(), 100.0f});
        }
}

const Eigen::Vector3d kX = Eigen::Vector3d::UnitX();
const Eigen::Vector3d kY = Eigen::Vector3d::UnitY();
const Eigen::Vector3d kZ = Eigen::Vector3d::UnitZ();

// Inside the voxel [2.0, 2.5) x [0, 0.5) x [0, 0.5): a wall at x = 2.3 and one at y = 0.2 that
// meet along the vertical line (2.3, 0.2, z), both reaching it.
std::vector<CapturePoint> square_corner() {
    std::vector<CapturePoint> cloud;
    add_patch(cloud, {2.3, 0.2, 0.0}, kY, 0.3, kZ, 0.5);
    add_patch(cloud, {2.0, 0.2, 0.0}, kX, 0.3, kZ, 0.5);
    return cloud;
}

// The edges of a cloud thinned as a loaded capture's points are.
PlanePairEdges edges_of(const std::vector<CapturePoint>& cloud, const PlanePairEdgeConfig& config) {
    // Tests go through this helper so that the extractor sees thinned input, with the cell size
    // taken from the same config that drives the extraction.
    return extract_plane_pair_edges(thin_points_to_cells(cloud, config.thin_cell_m), config);
}

// The three counts tell how far extraction got before it ran dry, so each refusal case pins the
// stage that stopped it: no voxels, no planes, no usable pairs, or a pair without an edge.
std::string nothing_found(int voxels, int planes, int pairs) {
    return "no depth-continuous edges were found in this capture: " + std::to_string(voxels) +
           " voxels yielded " + std::to_string(planes) + " planes and " + std::to_string(pairs) +
           " usable plane pairs. Record facing structure where flat surfaces MEET at an angle -- a "
           "wall-to-wall "
           "corner, a door frame in its wall, a desk against a wall, a wall-to-ceiling join. A single flat "
           "wall, or "
           "a room of rounded objects, cannot constrain the calibration.";
}

struct RefusalCase {
    const char* name;
    std::function<std::vector<CapturePoint>()> cloud;
    // May be null, which means the default config; the test checks for that, because calling an
    // empty std::function throws.
    std::function<void(PlanePairEdgeConfig&)> edit;
    std::string message;
    // Kept apart from the message so the counter itself is checked too. It is 1 only for the gap
    // case, where the planes do cross but no edge results.
    std::uint64_t usable_pairs;
};

class DepthEdgeRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(DepthEdgeRefusals, SayWhyNothingWasFound) {
    const RefusalCase& c = GetParam();
    PlanePairEdgeConfig config;
    if (c.edit) c.edit(config);
    const PlanePairEdges edges = edges_of(c.cloud(), config);
    EXPECT_TRUE(edges.points.empty());
    EXPECT_EQ(edges.message, c.message);
    EXPECT_EQ(edges.usable_pairs, c.usable_pairs);
    EXPECT_EQ(edges.edge_pairs, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DepthEdgeRefusals,
    testing::Values(RefusalCase{"empty", [] { return std::vector<CapturePoint>{}; }, nullptr,
                                "this capture contains no LiDAR points", 0},
                    RefusalCase{"all_too_near",
                                [] {
                                    std::vector<CapturePoint> cloud;
                                    // The farthest point is about 0.24 m from the origin. The
                                    // cloud is not empty, so the answer is the general sentence
                                    // with zero voxels, not the one about missing LiDAR points.
                                    add_patch(cloud, {0.2, -0.1, -0.1}, kY, 0.2, kZ, 0.2);
                                    return cloud;
                                },
                                nullptr, nothing_found(0, 0, 0), 0},
                    RefusalCase{"one_wall",
                                [] {
                                    std::vector<CapturePoint> cloud;
                                    add_patch(cloud, {2.3, 0.0, 0.0}, kY, 0.5, kZ, 0.5);
                                    return cloud;
                                },
                                nullptr, nothing_found(1, 1, 0), 0},
                    RefusalCase{"parallel_shelves",
                                [] {
                                    std::vector<CapturePoint> cloud;
                                    // Two level planes 10 cm apart in one voxel are both found,
                                    // but parallel planes have no crossing line, so they never
                                    // become a usable pair.
                                    add_patch(cloud, {2.0, 0.0, 0.1}, kX, 0.5, kY, 0.5);
                                    add_patch(cloud, {2.0, 0.0, 0.2}, kX, 0.5, kY, 0.5);
                                    return cloud;
                                },
                                nullptr, nothing_found(1, 2, 0), 0},
                    RefusalCase{"a_gap_before_the_other_wall",
                                [] {
                                    std::vector<CapturePoint> cloud;
                                    // The planes still cross at (2.3, 0.2, z), so the pair counts
                                    // as usable. This wall has no points near that line, and
                                    // support from one side alone must not make an edge.
                                    add_patch(cloud, {2.3, 0.3, 0.0}, kY, 0.2, kZ, 0.5);  // stops 10 cm short
                                    add_patch(cloud, {2.0, 0.2, 0.0}, kX, 0.3, kZ, 0.5);
                                    return cloud;
                                },
                                nullptr, nothing_found(1, 2, 1), 1},
                    RefusalCase{"no_planes_allowed", square_corner,
                                [](auto& c) { c.max_planes_per_voxel = 0; }, nothing_found(1, 0, 0), 0},
                    RefusalCase{"too_few_for_the_voxel", square_corner,
                                [](auto& c) { c.min_plane_points = 100000; }, nothing_found(1, 0, 0), 0}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(DepthEdges, ASquareCornerGivesSamplesAlongItsCrease) {
    const PlanePairEdges edges = edges_of(square_corner(), PlanePairEdgeConfig{});
    ASSERT_TRUE(edges.message.empty()) << edges.message;
    EXPECT_EQ(edges.voxels, 1u);
    EXPECT_EQ(edges.planes, 2u);
    EXPECT_EQ(edges.usable_pairs, 1u);
    EXPECT_EQ(edges.edge_pairs, 1u);
    // The walls span 0.5 m of the line; support may reach past either end by the far radius.
    EXPECT_GE(edges.points.size(), 100u);
    // With a far radius of 0.06 m, samples can run from z = -0.06 to 0.56. That is 0.62 / 0.005 =
    // 124 steps, or 125 samples.
    EXPECT_LE(edges.points.size(), 125u);
    for (std::size_t i = 0; i < edges.points.size(); ++i) {
        const auto& p = edges.points[i];
        // The second wall's plane is refitted without the points the first one took within 2 cm.
        EXPECT_NEAR(p.position.x(), 2.3, 0.006);
        EXPECT_NEAR(p.position.y(), 0.2, 0.006);
        // The sign of a crease direction is arbitrary, so only its size along z is checked.
        EXPECT_NEAR(std::abs(p.direction.z()), 1.0, 1e-9);
        EXPECT_GE(p.position.z(), -0.06 - 1e-9);
        EXPECT_LE(p.position.z(), 0.56 + 1e-9);
        if (i > 0) {
            // Neighbouring samples must be exactly one step apart, which also proves that the
            // support along the crease has no holes.
            EXPECT_NEAR(std::abs(p.position.z() - edges.points[i - 1].position.z()), 0.005, 1e-9);
        }
    }
    // Positions are compared for exact equality: plane fitting uses RANSAC, and the same cloud
    // must still give the same edges on every run.
    const PlanePairEdges again = edges_of(square_corner(), PlanePairEdgeConfig{});
    ASSERT_EQ(again.points.size(), edges.points.size());
    for (std::size_t i = 0; i < edges.points.size(); ++i)
        EXPECT_EQ(again.points[i].position, edges.points[i].position);
}

TEST(DepthEdges, PlanesAtFortyFiveDegreesMeetOnBothPlanes) {
    std::vector<CapturePoint> cloud;
    const Eigen::Vector3d corner(2.1, 0.1, 0.0);
    const Eigen::Vector3d slant = Eigen::Vector3d(1, 1, 0).normalized();
    add_patch(cloud, corner, kX, 0.35, kZ, 0.5);
    add_patch(cloud, corner, slant, 0.35, kZ, 0.5);
    const PlanePairEdges edges = edges_of(cloud, PlanePairEdgeConfig{});
    ASSERT_FALSE(edges.points.empty()) << edges.message;
    for (const auto& p : edges.points) {
        EXPECT_NEAR(p.position.y(), 0.1, 1e-6);  // on the first plane
        EXPECT_NEAR((p.position - corner).dot(Eigen::Vector3d(1, -1, 0).normalized()), 0.0,
                    1e-6);  // the second
    }
    PlanePairEdgeConfig steep;
    // The planes meet at 45 degrees, so a minimum of 50 has to reject the pair before it is
    // counted as usable.
    steep.min_crease_angle_deg = 50.0;
    EXPECT_EQ(edges_of(cloud, steep).usable_pairs, 0u);
}

TEST(DepthEdges, SupportMaskAndThinning) {
    // Two inliers 2 cm apart on the line support samples around each, widened by ceil(r / step).
    const std::vector<Eigen::Vector3d> inliers{{0, 0, 0.0}, {0, 0, 0.02}, {0, 0.5, 0.1}};
    // The 41 samples run from -0.1 to 0.1 in steps of 0.005, so z = 0 is index 20 and z = 0.02 is
    // index 24. A radius of 0.03 widens each by 6, which joins them into 14 to 30. The third point
    // would reach index 40, but it lies 0.5 m off the line and must add nothing.
    const auto mask = line_support_mask(inliers, Eigen::Vector3d::Zero(), kZ, 0.1, 0.005, 0.03, 41);
    std::vector<bool> expected(41, false);
    for (int k = 20 - 6; k <= 24 + 6; ++k) expected[static_cast<std::size_t>(k)] = true;
    EXPECT_EQ(mask, expected);

    std::vector<CapturePoint> doubled = square_corner();
    doubled.insert(doubled.begin(), {2.3001, 0.2601, 0.2601, 1.0f});  // same 2 cm cell as a later point
    EXPECT_EQ(edges_of(doubled, PlanePairEdgeConfig{}).planes, 2u);
    // Keys round down, not towards zero: -0.01 / 0.5 gives -1, so points on either side of zero do
    // not share a voxel. A coordinate exactly on a border, such as 0.5, belongs to the upper
    // voxel.
    EXPECT_EQ(slam::voxel_key_of({-0.01, 0.5, 1.03}, 0.5), (slam::VoxelKey{-1, 1, 2}));
}

}  // namespace
}  // namespace zavrin::desktop
