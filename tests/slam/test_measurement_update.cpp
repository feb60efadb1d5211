/*
 * Tests the measurement update from single rows up to a converging filter. A row holds a residual,
 * a weight and a 25-entry Jacobian; rows are summed into normal equations, with Huber weights on
 * large residuals, and the filter solves these together with its prior. An iterate call moves the
 * state and returns the size of the step, or nothing if the solve fails; a commit then updates the
 * covariance. LiDAR and visual commits differ in covariance inflation and in the stored LiDAR
 * information, and weak-direction weighting can shorten visual steps.
 */
#include "numeric_jacobian.hpp"
#include "slam/error_state_filter.hpp"
#include "slam/filter_observation.hpp"
#include "slam/lio_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zavrin::slam {
namespace {

using testing::generic_state;
using testing::numeric_jacobian;

// Fills the Jacobian densely, so a row couples all the blocks of the state; the seed shifts the
// phase and so gives different directions to different rows.
FilterObservation row_with(double residual, double weight, int seed) {
    FilterObservation row;
    row.residual = residual;
    row.weight = weight;
    for (int i = 0; i < 25; ++i) {
        row.jacobian[i] = std::sin(1.3 * i + seed);
    }
    return row;
}

// Expected is the factor applied to a row's weight: 1 up to the threshold, then threshold /
// |residual|.
struct HuberCase {
    double residual;
    double threshold;
    double expected;
};

void PrintTo(const HuberCase& c, std::ostream* os) {
    *os << c.residual << " with threshold " << c.threshold;
}

class HuberWeight : public ::testing::TestWithParam<HuberCase> {};

TEST_P(HuberWeight, FollowsTheTable) {
    const HuberCase& c = GetParam();
    EXPECT_DOUBLE_EQ(huber_weight(c.residual, c.threshold), c.expected);
}

// A threshold of zero or less switches the weighting off. For a residual of 0.5 and a threshold of
// 0.1 the factor is 0.1 / 0.5 = 0.2 with either sign, and a residual exactly at the threshold
// still counts in full.
INSTANTIATE_TEST_SUITE_P(Table, HuberWeight,
                         ::testing::Values(HuberCase{0.5, 0.0, 1.0}, HuberCase{0.5, -1.0, 1.0},
                                           HuberCase{0.5, 0.1, 0.2}, HuberCase{-0.5, 0.1, 0.2},
                                           HuberCase{0.1, 0.1, 1.0}, HuberCase{0.05, 0.1, 1.0}));

TEST(NormalEquations, MatchTheRowByRowSum) {
    std::vector<FilterObservation> rows;
    for (int i = 0; i < 101; ++i) {  // not a multiple of the internal block size
        // The residuals swing between -0.3 and 0.3 around a threshold of 0.1, so the sum contains
        // both full and reduced rows.
        rows.push_back(row_with(0.3 * std::cos(i), 2500.0 + i, i));
    }
    Matrix25d a;
    Vector25d b;
    accumulate_normal_equations(rows, 0.1, a, b);
    Matrix25d a_ref = Matrix25d::Zero();
    Vector25d b_ref = Vector25d::Zero();
    for (const FilterObservation& row : rows) {
        // The reference reduces the weight once per row and uses the same factor for the matrix
        // and the vector; reducing just one of them would shift the solution.
        const double e = row.weight * huber_weight(row.residual, 0.1);
        a_ref += e * row.jacobian * row.jacobian.transpose();
        b_ref += e * row.residual * row.jacobian;
    }
    EXPECT_LT((a - a_ref).norm(), 1e-12 * a_ref.norm());
    EXPECT_LT((b - b_ref).norm(), 1e-12 * b_ref.norm());
    // Symmetry is required exactly, not within a tolerance.
    EXPECT_EQ(a, a.transpose());
}

// Zero, negative and NaN weights, an infinite residual and a NaN in the Jacobian must each drop
// the row entirely. Scaling such a row by zero would not be enough, since 0 * NaN is still NaN and
// would spoil the whole sum.
TEST(NormalEquations, UnusableRowsChangeNothing) {
    const std::vector<FilterObservation> good{row_with(0.2, 100.0, 1)};
    std::vector<FilterObservation> mixed = good;
    mixed.push_back(row_with(0.4, 0.0, 2));
    mixed.push_back(row_with(0.4, -5.0, 3));
    // A NaN weight slips through a plain "weight <= 0" test, because that comparison is false for
    // NaN.
    mixed.push_back(row_with(0.4, std::numeric_limits<double>::quiet_NaN(), 4));
    mixed.push_back(row_with(std::numeric_limits<double>::infinity(), 1.0, 5));
    FilterObservation nan_jacobian = row_with(0.1, 1.0, 6);
    nan_jacobian.jacobian[7] = std::numeric_limits<double>::quiet_NaN();
    mixed.push_back(nan_jacobian);
    Matrix25d a1, a2;
    Vector25d b1, b2;
    accumulate_normal_equations(good, 0.0, a1, b1);
    accumulate_normal_equations(mixed, 0.0, a2, b2);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
}

// The confidence here follows the number of rows: 256 give 256 / 1024 = 0.25 in spite of large
// residuals, and 1024 give 1 even with zero weights. An empty list gives 0.
TEST(ObservationStatistics, ConfidenceCases) {
    std::vector<FilterObservation> rows(256, row_with(25.0, 1.0, 0));
    EXPECT_DOUBLE_EQ(observation_confidence(rows), 0.25);
    rows.assign(1024, row_with(0.0, 0.0, 0));
    EXPECT_DOUBLE_EQ(observation_confidence(rows), 1.0);
    EXPECT_EQ(observation_confidence({}), 0.0);
}

TEST(ObservationStatistics, TranslationObservabilityCases) {
    std::vector<FilterObservation> rows;
    for (int i = 0; i < 30; ++i) {
        FilterObservation row;
        // With all normals along z, motion in x and y leaves the residuals unchanged, so the least
        // observed direction has no information and the measure is zero.
        row.jacobian.head<3>() = Vector3d::UnitZ();
        rows.push_back(row);
    }
    EXPECT_NEAR(translation_observability(rows), 0.0, 1e-15);
    for (int i = 0; i < 30; ++i) {
        // Ten normals on each axis sum to 10 times the identity, equal information in all
        // directions, which gives the top value of 1.
        rows[i].jacobian.head<3>() = Vector3d::Unit(i % 3);
    }
    EXPECT_NEAR(translation_observability(rows), 1.0, 1e-12);
    EXPECT_EQ(translation_observability({}), 0.0);
}

TEST(WeakDirections, LeaveWellConstrainedListsAlone) {
    Matrix25d a = Matrix25d::Identity() * 3.0;
    // Couples position with rotation, so the exact comparison would also notice a change in the
    // off-diagonal terms.
    a(0, 6) = a(6, 0) = 0.5;
    Vector25d b = Vector25d::LinSpaced(1.0, 25.0);
    const Matrix25d a0 = a;
    const Vector25d b0 = b;
    weight_weak_directions(Matrix25d::Identity(), 1.0, 0.0, a, b);  // tau = 0
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
    Matrix25d a_unit = Matrix25d::Identity();
    Vector25d b_unit = b0;
    // The directions are judged by the LiDAR information plus the new rows, 3 I + I = 4 I. All
    // eigenvalues lie above the threshold of 1, so the scale is 1 and only rounding may remain.
    weight_weak_directions(Matrix25d::Identity() * 3.0, 1.0, 1.0, a_unit, b_unit);  // S = 4 I
    EXPECT_LT((a_unit - Matrix25d::Identity()).norm(), 1e-12);
    EXPECT_LT((b_unit - b0).norm(), 1e-12);
}

TEST(WeakDirections, ScaleAWeakPoseDirection) {
    // Only x position is weakly observed: information 0.01 against tau 1 gives ratio 0.1.
    Matrix25d a = Matrix25d::Identity() * 100.0;
    a(0, 0) = 0.01;
    Vector25d b = Vector25d::Ones();
    // The ratio is a square root: sqrt(0.01 / 1) = 0.1. It is applied once to the matrix, giving
    // 0.001, and once to the vector, giving 0.1. The other pose directions hold 100, above the
    // threshold, and stay as they are.
    weight_weak_directions(Matrix25d::Zero(), 1.0, 1.0, a, b);
    EXPECT_NEAR(a(0, 0), 0.01 * 0.1, 1e-12);
    EXPECT_NEAR(b[0], 0.1, 1e-12);
    EXPECT_NEAR(a(1, 1), 100.0, 1e-9);
    EXPECT_NEAR(b[1], 1.0, 1e-12);
    // Index 9 starts the gyro bias, outside the pose blocks, so it must remain exactly 1.
    EXPECT_EQ(b[9], 1.0);
}

// Residual of a LiDAR point on a plane as a function of the whole state, with the point
// carried from the LiDAR frame through the state's own extrinsic.
struct PlaneResidual {
    Vector3d point_lidar;
    Vector3d normal;
    Vector3d plane_point;

    // Recomputes the point from the extrinsic of x, so that perturbing entries 17 to 22 of the
    // state really moves it; a stored IMU point would make those numeric derivatives zero.
    Vector3d point_imu(const LioState& x) const {
        return x.imu_from_lidar_rotation * point_lidar + x.imu_from_lidar_translation;
    }
    FilterObservation row(const LioState& x) const {
        return make_point_to_plane_observation(
            point_imu(x), x.rotation.toRotationMatrix(), x.position, normal, plane_point,
            x.imu_from_lidar_rotation.toRotationMatrix(), x.imu_from_lidar_translation);
    }
    // Evaluates the signed plane distance on its own, without the row function, which gives the
    // finite differences an independent reference.
    Eigen::Matrix<double, 1, 1> operator()(const LioState& x) const {
        return Eigen::Matrix<double, 1, 1>(normal.dot(x.rotation * point_imu(x) + x.position - plane_point));
    }
};

// Compares the whole 25-entry Jacobian at a generic state, where no rotation is the identity and a
// missing frame change cannot hide. The fixed seed makes a failing trial repeatable.
TEST(PointToPlaneRow, JacobianMatchesCentralDifferences) {
    const LioState x = generic_state();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (int trial = 0; trial < 20; ++trial) {
        const PlaneResidual residual{Vector3d(u(rng), u(rng), u(rng)),
                                     Vector3d(u(rng), u(rng), u(rng)).normalized(),
                                     Vector3d(u(rng), u(rng), u(rng))};
        const FilterObservation row = residual.row(x);
        EXPECT_NEAR(row.residual, residual(x)[0], 1e-12);
        EXPECT_EQ(row.weight, 2500.0);
        const auto numeric = numeric_jacobian<1>(x, residual);
        EXPECT_LT((numeric.transpose() - row.jacobian).norm(), 1e-7) << "trial " << trial << "\n"
                                                                     << numeric << "\n"
                                                                     << row.jacobian.transpose();
    }
}

// With identity poses the derivative by the extrinsic translation is the normal itself. The
// rotation part is -n^T [p]x, with [p]x the cross-product matrix of p = (1, 2, 3); for n = (0,
// 0.6, 0.8) it is (-0.2, -0.8, 0.6), the same as p x n.
TEST(PointToPlaneRow, IdentityPosesGivePlainNormalRows) {
    const Vector3d p(1.0, 2.0, 3.0);
    const Vector3d n(0.0, 0.6, 0.8);
    const FilterObservation row =
        make_point_to_plane_observation(p, Eigen::Matrix3d::Identity(), Vector3d::Zero(), n, Vector3d::Zero(),
                                        Eigen::Matrix3d::Identity(), Vector3d::Zero());
    EXPECT_EQ(Vector3d(row.jacobian.segment<3>(20)), n);
    EXPECT_LT(
        (Vector3d(row.jacobian.segment<3>(6)) -
         (-n.transpose() * Eigen::Matrix3d((Eigen::Matrix3d() << 0, -3, 2, 3, 0, -1, -2, 1, 0).finished()))
             .transpose())
            .norm(),
        1e-15);
}

// Resets the filter to a generic state, so a test begins with no difference between the state and
// its prior.
class FilterUpdate : public ::testing::Test {
protected:
    FilterUpdate() : filter(LioConfig{}) { filter.reset(generic_state()); }
    ErrorStateFilter filter;
};

// The row has information but no gradient, and right after a reset the prior does not pull either,
// so the solution is exactly zero rather than merely small.
TEST_F(FilterUpdate, SingleZeroResidualRowTakesNoStep) {
    FilterObservation row = row_with(0.0, 2500.0, 1);
    const std::optional<double> step = filter.iterateLidar(std::vector<FilterObservation>{row}, 0.1);
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(*step, 0.0);
}

TEST_F(FilterUpdate, EmptyListTakesNoStepAndCommitStillInflates) {
    const Matrix25d p0 = filter.covariance;
    // A visible non-zero value, so that the later check for zero proves the commit overwrote it
    // with the information of the empty list.
    filter.lidar_information.setIdentity();
    EXPECT_EQ(filter.iterateLidar({}, 0.1), std::optional<double>(0.0));
    ASSERT_TRUE(filter.commitLidar({}, 0.1));
    EXPECT_EQ(filter.lidar_information, Matrix25d::Zero());
    // Even without rows a LiDAR commit widens the pose covariance: by 0.0035 squared, about
    // 1.2e-5, for position and by 0.0005 squared for rotation. The bias at index 9 gets nothing
    // and must match exactly.
    const double inflation = 0.0035 * 0.0035;
    EXPECT_NEAR(filter.covariance(0, 0), p0(0, 0) + inflation, 1e-15);
    EXPECT_NEAR(filter.covariance(6, 6), p0(6, 6) + 0.0005 * 0.0005, 1e-15);
    EXPECT_EQ(filter.covariance(9, 9), p0(9, 9));
}

TEST_F(FilterUpdate, FailedFactorisationIsAFailureThatChangesNothing) {
    std::vector<FilterObservation> rows{row_with(0.3, 2500.0, 1), row_with(-0.2, 2500.0, 2)};
    for (double poison : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
        // Each round needs a fresh filter, because the poison of the previous one would otherwise
        // remain in the prior.
        filter.reset(generic_state());
        filter.prior_covariance(4, 4) = poison;  // not positive definite / not a number
        filter.lidar_information = Matrix25d::Identity() * 7.0;
        // The copy is taken after the poisoning. The prior covariance is left out of the
        // comparison below, since a NaN in it would never equal itself.
        const ErrorStateFilter before = filter;
        // All four entry points must report the failure through their return value, and callers
        // have to check it: the state still holds finite, plausible numbers afterwards.
        EXPECT_FALSE(filter.iterateLidar(rows, 0.1).has_value());
        EXPECT_FALSE(filter.iterateVisual(rows, 0.1).has_value());
        EXPECT_FALSE(filter.commitLidar(rows, 0.1));
        EXPECT_FALSE(filter.commitVisual(rows, 0.1));
        EXPECT_EQ(boxminus(filter.state, before.state), Vector25d::Zero());
        EXPECT_EQ(boxminus(filter.prior_state, before.prior_state), Vector25d::Zero());
        EXPECT_TRUE(filter.covariance.cwiseEqual(before.covariance).all());
        EXPECT_EQ(filter.lidar_information, before.lidar_information);
    }
}

// With no rows a visual commit returns the covariance it started from, within rounding, and keeps
// the stored LiDAR information, which belongs to the last LiDAR commit.
TEST_F(FilterUpdate, VisualCommitNeitherInflatesNorTouchesLidarInformation) {
    filter.lidar_information = Matrix25d::Identity() * 3.0;
    const Matrix25d p0 = filter.covariance;
    ASSERT_TRUE(filter.commitVisual({}, 0.0));
    EXPECT_EQ(filter.lidar_information, Matrix25d::Identity() * 3.0);
    EXPECT_LT((filter.covariance - p0).norm(), 1e-15 * p0.norm());
}

TEST_F(FilterUpdate, WeakDirectionWeightingShortensVisualStepsOnly) {
    // Rows on the pose alone, so that damping them cannot shift the step to other blocks.
    std::vector<FilterObservation> rows{row_with(0.3, 50.0, 1), row_with(-0.2, 50.0, 2)};
    for (FilterObservation& row : rows) {
        // Clears velocity (3 to 5) and all entries from 9 to 24, which leaves position and
        // rotation.
        row.jacobian.segment<3>(3).setZero();
        row.jacobian.tail<16>().setZero();
    }
    ErrorStateFilter lidar = filter;
    ErrorStateFilter visual = filter;
    visual.params.weak_direction_weighting = true;
    // The two rows add at most 2 * 50 * 6 = 600 to the trace of the pose information, far below
    // 1e6, so their pull on the pose is strongly reduced.
    visual.params.weak_direction_threshold = 1e6;  // every pose direction counts as weak
    const std::optional<double> lidar_step = lidar.iterateLidar(rows, 0.0);
    const std::optional<double> plain_visual_step = filter.iterateVisual(rows, 0.0);
    const std::optional<double> weighted_step = visual.iterateVisual(rows, 0.0);
    ASSERT_TRUE(lidar_step && plain_visual_step && weighted_step);
    // With the weighting left at its default, the visual and LiDAR updates take the same step for
    // the same rows; the shorter step is then due to the weighting alone.
    EXPECT_DOUBLE_EQ(*plain_visual_step, *lidar_step);
    EXPECT_LT(*weighted_step, 0.5 * *lidar_step);
}

// Points of a few planes seen by a LiDAR at the true state, the extrinsic calibrated (held by
// a tight prior). The filter starts off by centimetres and degrees; three update cycles
// (iterate until the step is small, then commit), as for five scans of a standing rig, must
// bring it onto the true pose: every cycle shrinks the error by the prior's share of the
// information.
TEST(FilterConvergence, IterateAndCommitConvergeToTheTruePoseOnPlanes) {
    LioConfig config;
    // One standing pose cannot tell the extrinsic from the pose: a shift of the sensor mount can
    // be made up by a shift of the body. A standard deviation of 1e-6 pins the extrinsic, so the
    // correction has to go into the pose.
    config.initial_extrinsic_rotation_variance = 1e-12;
    config.initial_extrinsic_translation_variance = 1e-12;
    ErrorStateFilter filter(config);
    const LioState truth = generic_state();
    struct Plane {
        Vector3d normal;
        Vector3d point;
    };
    // The axis-aligned normals alone fix all three translations, and points spread over these
    // planes fix the rotation; the slanted plane adds a direction that mixes x and y.
    const std::vector<Plane> planes{{Vector3d(0, 0, 1), Vector3d(10, -4, 0)},
                                    {Vector3d(1, 0, 0), Vector3d(15, -4, 0)},
                                    {Vector3d(0, 1, 0), Vector3d(10, 2, 0)},
                                    {Vector3d(0.6, -0.8, 0).normalized(), Vector3d(6, -9, 0)}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    std::vector<PlaneResidual> measurements;
    const Eigen::Isometry3d world_from_lidar =
        Eigen::Isometry3d(state_pose(truth)) *
        (Eigen::Translation3d(truth.imu_from_lidar_translation) * truth.imu_from_lidar_rotation);
    for (const Plane& plane : planes) {
        // The two basis columns are orthonormal and lie in the plane, so the generated points are
        // exactly on it and the residuals at the true state are zero up to rounding.
        const Eigen::Matrix<double, 3, 2> basis = s2_tangent_basis(plane.normal);
        for (int i = 0; i < 250; ++i) {
            const Vector3d world = plane.point + basis * Eigen::Vector2d(u(rng), u(rng));
            // Points are stored in the LiDAR frame of the true pose, as a sensor would deliver
            // them. Started from another pose, the filter maps them off the planes, and that
            // distance is what drives the update.
            measurements.push_back({world_from_lidar.inverse() * world, plane.normal, plane.point});
        }
    }

    LioState start = truth;
    // Starts about 7 cm and 0.027 rad, some 1.5 degrees, away from the truth; all other blocks
    // begin at their true values.
    Vector25d offset = Vector25d::Zero();
    offset.segment<3>(0) = Vector3d(0.05, -0.03, 0.04);
    offset.segment<3>(6) = Vector3d(0.01, -0.015, 0.02);
    boxplus(start, offset);
    filter.reset(start);

    // Declared outside the loops because the final check needs the rows of the last commit.
    std::vector<FilterObservation> rows;
    for (int cycle = 0; cycle < 5; ++cycle) {
        int iterations = 0;
        for (; iterations < 10; ++iterations) {
            rows.clear();
            for (const PlaneResidual& m : measurements) {
                // The rows are linearised anew at the current state in every iteration; the
                // residuals and the rotation terms of the Jacobian would otherwise belong to a
                // state already left behind.
                rows.push_back(m.row(filter.state));
            }
            const std::optional<double> step = filter.iterateLidar(rows, 0.1);
            ASSERT_TRUE(step.has_value());
            if (*step < 1e-9) {
                // Leaving here skips the increment, so a converged cycle ends with fewer than 10
                // iterations, while 10 means the limit was reached.
                break;
            }
        }
        EXPECT_LT(iterations, 10) << "cycle " << cycle << " did not converge";
        ASSERT_TRUE(filter.commitLidar(rows, 0.1));
        // After the commit the posterior is the prior of the next cycle. This is why five cycles
        // come closer than one: the pull towards the wrong start is weakened each time.
        EXPECT_EQ(filter.prior_covariance, filter.covariance);
        EXPECT_EQ(boxminus(filter.prior_state, filter.state), Vector25d::Zero());
    }
    const Vector25d error = boxminus(filter.state, truth);
    EXPECT_LT(error.segment<3>(0).norm(), 5e-6) << error.transpose();
    EXPECT_LT(error.segment<3>(6).norm(), 1e-6) << error.transpose();
    // Entries 17 to 22 are the extrinsic, which must not have absorbed part of the pose error.
    EXPECT_LT(error.segment<6>(17).norm(), 1e-6) << error.transpose();
    // The committed information is that of the last list, and the posterior is tight.
    Matrix25d information;
    Vector25d gradient;
    accumulate_normal_equations(rows, 0.1, information, gradient);
    // Exact equality holds because the same rows and the same threshold of 0.1 go through the same
    // summation.
    EXPECT_EQ(filter.lidar_information, information);
    // The commit itself adds 0.0035 squared to this entry, so the bound leaves less than that same
    // amount for the uncertainty remaining after the solve.
    EXPECT_LT(filter.covariance(0, 0), 2.0 * 0.0035 * 0.0035);
}

}  // namespace
}  // namespace zavrin::slam
