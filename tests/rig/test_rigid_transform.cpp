/*
 * Pins down the rules for rigid mounts: which rotations and translations are accepted, how a
 * transform is written as twelve numbers, and which mount is in force for the camera. The checkers
 * return an empty string for sound input and otherwise the message for the first fault, so the
 * tests compare whole messages and thereby also the order of the checks. parse_rigid_transform
 * applies the same limits and returns an empty optional instead of a message. The last test covers
 * the choice between the stored camera mount and one derived through the lidar.
 */
#include "rig/rig_calibration.hpp"
#include "rig/rigid_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace zavrin::desktop {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RotationCase {
    const char* name;
    Eigen::Matrix3d rotation;
    const char* expected;  // empty: sound
};

// The matrix is taken by value, so each case gets its own altered copy and the shared identity
// stays intact.
Eigen::Matrix3d with(Eigen::Matrix3d m, int row, int column, double value) {
    m(row, column) = value;
    return m;
}

TEST(RotationCheck, ReportsTheFirstFaultWithItsLabel) {
    const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
    const Eigen::Matrix3d turned =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    // Cases with two faults fix the order: twice the identity with a NaN in it is reported as
    // non-finite, not as scaled. The factor 1.00001 moves the squared column lengths by about
    // 0.00002, so the tolerance must be tighter than that. The mirrored matrix is still
    // orthonormal, and only its determinant of -1 gives it away.
    const RotationCase cases[] = {
        {"identity", identity, ""},
        {"turned", turned, ""},
        {"nan", with(identity, 1, 2, kNaN), "camera rotation contains a non-finite number"},
        {"nan beats scale", with(identity * 2.0, 0, 0, kNaN), "camera rotation contains a non-finite number"},
        {"infinity", with(identity, 0, 0, kInf), "camera rotation contains a non-finite number"},
        {"scaled", turned * 1.00001,
         "camera rotation is not orthonormal -- it carries scale or shear, which would distort every point "
         "it is "
         "applied to"},
        {"sheared", with(identity, 0, 1, 0.01),
         "camera rotation is not orthonormal -- it carries scale or shear, which would distort every point "
         "it is "
         "applied to"},
        {"mirrored", with(identity, 2, 2, -1.0),
         "camera rotation is left-handed (determinant -1) -- it mirrors the scene"},
    };
    for (const RotationCase& c : cases) {
        EXPECT_EQ(check_rotation(c.rotation, "camera"), c.expected) << c.name;
    }
}

TEST(TranslationCheck, LimitsTheMountDistanceToFiveMetres) {
    EXPECT_EQ(check_translation(Eigen::Vector3d(3.0, 4.0, 0.0), "lidar"), "");  // exactly 5 m
    // The message prints six significant digits, so 5.000001 appears as "5 m" although it is over
    // the limit.
    EXPECT_EQ(check_translation(Eigen::Vector3d(5.000001, 0.0, 0.0), "lidar"),
              "lidar translation is 5 m, further than two sensors on one rig can be (5 m)");
    EXPECT_EQ(check_translation(Eigen::Vector3d(0.0, -12.5, 0.0), "lidar"),
              "lidar translation is 12.5 m, further than two sensors on one rig can be (5 m)");
    // The finite check has to come first: every ordered comparison with NaN is false, so a plain
    // "longer than 5" test would let it through.
    EXPECT_EQ(check_translation(Eigen::Vector3d(kNaN, 0.0, 0.0), "lidar"),
              "lidar translation contains a non-finite number");
    EXPECT_EQ(check_translation(Eigen::Vector3d(0.0, 0.0, -kInf), "lidar"),
              "lidar translation contains a non-finite number");
}

TEST(RigidTransformText, ParsesTwelveNumbersOnly) {
    struct Case {
        const char* text;
        bool present;
    };
    const Case cases[] = {
        {"1 0 0 0 1 0 0 0 1 0 0 0", true},
        {"  1 0 0   0 1 0 0 0 1 0.5 -0.25 +1e-3  ", true},
        {"1 0 0 0 1 0 0 0 1 0 0 0 metres", true},  // a trailing word is ignored
        {"1 0 0 0 1 0 0 0 1 0 0 0 7", false},      // a thirteenth number is not
        {"1 0 0 0 1 0 0 0 1 0 0", false},          // eleven
        {"1 0 0 0 1 0 0 0 1 0 0 x", false},
        {"1,0 0 0 1 0 0 0 1 0 0 0", false},   // a decimal comma is not a separator
        {"1 0 0 0 1 0 0 0 -1 0 0 0", false},  // a reflection
        {"1 0 0 0 1 0 0 0 1 0 0 6", false},   // too far
        {"1 0 0 0 1 0 0 0 1 nan 0 0", false},
        {"1 0 0 0 1 0 0 0 1 0 0 1e999", false},  // outside the double range
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_rigid_transform(c.text).has_value(), c.present) << c.text;
    }
    // A quarter turn about z. Its transpose is a valid rotation as well, so a parser that filled
    // the matrix by columns would still succeed; only the positions of -1 and 1 show that the text
    // goes row by row.
    const auto parsed = parse_rigid_transform("0 -1 0 1 0 0 0 0 1 0.5 -0.25 0.001");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->linear()(0, 1), -1.0);  // row-major
    EXPECT_EQ(parsed->linear()(1, 0), 1.0);
    EXPECT_EQ(parsed->translation(), Eigen::Vector3d(0.5, -0.25, 0.001));
}

TEST(RigidTransformText, FormatsTheIdentityWithoutDecimalPoints) {
    EXPECT_EQ(format_rigid_transform(RigidTransform::Identity()), "1 0 0 0 1 0 0 0 1 0 0 0");
    // 17 significant digits are written and trailing zeros dropped. That is why 0.04165 stays
    // short while 0.02326 shows the nearest double, 0.023259999999999999.
    EXPECT_EQ(format_rigid_transform(default_imu_from_lidar()),
              "1 0 0 0 1 0 0 0 1 0.04165 0.023259999999999999 -0.028400000000000002");
}

TEST(RigidTransformText, RoundTripsRandomTransformsExactly) {
    // The fixed seed gives the same number sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        RigidTransform transform = RigidTransform::Identity();
        transform.linear() = Eigen::Quaterniond(unit(random), unit(random), unit(random), unit(random))
                                 .normalized()
                                 .toRotationMatrix();
        // Each component lies within 2 m of zero, so the length is at most 2 * sqrt(3), about 3.46
        // m, and the 5 m limit cannot refuse a trial.
        transform.translation() = Eigen::Vector3d(unit(random), unit(random), unit(random)) * 2.0;
        const auto back = parse_rigid_transform(format_rigid_transform(transform));
        ASSERT_TRUE(back.has_value()) << format_rigid_transform(transform);
        // Compared without a tolerance: 17 significant digits are enough to restore any double
        // exactly.
        EXPECT_EQ(back->matrix(), transform.matrix());
    }
}

TEST(RigCalibrationCheck, ChecksMountsThenTheEdgeDistance) {
    RigCalibration rig;
    EXPECT_EQ(check_rig_calibration(rig), "");

    rig.camera.quality = kNaN;
    EXPECT_EQ(check_rig_calibration(rig), "") << "an uncalibrated camera's quality is not judged";
    rig.camera.calibrated = true;
    EXPECT_EQ(check_rig_calibration(rig), "camera calibration reports a non-finite edge distance");
    rig.camera.quality = -1.0;
    EXPECT_EQ(check_rig_calibration(rig), "camera calibration reports a non-finite edge distance");
    // Positive infinity is accepted here, unlike the NaN and the -1 above.
    rig.camera.quality = kInf;
    EXPECT_EQ(check_rig_calibration(rig), "");

    rig.lidar.imu_from_lidar.translation() = Eigen::Vector3d(9.0, 0.0, 0.0);
    EXPECT_EQ(check_rig_calibration(rig),
              "lidar translation is 9 m, further than two sensors on one rig can be (5 m)");
    // The 9 m lidar mount is still in place, so the record now has two faults and the message
    // shows which is looked at first.
    rig.camera.body_from_camera.linear()(0, 0) = -1.0;
    EXPECT_EQ(check_rig_calibration(rig),
              "camera rotation is left-handed (determinant -1) -- it mirrors the scene")
        << "the camera mount is checked first";
}

TEST(EffectiveBodyFromCamera, FollowsTheLidarMountOnceAnExtrinsicExists) {
    RigCalibration rig;
    // A precision of 0.0 demands the exact identity, not something close to it.
    EXPECT_TRUE(effective_body_from_camera(rig).matrix().isIdentity(0.0));

    rig.camera.body_from_camera.translation() = Eigen::Vector3d(0.1, 0.0, 0.0);
    EXPECT_EQ(effective_body_from_camera(rig).matrix(), rig.camera.body_from_camera.matrix())
        << "an identity extrinsic leaves the stored mount in force";

    // A nanometre is enough to count as an extrinsic, so the test for "none yet" is exact. From
    // here on the stored 0.1 m mount is ignored and the result is imu_from_lidar times the inverse
    // of camera_from_lidar.
    rig.camera.camera_from_lidar.translation().y() = 1e-9;
    const RigidTransform expected = rig.lidar.imu_from_lidar * rig.camera.camera_from_lidar.inverse();
    EXPECT_TRUE(effective_body_from_camera(rig).matrix().isApprox(expected.matrix(), 1e-15));

    rig.camera.camera_from_lidar.linear() =
        Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    rig.camera.camera_from_lidar.translation() = Eigen::Vector3d(0.02, -0.05, 0.1);
    const Eigen::Vector3d point_in_camera(1.0, 2.0, 3.0);
    // The same point is taken from camera to lidar to IMU in separate steps. The combined
    // transform must agree, but rounding differs between the two routes, hence the tolerance.
    const Eigen::Vector3d point_in_lidar = rig.camera.camera_from_lidar.inverse() * point_in_camera;
    EXPECT_TRUE((effective_body_from_camera(rig) * point_in_camera)
                    .isApprox(rig.lidar.imu_from_lidar * point_in_lidar, 1e-12));
}

}  // namespace
}  // namespace zavrin::desktop
