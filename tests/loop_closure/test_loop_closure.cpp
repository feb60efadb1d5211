// Keyframe store: keyframe policy, map points and their budget, cloud window, reset, GNSS
// anchors and the console line of an accepted loop.
#include "loop_closure/loop_closure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace zavrin::slam {
namespace {

using V = Eigen::Vector3d;

// Planar pose with z fixed at 0 and rotation about z alone, so a test can change distance and
// heading independently of each other.
Eigen::Isometry3d pose_at(double x, double y, double yaw = 0.0) {
    Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
    p.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    p.translation() = V(x, y, 0);
    return p;
}

// The thinning's key set against a reference set: keys packed as the map points pack them (21
// bits per axis), many repeated, through several growths of the table and a clear.
TEST(PackedKeySet, AgreesWithAReferenceSetThroughGrowthAndClear) {
    // The fixed seed repeats the same key sequence in each run of a build, so a failing round and
    // key index can be reproduced.
    std::mt19937_64 rng(11);
    // Both ends lie below 2^21 = 2'097'152, so a cell fits its 21-bit field and cannot spill into
    // its neighbour. The range straddles 2^20 = 1'048'576, and its 601 values per axis give about
    // 217 million keys, so chance repeats are rare.
    std::uniform_int_distribution<std::uint64_t> cell(1'048'000, 1'048'600);
    auto key = [&] { return (cell(rng) << 42) | (cell(rng) << 21) | cell(rng); };
    PackedKeySet set;
    std::set<std::uint64_t> reference;
    // The second round refills the table after the clear, so a key left over from the first round
    // would show up as a wrong insert result or size.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 60'000; ++i) {
            // Every third key is one already offered, so repeats meet the table at every size.
            std::uint64_t k = key();
            if (i % 3 == 2 && !reference.empty()) {
                // Takes the smallest stored key not below the random one, wrapping to the first
                // key when there is none. The insert that follows must then report a repeat.
                const auto seen = reference.lower_bound(k);
                k = seen == reference.end() ? *reference.begin() : *seen;
            }
            // Stops at the first disagreement, because once the two sets differ the later checks
            // say nothing new.
            ASSERT_EQ(set.insert(k), reference.insert(k).second) << "round " << round << " key " << i;
        }
        // Equal sizes together with each reference key being found prove that the two sets hold
        // the same keys.
        ASSERT_EQ(set.size(), reference.size());
        for (const std::uint64_t k : reference) {
            ASSERT_TRUE(set.contains(k));
        }
        // Fresh keys are mostly absent, which exercises failed lookups. The reference decides the
        // answer, since a random key may still have been inserted.
        for (int i = 0; i < 1000; ++i) {
            const std::uint64_t k = key();
            EXPECT_EQ(set.contains(k), reference.count(k) == 1);
        }
        set.clear();
        reference.clear();
        EXPECT_EQ(set.size(), 0u);
        EXPECT_FALSE(set.contains((std::uint64_t{1'048'300} << 42) | 5));
    }
    EXPECT_FALSE(set.insert(0));  // 0 marks a free slot and is never a packed key
}

// Loop detection off, a fixed budget, so the store is tested on its own.
LoopClosureConfig store_config() {
    LoopClosureConfig c;
    // A nonzero budget is taken as given, whereas 0 would be replaced by a computed one.
    c.compact_point_budget = 1'000'000;
    // There are two routes to a loop candidate, by position and by descriptor, and each has to be
    // switched off by its own zero.
    c.search_radius = 0.0;
    c.descriptor_max_distance = 0.0;
    return c;
}

// The smallest cloud that still makes a keyframe, since an empty one is ignored.
const std::vector<V> kOnePoint{V(1, 2, 3)};

// Travel in metres along x and yaw in radians, both measured from a keyframe at the origin.
struct SpacingCase {
    double travel;
    double yaw;
    bool expected;
};

class KeyframePolicy : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(KeyframePolicy, SpacingAndAngle) {
    LoopClosure lc(store_config());
    // An empty store asks for a keyframe before any spacing can be measured.
    EXPECT_TRUE(lc.needs_keyframe(pose_at(0, 0)));
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    const SpacingCase c = GetParam();
    EXPECT_EQ(lc.needs_keyframe(pose_at(c.travel, 0, c.yaw)), c.expected) << c.travel << " " << c.yaw;
}

// The thresholds are the config's defaults, 1 m and 0.5 rad, and either one suffices. They are not
// added up: 0.5 m with 0.3 rad is half of one and 60 % of the other, yet gives no keyframe. The
// -0.6 case shows that the direction of the turn does not matter.
INSTANTIATE_TEST_SUITE_P(EdgeList, KeyframePolicy,
                         ::testing::Values(SpacingCase{0.0, 0.0, false}, SpacingCase{0.999999, 0.0, false},
                                           SpacingCase{1.0, 0.0, true},  // exactly the spacing
                                           SpacingCase{2.0, 0.0, true}, SpacingCase{0.0, 0.499999, false},
                                           SpacingCase{0.0, 0.5 + 1e-12,
                                                       true},  // the angle, up to matrix rounding
                                           SpacingCase{0.0, -0.6, true}, SpacingCase{0.5, 0.3, false}));

TEST(KeyframeStore, FirstKeyframeHasNoEdgeAndZeroPath) {
    LoopClosure lc(store_config());
    const LoopClosureResult r = lc.add_keyframe(pose_at(3, 4), kOnePoint, {}, 1.5, std::nullopt);
    EXPECT_FALSE(r.applied);
    EXPECT_TRUE(r.correction.isApprox(Eigen::Isometry3d::Identity()));
    EXPECT_FALSE(r.latest_covariance.has_value());
    ASSERT_EQ(lc.keyframes.size(), 1u);
    EXPECT_EQ(lc.keyframes[0].id, 0u);
    // The path starts at the first keyframe and not at the origin, which is 5 m away from (3, 4).
    EXPECT_EQ(lc.keyframes[0].path_length, 0.0);
    EXPECT_TRUE(lc.odometry_edges.empty());
    EXPECT_EQ(lc.candidates_checked, 0u);
    lc.add_keyframe(pose_at(6, 8), kOnePoint, {}, 2.0, std::nullopt);
    // From (3, 4) to (6, 8) is sqrt(9 + 16) = 5 m.
    EXPECT_DOUBLE_EQ(lc.keyframes[1].path_length, 5.0);
    ASSERT_EQ(lc.odometry_edges.size(), 1u);
    EXPECT_EQ(lc.odometry_edges[0].from, 0u);
    EXPECT_EQ(lc.odometry_edges[0].to, 1u);
    // The measurement is the pose of the second keyframe relative to the first. With both yaws 0
    // it equals the difference of the positions.
    EXPECT_TRUE(lc.odometry_edges[0].measurement.translation().isApprox(V(3, 4, 0)));
    // Passing no information matrix makes the edge fall back to the default one.
    EXPECT_TRUE(lc.odometry_edges[0].information.isApprox(lc.defaultOdometryInformation()));
}

TEST(KeyframeStore, EmptyPointsMakeNoKeyframe) {
    LoopClosure lc(store_config());
    lc.add_keyframe(pose_at(0, 0), {}, {}, 0.0, std::nullopt);
    EXPECT_TRUE(lc.keyframes.empty());
    EXPECT_EQ(lc.compact_point_count, 0u);
}

TEST(KeyframeStore, MapPointsAreThinnedPerKeyframeVoxel) {
    LoopClosure lc(store_config());
    // With 5 cm voxels the first two points share voxel (0, 0, 0) and the third lies 0.2 m along x
    // in another, so two of three remain.
    const std::vector<V> same_voxel{V(0.01, 0.01, 0.01), V(0.02, 0.03, 0.04), V(0.2, 0, 0)};
    const std::vector<float> intensities{0.5f, 0.7f};
    lc.add_keyframe(pose_at(0, 0), same_voxel, intensities, 0.0, std::nullopt);
    ASSERT_EQ(lc.keyframes[0].compact_points.size(), 2u);
    EXPECT_EQ(lc.compact_point_count, 2u);
    // Points removed by thinning are not losses and stay out of the dropped count.
    EXPECT_EQ(lc.dropped_point_count, 0u);
    // The first point in a voxel is the one kept, hence 0.5 and not 0.7.
    EXPECT_FLOAT_EQ(lc.keyframes[0].compact_intensities[0], 0.5f);
    // Intensities are looked up by input index. The second stored point was input 2, past the end
    // of the two given values, so it gets 0 and not the 0.7 of input 1.
    EXPECT_FLOAT_EQ(lc.keyframes[0].compact_intensities[1], 0.0f);  // no intensity given
    // The same voxel in the next keyframe is stored again.
    lc.add_keyframe(pose_at(1, 0), same_voxel, intensities, 1.0, std::nullopt);
    EXPECT_EQ(lc.keyframes[1].compact_points.size(), 2u);
}

TEST(KeyframeStore, ScanPointsJoinNewestKeyframeWithTheirTag) {
    LoopClosure lc(store_config());
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    domain::DecodedPoint p{};
    p.x = 1.0f;
    p.y = 0.0f;
    p.z = 0.0f;
    p.reflectivity = 255;
    p.tag = 7;
    const std::vector<domain::DecodedPoint> scan{p};
    lc.addScanPoints(pose_at(0.5, 0), scan);
    const Keyframe& k = lc.keyframes[0];
    ASSERT_EQ(k.compact_points.size(), 2u);
    // The scan point at x = 1 seen from a pose at x = 0.5 lands at 1.5. The keyframe sits at the
    // identity, so its own frame and the world frame agree here.
    EXPECT_NEAR(k.compact_points[1].x(), 1.5f, 1e-6);
    EXPECT_EQ(k.compact_flags[1], 7);
    // Reflectivity is scaled so that the full byte, 255, becomes 1.0.
    EXPECT_FLOAT_EQ(k.compact_intensities[1], 1.0f);
}

TEST(KeyframeStore, UnstorablePointsAreCountedAsDropped) {
    LoopClosure lc(store_config());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // This is 52428.8 m. A voxel index beyond it does not fit the 21 bits per axis of a packed
    // key, so such a point is dropped, as is a NaN, which has no voxel. The last point, 0.1 m
    // inside, is stored.
    const double limit = 1048576 * 0.05;  // 2^20 voxels of 5 cm
    const std::vector<V> points{V(nan, 0, 0), V(limit + 0.01, 0, 0), V(-limit - 0.01, 0, 0),
                                V(limit - 0.1, 0, 0)};
    lc.add_keyframe(pose_at(0, 0), points, {}, 0.0, std::nullopt);
    EXPECT_EQ(lc.dropped_point_count, 3u);
    EXPECT_EQ(lc.compact_point_count, 1u);
}

// The budget covers the whole store and not one keyframe; stored and dropped are totals after the
// last keyframe.
struct BudgetCase {
    std::uint64_t budget;
    std::uint64_t points_per_keyframe;
    std::uint64_t keyframes;
    std::uint64_t stored;
    std::uint64_t dropped;
};

class MapPointBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(MapPointBudget, StopsAtTheBudgetAndCountsTheRest) {
    const BudgetCase c = GetParam();
    LoopClosureConfig config = store_config();
    config.compact_point_budget = c.budget;
    LoopClosure lc(config);
    for (std::uint64_t k = 0; k < c.keyframes; ++k) {
        std::vector<V> points;
        // Points 0.1 m apart fall into different 5 cm voxels, so thinning removes none and the
        // counts depend on the budget alone.
        for (std::uint64_t i = 0; i < c.points_per_keyframe; ++i)
            points.emplace_back(0.1 * static_cast<double>(i), 0, 0);
        lc.add_keyframe(pose_at(static_cast<double>(k), 0), points, {}, 0.0, std::nullopt);
    }
    // Running out of budget costs map points, not keyframes.
    EXPECT_EQ(lc.keyframes.size(), c.keyframes);
    EXPECT_EQ(lc.compact_point_count, c.stored);
    EXPECT_EQ(lc.dropped_point_count, c.dropped);
}

// Budget 10 with three keyframes of 4 points stores 4 + 4 + 2 and drops 2, so a keyframe can be
// stored in part.
INSTANTIATE_TEST_SUITE_P(Counts, MapPointBudget,
                         ::testing::Values(BudgetCase{10, 4, 2, 8, 0}, BudgetCase{10, 4, 3, 10, 2},
                                           BudgetCase{10, 4, 5, 10, 10}, BudgetCase{1, 3, 1, 1, 2}));

TEST(MapPointBudget, ZeroBudgetIsComputedAndAtLeastTwentyMillion) {
    LoopClosureConfig config = store_config();
    config.compact_point_budget = 0;
    // The constructor replaces a zero budget, and the result is only bounded from below here. An
    // explicit 123 is kept although it lies far under that floor.
    EXPECT_GE(LoopClosure(config).config.compact_point_budget, 20'000'000u);
    config.compact_point_budget = 123;
    EXPECT_EQ(LoopClosure(config).config.compact_point_budget, 123u);
    EXPECT_EQ(point_budget_for(std::nullopt), 20'000'000u);
    EXPECT_EQ(point_budget_for(0), 20'000'000u);
    // 64 GiB gives 751'619'276 points, well above the floor, so this case checks the formula
    // itself.
    EXPECT_EQ(point_budget_for(std::uint64_t{64} << 30),
              static_cast<std::uint64_t>(std::floor((64.0 * (1ull << 30)) * 0.35 * 0.03125)));
}

TEST(CloudWindow, KeyframeLeavingTheWindowReleasesItsCloud) {
    LoopClosureConfig config = store_config();
    config.cloud_window = 3;
    LoopClosure lc(config);
    for (int k = 0; k < 4; ++k) lc.add_keyframe(pose_at(k, 0), kOnePoint, {}, 0.0, std::nullopt);
    // Adding the fourth keyframe pushes the first out of the window of 3. Its full cloud goes
    // while its thinned map points stay.
    EXPECT_TRUE(lc.keyframes[0].points.empty());
    EXPECT_FALSE(lc.keyframes[0].compact_points.empty());
    EXPECT_FALSE(lc.keyframes[1].points.empty());
}

TEST(CloudWindow, NoMapPointsKeepsClouds) {
    LoopClosureConfig config = store_config();
    config.cloud_window = 2;
    // A voxel size of 0 turns map points off. The full clouds are then the only copy of the
    // geometry, so the window must not release them.
    config.compact_voxel_size = 0.0;
    LoopClosure lc(config);
    for (int k = 0; k < 5; ++k) lc.add_keyframe(pose_at(k, 0), kOnePoint, {}, 0.0, std::nullopt);
    EXPECT_EQ(lc.compact_point_count, 0u);
    for (const Keyframe& k : lc.keyframes) EXPECT_FALSE(k.points.empty());
}

TEST(CloudWindow, KeyframesPastTheBudgetReleaseTheirCloudsToo) {
    LoopClosureConfig config = store_config();
    config.cloud_window = 2;
    config.compact_point_budget = 1;
    LoopClosure lc(config);
    for (int k = 0; k < 6; ++k) lc.add_keyframe(pose_at(k, 0), kOnePoint, {}, 0.0, std::nullopt);
    // The first keyframe uses up the budget of 1, so the later ones have no map points. Their
    // clouds are released all the same, or memory would keep growing once the budget is spent.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(lc.keyframes[static_cast<std::size_t>(k)].points.empty()) << k;
    EXPECT_FALSE(lc.keyframes[4].points.empty());
}

TEST(KeyframeStore, ResetStartsIdsAndCountsAfresh) {
    LoopClosure lc(store_config());
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    lc.add_keyframe(pose_at(2, 0), kOnePoint, {}, 0.0, std::nullopt);
    lc.addGnssAnchor(1, V(2, 0, 0), 1.0);
    EXPECT_EQ(lc.indexOf(1), 1u);
    // An unknown id yields the keyframe count, one past the last index, so callers must compare
    // the result with the size before using it.
    EXPECT_EQ(lc.indexOf(9), 2u);
    lc.reset();
    EXPECT_EQ(lc.indexOf(0), 0u);  // the keyframe count, now 0
    EXPECT_TRUE(lc.anchors.empty());
    EXPECT_TRUE(lc.odometry_edges.empty());
    EXPECT_EQ(lc.compact_point_count, 0u);
    lc.add_keyframe(pose_at(5, 0), kOnePoint, {}, 0.0, std::nullopt);
    EXPECT_EQ(lc.keyframes[0].id, 0u);
    EXPECT_EQ(lc.compact_point_count, 1u);
}

TEST(OdometryInformation, DefaultHasFloorOnZeroSigma) {
    LoopClosureConfig config = store_config();
    config.odometry_sigma_translation = 0.0;
    config.odometry_sigma_rotation = 0.1;
    const auto info = LoopClosure(config).defaultOdometryInformation();
    // Information is 1 / sigma², and a zero sigma is raised to 1e-4, giving 1e8 instead of
    // infinity. Translation fills the first three diagonal entries and rotation the last three,
    // where 0.1 gives 100.
    EXPECT_DOUBLE_EQ(info(0, 0), 1e8);
    EXPECT_DOUBLE_EQ(info(5, 5), 100.0);
    EXPECT_EQ(info(0, 1), 0.0);
}

TEST(GnssAnchors, RejectedAnchorsAreNotStored) {
    LoopClosure lc(store_config());
    EXPECT_FALSE(lc.addGnssAnchor(0, V(0, 0, 0), 1.0).applied);  // no keyframe yet
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    EXPECT_FALSE(lc.addGnssAnchor(0, V(0, 0, 0), 0.0).applied);
    EXPECT_FALSE(lc.addGnssAnchor(5, V(0, 0, 0), 1.0).applied);
    // The results above cannot prove rejection, since an anchor that is stored without a solve
    // also returns not applied.
    EXPECT_TRUE(lc.anchors.empty());
}

TEST(GnssAnchors, EveryNthAnchorSolvesOnceTwoKeyframesExist) {
    LoopClosureConfig config = store_config();
    config.anchors_per_solve = 2;
    LoopClosure lc(config);
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    EXPECT_FALSE(lc.addGnssAnchor(0, V(1, 0, 0), 1.0).applied);
    EXPECT_FALSE(lc.addGnssAnchor(0, V(1, 0, 0), 1.0).applied);  // one keyframe: no solve
    // The skipped solve leaves the counter standing, so the next anchor after a second keyframe
    // solves at once instead of waiting for two more.
    EXPECT_EQ(lc.anchors_since_solve, 2u);
    lc.add_keyframe(pose_at(1, 0), kOnePoint, {}, 0.0, std::nullopt);
    const LoopClosureResult r = lc.addGnssAnchor(1, V(2, 0, 0), 1.0);
    ASSERT_TRUE(r.applied);
    ASSERT_TRUE(r.solve.has_value());
    // The solve uses the anchors stored so far, including the two taken while there was only one
    // keyframe.
    EXPECT_EQ(r.solve->anchors_used, 3u);
    EXPECT_TRUE(r.latest_covariance.has_value());
    EXPECT_EQ(lc.anchors_since_solve, 0u);
    // Both keyframes moved about 1 m along x towards their anchors, and the newest keyframe's
    // correction says so.
    EXPECT_NEAR(lc.keyframes[0].pose.translation().x(), 1.0, 1e-3);
    EXPECT_NEAR(r.correction.translation().x(), 1.0, 1e-3);
}

TEST(GnssAnchors, ZeroAnchorsPerSolveNeverSolves) {
    LoopClosureConfig config = store_config();
    config.anchors_per_solve = 0;
    LoopClosure lc(config);
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    lc.add_keyframe(pose_at(1, 0), kOnePoint, {}, 0.0, std::nullopt);
    // Anchors are still collected with 0 anchors per solve; only the solve they would trigger is
    // off.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(lc.addGnssAnchor(1, V(1, 0, 0), 1.0).applied);
    EXPECT_EQ(lc.anchors.size(), 20u);
}

TEST(GraphSolve, FailedSolveMovesNothingAndIsNotApplied) {
    LoopClosure lc(store_config());
    lc.add_keyframe(pose_at(0, 0), kOnePoint, {}, 0.0, std::nullopt);
    Eigen::Matrix<double, 6, 6> broken = lc.defaultOdometryInformation();
    // One infinite entry in the edge's information is enough to make the solve fail.
    broken(0, 1) = std::numeric_limits<double>::infinity();
    lc.add_keyframe(pose_at(1, 0), kOnePoint, {}, 0.0, broken);
    const Eigen::Isometry3d before = lc.keyframes[1].pose;
    const LoopClosureResult r = lc.optimiseGraph();
    EXPECT_FALSE(r.applied);
    // A failed solve still returns its report, which is how a caller tells it from no solve having
    // run.
    ASSERT_TRUE(r.solve.has_value());
    EXPECT_TRUE(r.solve->solve_failed);
    EXPECT_FALSE(r.solve->converged);
    EXPECT_TRUE(lc.keyframes[1].pose.isApprox(before));
}

TEST(GraphSolve, SolveWhereOnlyOldKeyframesMoveGivesIdentityCorrection) {
    LoopClosure lc(store_config());
    for (int k = 0; k < 3; ++k) lc.add_keyframe(pose_at(k, 0), kOnePoint, {}, 0.0, std::nullopt);
    const LoopClosureResult r = lc.optimiseGraph();  // consistent graph: nothing moves
    // Applied means that the solve succeeded, not that a pose changed.
    EXPECT_TRUE(r.applied);
    EXPECT_TRUE(r.correction.isApprox(Eigen::Isometry3d::Identity(), 1e-9));
}

}  // namespace
}  // namespace zavrin::slam
