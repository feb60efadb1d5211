/*
 * Checks the arithmetic of the 25-dimensional error state: boxplus applies an increment to a
 * state, and boxminus recovers the increment from two states. The block table walks the vector
 * from index 0 to 24, so its offsets have to follow the layout of the error state. Further tests
 * take the parts with special cases by themselves, namely the rotation exponential and logarithm,
 * the gravity increments with their tangent basis, and finally the 4x4 pose matrix.
 */
#include "numeric_jacobian.hpp"
#include "slam/lio_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace zavrin::slam {
namespace {

using testing::generic_state;

// A contiguous slice of the error vector: its entries run from first to first + size - 1.
struct BlockCase {
    std::string name;
    int first;
    int size;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of BlockCase; without it a failure would print raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockRoundTrip : public ::testing::TestWithParam<BlockCase> {};

// Perturbs one block and leaves the others at zero. Because the whole 25-vector is compared, an
// increment that leaks into another block fails as well.
TEST_P(BlockRoundTrip, BoxminusOfBoxplusReturnsTheIncrement) {
    const BlockCase& block = GetParam();
    const LioState x = generic_state();
    for (double scale : {1e-6, 1e-3, 0.2}) {
        Vector25d d = Vector25d::Zero();
        for (int i = 0; i < block.size; ++i) {
            // Gives unequal entries of both signs: at scale 0.2 a block of three gets 0.14, 0.06
            // and -0.02, so swapped axes or a flipped sign would show.
            d[block.first + i] = scale * (0.7 - 0.4 * i);
        }
        LioState moved = x;
        boxplus(moved, d);
        const Vector25d back = boxminus(moved, x);
        // The bound has a fixed part for rounding and a part that grows with the increment, about
        // 2e-10 in total at scale 0.2.
        EXPECT_LT((back - d).norm(), 1e-12 + 1e-9 * scale) << block.name << " scale " << scale;
        EXPECT_EQ(moved.time_ns, x.time_ns);
    }
}

// The sizes add up to 25 without gaps. Gravity takes two entries, not three, because its length is
// fixed and only its direction can change. The names become part of the test names, so they must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryBlock, BlockRoundTrip,
                         ::testing::Values(BlockCase{"position", 0, 3}, BlockCase{"velocity", 3, 3},
                                           BlockCase{"rotation", 6, 3}, BlockCase{"gyro_bias", 9, 3},
                                           BlockCase{"accel_bias", 12, 3}, BlockCase{"gravity", 15, 2},
                                           BlockCase{"extrinsic_rotation", 17, 3},
                                           BlockCase{"extrinsic_translation", 20, 3},
                                           BlockCase{"log_gain", 23, 1}, BlockCase{"time_offset", 24, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(ManifoldOperations, BoxminusOfAStateWithItselfIsExactlyZero) {
    const LioState x = generic_state();
    EXPECT_EQ(boxminus(x, x), Vector25d::Zero());
}

TEST(ManifoldOperations, ZeroIncrementOnlyRenormalisesTheQuaternions) {
    LioState x = generic_state();
    // Stretches the quaternion to a norm of about 1.001; boxplus has to bring it back to unit
    // length even when there is nothing to add.
    x.rotation.coeffs() *= 1.001;
    LioState moved = x;
    boxplus(moved, Vector25d::Zero());
    EXPECT_NEAR(moved.rotation.norm(), 1.0, 1e-15);
    EXPECT_TRUE(moved.rotation.isApprox(x.rotation.normalized(), 1e-15));
    EXPECT_EQ(moved.position, x.position);
    EXPECT_EQ(moved.gravity, x.gravity);
    EXPECT_EQ(moved.photometric_gain, x.photometric_gain);
}

// All blocks move at once here, with no entry of d at zero, so the result also depends on the
// blocks being applied and recovered independently.
TEST(ManifoldOperations, WholeVectorRoundTripsThroughBoxplus) {
    const LioState x = generic_state();
    Vector25d d;
    for (int i = 0; i < 25; ++i) {
        d[i] = 0.01 * std::sin(1.0 + i);
    }
    LioState moved = x;
    boxplus(moved, d);
    EXPECT_LT((boxminus(moved, x) - d).norm(), 1e-12);
}

TEST(ManifoldOperations, PhotometricGainStaysPositiveAndDiffersByLogRatio) {
    LioState x;
    Vector25d d = Vector25d::Zero();
    // The gain is updated by a factor exp(d), here about 4e-18, which is tiny but positive; adding
    // -40 directly would make it negative.
    d[error_index::kLogGain] = -40.0;
    boxplus(x, d);
    EXPECT_GT(x.photometric_gain, 0.0);
    LioState a;
    a.photometric_gain = 3.0;
    LioState b;
    b.photometric_gain = 1.5;
    // The difference is log(3.0 / 1.5) = log 2, the inverse of the multiplicative update.
    EXPECT_DOUBLE_EQ(boxminus(a, b)[error_index::kLogGain], std::log(2.0));
}

struct LogCase {
    std::string name;
    Eigen::Quaterniond q;
    Vector3d expected;
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class So3LogCases : public ::testing::TestWithParam<LogCase> {};

// A NaN from a division by a vanishing sine also fails here, since a comparison with NaN is false.
TEST_P(So3LogCases, GivesTheRotationVector) {
    const LogCase& c = GetParam();
    EXPECT_LT((so3_log(c.q) - c.expected).norm(), 1e-12) << so3_log(c.q).transpose();
}

// A quarter turn has w = cos(pi / 4) = sqrt(0.5). Negating all four parts leaves the rotation
// unchanged, so the same vector is expected; using the negative w directly would give the long way
// round, with length 3 pi / 2. The unnormalised case has norm 2, and the zero quaternion, which is
// no rotation at all, is defined to give zero.
const double kPi = std::numbers::pi;
INSTANTIATE_TEST_SUITE_P(
    Table, So3LogCases,
    ::testing::Values(LogCase{"identity", Eigen::Quaterniond(1, 0, 0, 0), Vector3d::Zero()},
                      LogCase{"quarter_turn_z", Eigen::Quaterniond(std::sqrt(0.5), 0, 0, std::sqrt(0.5)),
                              Vector3d(0, 0, kPi / 2)},
                      LogCase{"negated_quarter_turn",
                              Eigen::Quaterniond(-std::sqrt(0.5), 0, 0, -std::sqrt(0.5)),
                              Vector3d(0, 0, kPi / 2)},
                      LogCase{"w_zero_is_exactly_pi", Eigen::Quaterniond(0, 1, 0, 0), Vector3d(kPi, 0, 0)},
                      LogCase{"unnormalised_input",
                              Eigen::Quaterniond(2.0 * std::sqrt(0.5), 0, 2.0 * std::sqrt(0.5), 0),
                              Vector3d(0, kPi / 2, 0)},
                      LogCase{"tiny_angle", Eigen::Quaterniond(1, 1e-20, 0, 0), Vector3d(2e-20, 0, 0)},
                      LogCase{"zero_quaternion", Eigen::Quaterniond(0, 0, 0, 0), Vector3d::Zero()}),
    [](const auto& info) { return info.param.name; });

TEST(So3, LogInvertsExpAndNegatedQuaternionGivesTheSameVector) {
    // All three vectors are shorter than pi (the longest is about 2.29), which is needed to get
    // them back: beyond pi the logarithm returns the shorter rotation instead.
    for (const Vector3d& v : {Vector3d(0.1, 0.2, -0.3), Vector3d(2.0, -1.0, 0.5), Vector3d(1e-13, 0, 0)}) {
        Eigen::Quaterniond q = so3_exp(v).normalized();
        EXPECT_LT((so3_log(q) - v).norm(), 1e-12);
        Eigen::Quaterniond negated(-q.w(), -q.x(), -q.y(), -q.z());
        EXPECT_LT((so3_log(negated) - so3_log(q)).norm(), 1e-15);
    }
}

// Below the small-angle limit the result is (1, v / 2), so 2e-13 gives exactly 1e-13. Such a
// quaternion is not exactly of unit length, hence the normalisation where one is needed.
TEST(So3, SmallAngleExpIsFirstOrder) {
    const Eigen::Quaterniond q = so3_exp(Vector3d(2e-13, 0, 0));
    EXPECT_EQ(q.w(), 1.0);
    EXPECT_EQ(q.x(), 1e-13);
}

// A thousand chained steps would let even a small length error per step add up. The increment of
// 1e-14 then covers the range where dividing by the angle is delicate.
TEST(S2, BoxplusKeepsTheLengthOfGravity) {
    Vector3d g(0, 0, -domain::kGravityMps2);
    for (int i = 0; i < 1000; ++i) {
        g = s2_boxplus(g, Eigen::Vector2d(0.3 * std::sin(i), 0.2 * std::cos(3.0 * i)));
    }
    EXPECT_NEAR(g.norm(), domain::kGravityMps2, 1e-12);
    const Vector3d tiny = s2_boxplus(Vector3d(0, 0, -domain::kGravityMps2), Eigen::Vector2d(1e-14, 0));
    EXPECT_NEAR(tiny.norm(), domain::kGravityMps2, 1e-12);
}

// Only directions count, so 2g against g is no difference. For -g the cross product vanishes and
// no rotation axis is defined; the result is zero by convention, so a zero does not prove that the
// directions agree.
TEST(S2, ParallelAndAntiparallelDirectionsGiveZero) {
    const Vector3d g(0.1, -0.2, -9.8);
    EXPECT_EQ(s2_boxminus(2.0 * g, g), Eigen::Vector2d::Zero());
    EXPECT_EQ(s2_boxminus(-g, g), Eigen::Vector2d::Zero());
}

// The axis-aligned vectors matter most: a basis built from a cross product with a fixed helper
// axis would collapse when the input is parallel to it.
TEST(S2, TangentBasisIsOrthonormalAndPerpendicular) {
    for (const Vector3d& x : {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, -9.8), Vector3d(1, 1, 1),
                              Vector3d(-3, 2, 0.5), Vector3d(0.2, 5, -5)}) {
        const auto b = s2_tangent_basis(x);
        EXPECT_NEAR((b.transpose() * b - Eigen::Matrix2d::Identity()).norm(), 0.0, 1e-14);
        EXPECT_NEAR((b.transpose() * x).norm(), 0.0, 1e-13);
    }
}

TEST(StatePose, HoldsRotationAndPosition) {
    const LioState x = generic_state();
    const Eigen::Matrix4d pose = state_pose(x);
    // The extra parentheses keep the comma in the template arguments from being read as a
    // separator of macro arguments.
    EXPECT_TRUE((pose.topLeftCorner<3, 3>().isApprox(x.rotation.toRotationMatrix())));
    EXPECT_EQ(Vector3d(pose.topRightCorner<3, 1>()), x.position);
    EXPECT_EQ(pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

}  // namespace
}  // namespace zavrin::slam
