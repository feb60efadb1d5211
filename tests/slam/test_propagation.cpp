/*
 * Tests IMU propagation of the nominal state and its 25 x 25 error covariance. Samples go through
 * predict, which advances state and covariance together, or through propagate_state, which
 * advances only a state; results are compared with closed forms, a dense transition matrix and
 * numeric derivatives. The fixture gives every test a fresh filter, and reset must precede predict
 * to set the starting state and covariance. A last long run checks that the covariance keeps its
 * basic properties.
 */
#include "numeric_jacobian.hpp"
#include "slam/error_state_filter.hpp"
#include "slam/lio_config.hpp"

#include <gtest/gtest.h>
#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>

namespace zavrin::slam {
namespace {

using domain::ImuSample;
using testing::generic_state;

ImuSample sample_at(std::uint64_t time_ns, Vector3d gyro, Vector3d accel) {
    ImuSample s;
    s.device_time_ns = time_ns;
    s.gyro = {gyro.x(), gyro.y(), gyro.z()};
    s.accel = {accel.x(), accel.y(), accel.z()};
    return s;
}

// Cross-product matrix: skew(v) * w equals v cross w. The dense transition below relies on this
// sign convention.
Eigen::Matrix3d skew(const Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
}

// Repeatable despite its name, as the entries come from a sine of seed and indices. Adding the
// identity to a * a^T makes the result positive definite, and its dense off-diagonal terms
// exercise the cross-covariances that a diagonal start would leave at zero.
Matrix25d random_covariance(int seed) {
    Matrix25d a;
    for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < 25; ++j) {
            a(i, j) = std::sin(seed + 0.37 * i + 1.91 * j);
        }
    }
    return 1e-3 * (a * a.transpose() + Matrix25d::Identity());
}

class Propagation : public ::testing::Test {
protected:
    Propagation() : filter(config) {}
    // Must be declared before filter: members are initialised in declaration order and the filter
    // is constructed from it.
    LioConfig config;
    ErrorStateFilter filter;
};

TEST_F(Propagation, ResetGivesTheConfiguredDiagonal) {
    filter.reset(LioState{});
    const double expected[25] = {1e-4, 1e-4, 1e-4, 1e-2, 1e-2, 1e-2, 1e-4, 1e-4, 1e-4, 1e-6, 1e-6, 1e-6, 1e-4,
                                 1e-4, 1e-4, 1e-4, 1e-4, 1e-6, 1e-6, 1e-6, 1e-5, 1e-5, 1e-5, 1.0,  1e-12};
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(filter.covariance(i, i), expected[i]) << i;
    }
    // Rebuilding the matrix from its diagonal and comparing the whole proves that every
    // off-diagonal entry is exactly zero.
    EXPECT_EQ(Matrix25d(filter.covariance.diagonal().asDiagonal()), filter.covariance);
    EXPECT_EQ(filter.prior_covariance, filter.covariance);
}

TEST_F(Propagation, FreeFallUnderDefaultGravity) {
    filter.reset(LioState{});
    // A zero accelerometer reading means free fall, so only gravity acts. Over 0.01 s the velocity
    // changes by -g * 0.01 and the position by -0.5 * g * 0.0001.
    ASSERT_TRUE(filter.predict(sample_at(10'000'000, Vector3d::Zero(), Vector3d::Zero())));
    const double dt = 0.01;
    EXPECT_NEAR(filter.state.velocity.z(), -domain::kGravityMps2 * dt, 1e-15);
    EXPECT_NEAR(filter.state.position.z(), -0.5 * domain::kGravityMps2 * dt * dt, 1e-15);
    EXPECT_EQ(filter.state.time_ns, 10'000'000u);
}

TEST_F(Propagation, SampleAtTheSameOrAnEarlierTimeOnlyMovesTheTime) {
    filter.reset(generic_state());
    const std::uint64_t t0 = filter.state.time_ns;
    ASSERT_TRUE(filter.predict(sample_at(t0 + 5'000'000, Vector3d(0.1, 0, 0), Vector3d(0, 0, 9.8))));
    const ErrorStateFilter before = filter;
    // The readings differ strongly from the previous sample, so any integration over a zero or
    // negative interval would show. The call still reports success.
    ASSERT_TRUE(filter.predict(sample_at(t0 + 5'000'000, Vector3d(1, 1, 1), Vector3d(5, 5, 5))));
    EXPECT_TRUE(filter.covariance.cwiseEqual(before.covariance).all());
    EXPECT_EQ(filter.state.position, before.state.position);
    // Going back 4 ms is accepted and rewinds only the clock; velocity and covariance keep the
    // values from the later time.
    ASSERT_TRUE(filter.predict(sample_at(t0 + 1'000'000, Vector3d(1, 1, 1), Vector3d(5, 5, 5))));
    EXPECT_EQ(filter.state.time_ns, t0 + 1'000'000);
    EXPECT_TRUE(filter.covariance.cwiseEqual(before.covariance).all());
    EXPECT_EQ(filter.state.velocity, before.state.velocity);
}

TEST_F(Propagation, NonFiniteSampleIsRejected) {
    filter.reset(generic_state());
    const ErrorStateFilter before = filter;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(
        filter.predict(sample_at(before.state.time_ns + 1'000'000, Vector3d(nan, 0, 0), Vector3d::Zero())));
    EXPECT_FALSE(filter.predict(sample_at(before.state.time_ns + 1'000'000, Vector3d::Zero(),
                                          Vector3d(0, std::numeric_limits<double>::infinity(), 0))));
    // The rejected samples carried a later timestamp, so an unchanged time shows that validation
    // comes before any update. Exact comparison also catches a leaked NaN, which never equals
    // anything.
    EXPECT_EQ(filter.state.time_ns, before.state.time_ns);
    EXPECT_TRUE(filter.covariance.cwiseEqual(before.covariance).all());
}

TEST_F(Propagation, NanosecondStepsAtLargeTimesAreExact) {
    // As doubles both times round to the same value; the 64-bit difference keeps the step.
    LioState x;
    // Doubles of this size are 256 ns apart, so converting each time before subtracting would turn
    // the 1 ns step into 0.
    x.time_ns = 1'700'000'000'123'456'789ULL;
    const LioState y = propagate_state(x, sample_at(x.time_ns + 1, Vector3d::Zero(), Vector3d::Zero()));
    EXPECT_NEAR(y.velocity.z(), -domain::kGravityMps2 * 1e-9, 1e-20);
    // The result is signed, first minus second. Plain unsigned subtraction of 5 - 7 would wrap to
    // a huge positive interval.
    EXPECT_DOUBLE_EQ(seconds_between(5, 7), -2e-9);
    // The widest difference does not fit a signed 64-bit integer; a cast to one would give -1 ns
    // instead of about 1.8e10 s.
    EXPECT_DOUBLE_EQ(seconds_between(std::numeric_limits<std::uint64_t>::max(), 0), 18446744073.709551615);
}

TEST_F(Propagation, CovarianceMatchesTheDenseTransition) {
    LioState x = generic_state();
    filter.reset(x);
    filter.covariance = random_covariance(3);
    const Vector3d gyro(0.2, -0.1, 0.4);
    const Vector3d accel(0.5, 0.3, 9.6);
    const double dt = 0.005;
    // Copied before predict overwrites the covariance; the expected result must start from the old
    // matrix and the old state.
    const Matrix25d p = filter.covariance;
    ASSERT_TRUE(filter.predict(sample_at(x.time_ns + 5'000'000, gyro, accel)));

    const Eigen::Matrix3d r = x.rotation.toRotationMatrix();
    const Vector3d omega = gyro - x.gyro_bias;
    const Vector3d a = accel - x.accel_bias;
    // Error order: position 0-2, velocity 3-5, rotation 6-8, gyro bias 9-11, accelerometer bias
    // 12-14, gravity direction 15-16. Rows from 17 on stay identity, as the step does not change
    // those errors.
    Matrix25d f = Matrix25d::Identity();
    f.block<3, 3>(0, 3) = Eigen::Matrix3d::Identity() * dt;
    // The rotation error acts on the body side, so it turns the measured acceleration before r
    // carries it into the world frame.
    f.block<3, 3>(3, 6) = -r * skew(a) * dt;
    f.block<3, 3>(3, 12) = -r * dt;
    // Gravity has fixed length, so its error has two components in the tangent plane; the basis
    // maps them back to three dimensions.
    f.block<3, 2>(3, 15) = -skew(x.gravity) * s2_tangent_basis(x.gravity) * dt;
    f.block<3, 3>(6, 6) = Eigen::Matrix3d::Identity() - skew(omega) * dt;
    f.block<3, 3>(6, 9) = -Eigen::Matrix3d::Identity() * dt;
    Eigen::Matrix<double, 25, 12> g = Eigen::Matrix<double, 25, 12>::Zero();
    g.block<3, 3>(6, 0) = -Eigen::Matrix3d::Identity();
    g.block<3, 3>(3, 3) = -r;
    g.block<3, 3>(9, 6) = Eigen::Matrix3d::Identity();
    g.block<3, 3>(12, 9) = Eigen::Matrix3d::Identity();
    Eigen::Matrix<double, 12, 1> q;
    q << Vector3d::Constant(1e-6), Vector3d::Constant(0.015 * 0.015), Vector3d::Constant(1e-10),
        Vector3d::Constant(1e-8);
    Matrix25d expected = f * p * f.transpose() + dt * g * q.asDiagonal() * g.transpose();
    // The log-gain walk lies outside the 12 noise inputs of g, so its variance is added directly:
    // 0.0001 * 0.005 = 5e-7.
    expected(23, 23) += 0.01 * 0.01 * dt;
    // eval() finishes the sum in a temporary. Without it the assignment would overwrite entries
    // that the transpose still has to read.
    expected = 0.5 * (expected + expected.transpose()).eval();
    EXPECT_LT((filter.covariance - expected).norm(), 1e-14 * expected.norm());
    EXPECT_EQ(filter.prior_covariance, filter.covariance);
    // With no walk on the time offset its variance stays exactly as it was.
    EXPECT_EQ(filter.covariance(24, 24), p(24, 24));
}

// The transition matches the derivative of the nominal step itself (to first order in dt),
// taken with the same central-difference helper as the observation rows.
TEST_F(Propagation, TransitionMatchesCentralDifferencesOfTheNominalStep) {
    const LioState x = generic_state();
    const ImuSample m = sample_at(x.time_ns + 1'000'000, Vector3d(0.2, -0.1, 0.4), Vector3d(0.5, 0.3, 9.6));
    const LioState y = propagate_state(x, m);
    const auto numeric = testing::numeric_jacobian<25>(
        x, [&](const LioState& perturbed) { return Vector25d(boxminus(propagate_state(perturbed, m), y)); });
    ErrorStateFilter probe(LioConfig{});
    // All these noises must be zero, or their contribution would be added to F * F^T and spoil the
    // comparison.
    probe.params.gyro_noise = probe.params.accel_noise = probe.params.gyro_bias_walk = 0.0;
    probe.params.accel_bias_walk = probe.params.log_gain_walk = 0.0;
    probe.reset(x);
    // With P = I and no noise, P' = F F^T; compare F F^T with the numeric J J^T.
    probe.covariance = Matrix25d::Identity();
    ASSERT_TRUE(probe.predict(m));
    const Matrix25d expected = numeric * numeric.transpose();
    // The nominal step has a half dt squared position term that the first-order F omits. At 1 ms
    // and about 9.6 m/s2 it is near 5e-6, under this limit.
    EXPECT_LT((probe.covariance - expected).cwiseAbs().maxCoeff(), 1e-5) << (probe.covariance - expected);
}

TEST_F(Propagation, ReanchorWithIdentityOnlyReplacesTheState) {
    filter.reset(generic_state());
    filter.covariance = random_covariance(5);
    const Matrix25d p = filter.covariance;
    LioState moved = generic_state();
    moved.position += Vector3d(1, 2, 3);
    filter.reanchor(moved, Eigen::Matrix3d::Identity(), 0.0, 0.0);
    EXPECT_LT((filter.covariance - p).norm(), 1e-15);
    EXPECT_EQ(filter.state.position, moved.position);
    EXPECT_EQ(filter.prior_covariance, filter.covariance);
    const Eigen::Matrix3d rz = Eigen::AngleAxisd(0.5, Vector3d::UnitZ()).toRotationMatrix();
    filter.reanchor(moved, rz, 0.1, 0.2);
    // A rotation leaves the trace of a block unchanged, so only the added variance remains: 3 *
    // 0.1 = 0.3 for position here and 3 * 0.2 = 0.6 for velocity below.
    EXPECT_NEAR(filter.covariance.topLeftCorner(3, 3).trace(), p.topLeftCorner(3, 3).trace() + 0.3, 1e-12);
    EXPECT_NEAR(filter.covariance.block(3, 3, 3, 3).trace(), p.block(3, 3, 3, 3).trace() + 0.6, 1e-12);
}

// 1e5 IMU steps of a swaying, turning rig: P must stay exactly symmetric and positive
// semi-definite. Definiteness is judged on the correlation matrix, as the variances span
// more than fifteen orders of magnitude.
TEST_F(Propagation, CovarianceStaysSymmetricPositiveSemiDefiniteOver1e5Steps) {
    LioState x;
    x.time_ns = 1'000'000'000ULL;
    filter.reset(x);
    for (int step = 1; step <= 100'000; ++step) {
        const double t = step * 0.005;
        const Vector3d gyro(0.3 * std::sin(0.7 * t), 0.2 * std::cos(1.1 * t), 0.5 * std::sin(0.13 * t));
        const Vector3d accel(0.8 * std::sin(1.3 * t), 0.6 * std::cos(0.9 * t),
                             domain::kGravityMps2 + 0.3 * std::sin(2.0 * t));
        // x keeps the start time throughout, so timestamps are computed from the step number and
        // the run covers 500 s in even 5 ms steps.
        ASSERT_TRUE(filter.predict(
            sample_at(x.time_ns + static_cast<std::uint64_t>(step) * 5'000'000ULL, gyro, accel)));
        if (step % 5000 == 0) {
            const Matrix25d& p = filter.covariance;
            ASSERT_TRUE(p.allFinite()) << step;
            ASSERT_EQ(p, p.transpose()) << step;
            // A variance of zero or below gives an infinite or NaN scale here, but the next
            // assertion ends the test before it is used.
            const Eigen::Matrix<double, 25, 1> scale = p.diagonal().cwiseSqrt().cwiseInverse();
            ASSERT_TRUE((p.diagonal().array() > 0.0).all()) << step;
            const Matrix25d correlation = scale.asDiagonal() * p * scale.asDiagonal();
            const Eigen::SelfAdjointEigenSolver<Matrix25d> solver(correlation, Eigen::EigenvaluesOnly);
            // Eigen returns these eigenvalues in increasing order, so the first is the smallest.
            // The small negative allowance covers rounding in a matrix with unit diagonal.
            ASSERT_GT(solver.eigenvalues()[0], -1e-9) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace zavrin::slam
