/*
 * Checks the measurement factors used in pose and clock estimation, first by derivative and then
 * by value. One parameterised test fills each factor's parameter blocks from the sizes the factor
 * reports and compares its Jacobians with central differences. The other tests pin down what
 * differences cannot show: the scaling applied for Ceres, errors worked out by hand and degenerate
 * geometry. evaluate() gives the plain error with Jacobians in tangent space, while Evaluate() is
 * the entry point that Ceres calls.
 */
#include "gnss_raw/gnss_factors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

namespace zavrin::gnss {
namespace {

// Positions in metres at realistic scale: the satellite is about 26,600 km from the origin, the
// receiver about 6,360 km, and the range between them about 20,300 km. That size governs the step
// needed for the differences.
const Eigen::Vector3d kSatellite(15.6e6, 4.1e6, 21.2e6);
const Eigen::Vector3d kSatellite2(15.5e6, 4.3e6, 21.25e6);
const Eigen::Vector3d kReceiver(4.19e6, 0.81e6, 4.71e6);

// The rotation is deliberately far from identity, so a factor that left it out or transposed it
// would fail. The origin is the receiver, so local poses need only tens of metres.
Pose3 earth_from_local() {
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(0.8, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix();
    return {r, kReceiver};
}

// The arm has a part along every axis, which makes the range depend on the rotation and gives the
// rotation columns something to check.
AntennaLeverArm antenna() {
    return AntennaLeverArm(Eigen::Vector3d(0.12, -0.3, 0.45), earth_from_local());
}

Pose3 some_pose(int seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const Eigen::Vector3d w(u(random), u(random), u(random));
    return {rotation_exp(w), Eigen::Vector3d(20 * u(random), 20 * u(random), 3 * u(random))};
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique. The factor is built through a function so that each test owns a new one.
struct Case {
    std::string name;
    std::function<std::unique_ptr<GnssFactor>()> make;
    // Ranges of satellite size leave too few significant digits for a tiny step.
    double step = 1e-6;
};

// The values a factor reads: a 7-value block for poses, a small vector otherwise.
std::vector<std::vector<double>> values_for(const GnssFactor& factor) {
    std::vector<std::vector<double>> values;
    // The seed moves on with every pose and every number, so no two blocks are equal and swapped
    // blocks would show. Three single-value blocks get 4.5, 6.0 and 7.5.
    int seed = 3;
    for (const int size : factor.parameter_block_sizes()) {
        std::vector<double> block(size);
        if (size == kPoseBlockSize) {
            pose_to_block(some_pose(seed++), block.data());
        } else {
            for (int i = 0; i < size; ++i) {
                block[i] = 1.5 * (seed++) - 0.3 * i;
            }
        }
        values.push_back(block);
    }
    return values;
}

class FactorJacobian : public testing::TestWithParam<Case> {};

TEST_P(FactorJacobian, MatchesCentralDifferences) {
    const auto factor = GetParam().make();
    auto values = values_for(*factor);
    // Collects the block addresses anew at each call. The returned vector lives until the end of
    // the calling expression, long enough for evaluate() to read through it.
    auto pointers = [&] {
        std::vector<const double*> p;
        for (auto& v : values) {
            p.push_back(v.data());
        }
        return p;
    };
    Eigen::VectorXd error;
    std::vector<Eigen::MatrixXd> analytic;
    factor->evaluate(pointers().data(), error, &analytic);
    PoseManifold manifold;
    // Near 2e7 m neighbouring doubles are about 3.7e-9 apart. Divided by 2h, that is an error of
    // about 2e-3 for h = 1e-6, far over the tolerance, but only about 2e-6 for h = 1e-3.
    const double h = GetParam().step;
    for (std::size_t b = 0; b < values.size(); ++b) {
        const int tangent = factor->tangent_sizes()[b];
        // The shape is asserted before any element is read, since a wrong size would make the
        // indexing below invalid.
        ASSERT_EQ(analytic[b].rows(), error.size());
        ASSERT_EQ(analytic[b].cols(), tangent);
        const std::vector<double> original = values[b];
        for (int c = 0; c < tangent; ++c) {
            Eigen::VectorXd plus, minus;
            for (const double sign : {1.0, -1.0}) {
                // A pose stores 7 values but has 6 degrees of freedom, so it is moved through the
                // manifold. Adding h to a stored value would leave the set of valid rotations and
                // would not match the tangent columns.
                if (tangent == 6) {
                    Eigen::Matrix<double, 6, 1> delta = Eigen::Matrix<double, 6, 1>::Zero();
                    delta[c] = sign * h;
                    manifold.Plus(original.data(), delta.data(), values[b].data());
                } else {
                    values[b][c] = original[c] + sign * h;
                }
                factor->evaluate(pointers().data(), sign > 0 ? plus : minus, nullptr);
                // Restoring the block after each evaluation makes every column the effect of one
                // coordinate alone.
                values[b] = original;
            }
            const Eigen::VectorXd numeric = (plus - minus) / (2 * h);
            for (int r = 0; r < error.size(); ++r) {
                // The tolerance is absolute near zero and relative for large entries: 1e-5 for a
                // derivative of 0, about 1e-3 for one of 100.
                EXPECT_NEAR(analytic[b](r, c), numeric[r], 1e-5 * (1.0 + std::abs(numeric[r])))
                    << "block " << b << " row " << r << " column " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    GnssFactors, FactorJacobian,
    testing::Values(Case{"Pseudorange",
                         [] {
                             return std::make_unique<PseudorangeFactorMetres>(2.1e7, kSatellite, antenna(),
                                                                              1.3);
                         },
                         1e-3},
                    Case{"PseudorangeWithoutTransform",
                         [] {
                             return std::make_unique<PseudorangeFactorMetres>(
                                 2.1e7, kSatellite, AntennaLeverArm(Eigen::Vector3d(0.2, 0.1, 0.5)), 1.0);
                         },
                         1e-3},
                    Case{"Doppler",
                         [] {
                             return std::make_unique<DopplerFactorMetres>(
                                 -320.0, kSatellite, Eigen::Vector3d(-1200, 2500, 900), kReceiver, 0.1, 0.1);
                         }},
                    Case{"Tdcp",
                         [] {
                             // The satellite moves about 229 km between the two epochs, so the
                             // Jacobians of the two poses differ and cannot be exchanged
                             // unnoticed.
                             TdcpMeasurement m;
                             m.satellite_position_prev = {kSatellite.x(), kSatellite.y(), kSatellite.z()};
                             m.satellite_position_cur = {kSatellite2.x(), kSatellite2.y(), kSatellite2.z()};
                             m.delta_range_m = 43.2;
                             return std::make_unique<TdcpFactor>(m, antenna(), 0.004);
                         },
                         1e-3},
                    Case{"LioVelocity",
                         [] {
                             return std::make_unique<LioVelocityFactor>(Eigen::Vector3d(1.2, -0.4, 0.1),
                                                                        earth_from_local().rotation, 0.05);
                         }},
                    Case{"ClockDrift", [] { return std::make_unique<ClockDriftFactor>(0.1, 0.2, 0.3); }},
                    Case{"InterSystemBias", [] { return std::make_unique<InterSystemBiasFactor>(0.03); }},
                    Case{"PosePrior",
                         [] {
                             Eigen::Matrix<double, 6, 1> s;
                             s << 0.01, 0.01, 3.0, 100, 100, 100;
                             // Seed 11 differs from the seed 3 used for the parameter block, so
                             // the derivative is checked at an error well away from zero, where
                             // the rotation part is harder to get right.
                             return std::make_unique<PosePriorFactor>(some_pose(11), s);
                         }},
                    Case{"PoseBetween",
                         [] {
                             Eigen::Matrix<double, 6, 1> s;
                             s << 0.002, 0.002, 0.002, 0.02, 0.02, 0.02;
                             return std::make_unique<PoseBetweenFactor>(some_pose(12), s);
                         }}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Ceres minimises squared residuals, so residual and Jacobians must both be divided by sigma;
// scaling only one would give wrong steps.
TEST(GnssFactorCeresInterface, WhitensResidualsAndLiftsPoseJacobians) {
    const double sigma = 2.0;
    PseudorangeFactorMetres factor(2.1e7, kSatellite, antenna(), sigma);
    std::array<double, 7> pose{};
    pose_to_block(some_pose(5), pose.data());
    double clock = 12.0;
    const double* values[] = {pose.data(), &clock};
    Eigen::VectorXd error;
    std::vector<Eigen::MatrixXd> tangent;
    factor.evaluate(values, error, &tangent);
    double residual = 0.0;
    std::array<double, 7> pose_jacobian{};
    double clock_jacobian = 0.0;
    double* jacobians[] = {pose_jacobian.data(), &clock_jacobian};
    ASSERT_TRUE(factor.Evaluate(values, &residual, jacobians));
    EXPECT_DOUBLE_EQ(residual, error[0] / sigma);
    // Ceres multiplies this 1x7 row by the manifold's 7x6 plus Jacobian. With the tangent
    // derivatives in the first six places and zero in the last, they come back unchanged only if
    // the top six rows of that matrix are the identity.
    for (int c = 0; c < 6; ++c) {
        EXPECT_DOUBLE_EQ(pose_jacobian[c], tangent[0](0, c) / sigma);
    }
    EXPECT_EQ(pose_jacobian[6], 0.0);
    // The error grows one for one with the clock, which leaves 1 / 2.0 = 0.5 after scaling.
    EXPECT_DOUBLE_EQ(clock_jacobian, 1.0 / sigma);
}

TEST(GeometricRange, DegenerateAxisAndEarthRotationCases) {
    Eigen::Vector3d unit;
    Eigen::RowVector3d jacobian;
    // Coinciding points have no direction. The result must be zeros and not the NaN that dividing
    // by a zero length would give.
    EXPECT_EQ(geometric_range(kReceiver, kReceiver, unit, &jacobian), 0.0);
    EXPECT_TRUE(unit.isZero());
    EXPECT_TRUE(jacobian.isZero());

    // Both points lie on the rotation axis, where the Earth's turning during the signal's flight
    // changes nothing, so the plain distance remains.
    EXPECT_DOUBLE_EQ(geometric_range(Eigen::Vector3d(0, 0, 2.6e7), Eigen::Vector3d(0, 0, 6.4e6), unit),
                     2.6e7 - 6.4e6);

    const Eigen::Vector3d s(2.0e7, 0, 0), r(0, 6.4e6, 0);
    const double sagnac = geometric_range(s, r, unit) - (s - r).norm();
    // The correction is the Earth's rotation rate times (sx*ry - sy*rx) over the speed of light:
    // 7.292e-5 * 2.0e7 * 6.4e6 / 2.998e8, about 31.1 m. The sign matters as well, since swapped
    // axes would give -31.1.
    EXPECT_NEAR(sagnac, 31.1, 0.05);
}

TEST(GnssFactorEdgeCases, ReduceToTheirSimpleForms) {
    // A satellite at the antenna: error b - pseudorange, zero pose Jacobian.
    PseudorangeFactorMetres at_antenna(5.0, Eigen::Vector3d(1, 2, 3), AntennaLeverArm(), 1.0);
    std::array<double, 7> pose{};
    pose_to_block(Pose3{Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)}, pose.data());
    double clock = 7.0;
    const double* values[] = {pose.data(), &clock};
    Eigen::VectorXd error;
    std::vector<Eigen::MatrixXd> j;
    at_antenna.evaluate(values, error, &j);
    // The range is 0, so the error is the clock of 7 less the pseudorange of 5. With no direction
    // to the satellite, moving the pose has no first-order effect.
    EXPECT_DOUBLE_EQ(error[0], 2.0);
    EXPECT_TRUE(j[0].isZero());

    // The clock drifts by 1 and then by 2 over equal intervals, so the rates differ by 1. With the
    // second interval twice as long, both rates are 1 and the error vanishes.
    ClockDriftFactor drift(1.0, 1.0, 1.0);
    double b0 = 0, b1 = 1, b2 = 3;
    const double* clocks[] = {&b0, &b1, &b2};
    drift.evaluate(clocks, error, nullptr);
    EXPECT_DOUBLE_EQ(error[0], 1.0);
    ClockDriftFactor uneven(1.0, 2.0, 1.0);
    uneven.evaluate(clocks, error, nullptr);
    EXPECT_DOUBLE_EQ(error[0], 0.0);

    InterSystemBiasFactor bias(1.0);
    // The bias between the two systems is 4 - 1 = 3 at the first epoch and 9 - 6 = 3 at the
    // second, so a constant bias costs nothing.
    double s0 = 4, s1 = 9, g0 = 1, g1 = 6;
    const double* four[] = {&s0, &s1, &g0, &g1};
    bias.evaluate(four, error, nullptr);
    EXPECT_DOUBLE_EQ(error[0], 0.0);

    LioVelocityFactor velocity(Eigen::Vector3d(1, 2, 3), Eigen::Matrix3d::Identity(), 1.0);
    pose_to_block(Pose3{}, pose.data());
    double v[] = {4, 4, 4};
    const double* pv[] = {pose.data(), v};
    velocity.evaluate(pv, error, nullptr);
    // With an identity pose and rotation, the error is the state velocity less the measured one: 4
    // - 1, 4 - 2 and 4 - 3.
    EXPECT_TRUE(error.isApprox(Eigen::Vector3d(3, 2, 1)));

    TdcpMeasurement m;
    m.satellite_position_prev = m.satellite_position_cur = {kSatellite.x(), kSatellite.y(), kSatellite.z()};
    m.delta_range_m = 0.5;
    TdcpFactor tdcp(m, antenna(), 1.0);
    std::array<double, 7> same{};
    pose_to_block(some_pose(4), same.data());
    double c0 = 2.0, c1 = 3.25;
    const double* tv[] = {same.data(), same.data(), &c0, &c1};
    tdcp.evaluate(tv, error, nullptr);
    // Equal poses and satellite positions make the two ranges cancel, leaving the clock change
    // less the measured change: 3.25 - 2.0 - 0.5 = 0.75.
    EXPECT_NEAR(error[0], 0.75, 1e-9);
}

TEST(AntennaLeverArm, ZeroLeverArmHasNoRotationBlock) {
    const AntennaLeverArm zero(Eigen::Vector3d::Zero(), earth_from_local());
    AntennaPositionJacobians scratch;
    const Pose3 pose = some_pose(9);
    // This call fills the scratch values that range_pose_jacobian() reads below, so the two must
    // run in this order and for the same pose.
    const Eigen::Vector3d a = zero.antenna_position(pose, &scratch);
    EXPECT_TRUE(a.isApprox(earth_from_local().compose(pose).translation));
    const Row6d h = zero.range_pose_jacobian(Eigen::RowVector3d(0.3, -0.2, 0.9), scratch);
    // The first three columns belong to rotation. Turning the body does not move an antenna at its
    // origin, so they vanish, and only the translation columns carry the range derivative.
    EXPECT_TRUE(h.head<3>().isZero());
    EXPECT_TRUE(h.tail<3>().isApprox(Eigen::RowVector3d(0.3, -0.2, 0.9) * scratch.rotation));
}

}  // namespace
}  // namespace zavrin::gnss
