/*
 * Checks a camera model's projection, its inverse, its derivatives and its coarser levels against
 * OpenCV run as a separate process, central differences and values worked out by hand. Lenses are
 * plain CameraIntrinsics values that make_camera_model or camera_model_at_level turns into a
 * model; several tests share the two lenses and the point grid. Data goes to and from the OpenCV
 * script as text lines matched by position, so writing and reading must walk lenses, points and
 * pixels in the same order. Depth limits, image bounds, margins and levels are tables of named
 * cases run through parameterised tests.
 */
#include "camera/camera_model.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <Eigen/LU>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace zavrin::camera {
namespace {

// A wide-angle lens with strong barrel distortion and a little tangential error, and a
// mild one; both 640 x 480.
CameraIntrinsics wide_lens() {
    return CameraIntrinsics{640, 480, 410.0, 405.0, 322.5, 238.25, {-0.31, 0.11, 0.0012, -0.0009, -0.018}};
}
CameraIntrinsics mild_lens() {
    return CameraIntrinsics{640, 480, 600.0, 600.0, 319.5, 239.5, {0.05, -0.02, 0.0, 0.0, 0.0}};
}

std::vector<Eigen::Vector3d> points_in_view() {
    std::vector<Eigen::Vector3d> points;
    for (double x : {-0.55, -0.2, 0.0, 0.31, 0.6}) {
        for (double y : {-0.4, -0.05, 0.27, 0.45}) {
            for (double z : {0.8, 2.5, 11.0}) {
                points.emplace_back(x * z, y * z, z);
            }
        }
    }
    return points;
}

// OpenCV's projectPoints and undistortPointsIter, run by Debian's python3-opencv, are the
// independent reference: the pixels and rays of both lenses must agree to far below a pixel.
TEST(CameraModelAgainstOpenCv, ProjectionAndUnprojectionAgree) {
    test_support::ScratchFolder folder("camera-model");
    // With an empty path the two files would become plain relative names in the working directory.
    ASSERT_FALSE(folder.path().empty());
    const std::string input = (folder.path() / "in.txt").string();
    const std::string output = (folder.path() / "out.txt").string();
    const std::vector<CameraIntrinsics> lenses{wide_lens(), mild_lens()};
    const std::vector<Eigen::Vector3d> points = points_in_view();
    std::vector<Eigen::Vector2d> pixels;
    for (double u : {0.0, 40.0, 161.3, 322.5, 500.0, 639.0}) {
        for (double v : {0.0, 97.7, 238.25, 479.0}) {
            pixels.emplace_back(u, v);
        }
    }
    {
        // The block ends this stream's life before the script starts: its destructor flushes and
        // closes the file, which the script could otherwise find cut off.
        std::ofstream in(input);
        // Seventeen significant digits bring a double back exactly from text; the default six
        // would spoil the 1e-9 comparison.
        in.precision(17);
        for (const CameraIntrinsics& c : lenses) {
            in << "camera " << c.fx << ' ' << c.fy << ' ' << c.cx << ' ' << c.cy;
            for (double k : c.distortion) in << ' ' << k;
            in << '\n';
            for (const Eigen::Vector3d& p : points)
                in << "point " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
            for (const Eigen::Vector2d& p : pixels) in << "pixel " << p.x() << ' ' << p.y() << '\n';
        }
    }
    const std::string command = std::string(ZAVRIN_PYTHON3) + " " + ZAVRIN_SOURCE_DIR +
                                "/tests/camera/opencv_camera_reference.py " + input + " " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream out(output);
    std::size_t projected = 0;
    std::size_t unprojected = 0;
    for (const CameraIntrinsics& intrinsics : lenses) {
        const CameraModel model = make_camera_model(intrinsics);
        for (const Eigen::Vector3d& p : points) {
            std::string word;
            double u = 0.0;
            double v = 0.0;
            ASSERT_TRUE(out >> word >> u >> v);
            // The leading word shows whether reader and script are still in step: a lost or extra
            // line is caught at the latest where projections turn into unprojections.
            ASSERT_EQ(word, "project");
            // OpenCV projects without a bounds test; ours refuses pixels off the image.
            const Eigen::Vector2d expected(u, v);
            // The bounds are applied to OpenCV's pixel, so a wrong refusal by project fails as
            // surely as a wrong acceptance.
            const bool inside = u >= 0 && v >= 0 && u < intrinsics.width && v < intrinsics.height;
            const std::optional<Eigen::Vector2d> pixel = model.project(p);
            ASSERT_EQ(pixel.has_value(), inside) << p.transpose();
            if (pixel) {
                EXPECT_LT((*pixel - expected).norm(), 1e-9) << p.transpose();
                ++projected;
            }
        }
        for (const Eigen::Vector2d& pixel : pixels) {
            std::string word;
            double x = 0.0;
            double y = 0.0;
            ASSERT_TRUE(out >> word >> x >> y);
            ASSERT_EQ(word, "unproject");
            const Eigen::Vector3d ray = model.unproject(pixel);
            EXPECT_LT((ray.head<2>() - Eigen::Vector2d(x, y)).norm(), 1e-9) << pixel.transpose();
            // The ray is scaled to z = 1, not to unit length.
            EXPECT_EQ(ray.z(), 1.0);
            ++unprojected;
        }
    }
    EXPECT_GT(projected, points.size());  // most points of both lenses land inside
    EXPECT_EQ(unprojected, 2 * pixels.size());
}

// The analytic derivatives against central differences, over both lenses and a lens-free model.
TEST(CameraModelJacobians, MatchNumericDerivatives) {
    CameraIntrinsics pinhole = mild_lens();
    pinhole.distortion = {};
    for (const CameraIntrinsics& intrinsics : {wide_lens(), mild_lens(), pinhole}) {
        const CameraModel model = make_camera_model(intrinsics);
        for (const Eigen::Vector3d& p : points_in_view()) {
            // project_jacobian has no image bounds: points that project refuses must still get
            // true derivatives. That is why the numeric side rebuilds the pixel instead of calling
            // project.
            const Eigen::Matrix<double, 2, 3> analytic = model.project_jacobian(p);
            Eigen::Matrix<double, 2, 3> numeric;
            for (int axis = 0; axis < 3; ++axis) {
                // The step grows with the coordinate, from 1e-6 up to 1.1e-5 at depth 11, to stay
                // well above the rounding of the coordinate itself.
                const double h = 1e-6 * std::max(1.0, std::abs(p[axis]));
                Eigen::Vector3d a = p;
                Eigen::Vector3d b = p;
                a[axis] += h;
                b[axis] -= h;
                // The unbounded pixel: distortion and the intrinsics by hand, as project does.
                auto pixel = [&](const Eigen::Vector3d& q) {
                    Eigen::Vector2d n(q.x() / q.z(), q.y() / q.z());
                    // distort does not look at the flag, so the choice has to be made here.
                    if (!model.no_distortion) n = model.distort(n);
                    return Eigen::Vector2d(intrinsics.fx * n.x() + intrinsics.cx,
                                           intrinsics.fy * n.y() + intrinsics.cy);
                };
                numeric.col(axis) = (pixel(a) - pixel(b)) / (2.0 * h);
            }
            // The bound is relative once the derivatives exceed 1: fx / z is 750 for the mild lens
            // at depth 0.8, which allows an error of about 0.01.
            EXPECT_LT((analytic - numeric).norm(), 1e-5 * std::max(1.0, analytic.norm())) << p.transpose();

            const Eigen::Vector2d n(p.x() / p.z(), p.y() / p.z());
            Eigen::Matrix2d lens;
            // The second argument receives the 2 x 2 derivative of the distorted point by the
            // undistorted one. Checking it alone tells a lens error from one in the division by
            // depth.
            model.distort(n, &lens);
            Eigen::Matrix2d lens_numeric;
            for (int axis = 0; axis < 2; ++axis) {
                Eigen::Vector2d a = n;
                Eigen::Vector2d b = n;
                a[axis] += 1e-7;
                b[axis] -= 1e-7;
                lens_numeric.col(axis) = (model.distort(a) - model.distort(b)) / 2e-7;
            }
            EXPECT_LT((lens - lens_numeric).norm(), 1e-6) << n.transpose();
        }
    }
}

TEST(CameraModelFlag, FollowsTheCoefficients) {
    CameraIntrinsics c = mild_lens();
    // Negative zero compares equal to zero, so this mix still counts as no distortion.
    c.distortion = {0.0, -0.0, 0.0, -0.0, 0.0};
    const CameraModel flat = make_camera_model(c);
    EXPECT_TRUE(flat.no_distortion);
    const Eigen::Vector3d p(0.7, -0.3, 2.0);
    // The dereference needs a point inside the image: this one lands at u = 600 * 0.35 + 319.5 =
    // 529.5 and v = 600 * -0.15 + 239.5 = 149.5.
    const Eigen::Vector3d ray = flat.unproject(*flat.project(p));
    EXPECT_LT((ray - Eigen::Vector3d(0.35, -0.15, 1.0)).norm(), 1e-12);
    // A NaN coefficient must clear the flag; taken for no distortion, it would be dropped
    // silently.
    c.distortion[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(make_camera_model(c).no_distortion);
    // The comparison with zero is exact: even 1e-300 counts as distortion.
    c.distortion = {0.0, 0.0, 0.0, 0.0, 1e-300};
    EXPECT_FALSE(make_camera_model(c).no_distortion);
}

TEST(CameraModelFlag, DistortAppliesThePolynomialWhateverTheFlag) {
    CameraModel model = make_camera_model(wide_lens());
    model.no_distortion = true;
    // r^2 is 0.13 here, so the first coefficient alone moves the point by 0.31 * 0.13 * 0.36,
    // about 0.0145, far over the 1e-3 asked for.
    const Eigen::Vector2d n(0.3, 0.2);
    EXPECT_GT((model.distort(n) - n).norm(), 1e-3);
}

struct DepthCase {
    const char* name;
    Eigen::Vector3d point;
};

class CameraModelBehind : public ::testing::TestWithParam<DepthCase> {};

// The depth check has to refuse these points by itself. The one at depth 1e-6 would land on the
// principal point and the one at depth -2 has x / z = -0.05, so the image bounds would let both
// through.
TEST_P(CameraModelBehind, NeverProjectsAndHasZeroJacobian) {
    for (const CameraIntrinsics& intrinsics : {wide_lens(), mild_lens()}) {
        const CameraModel model = make_camera_model(intrinsics);
        EXPECT_FALSE(model.project(GetParam().point));
        // A tolerance of 0.0 accepts exact zeros and rejects NaN, so a division by the bad depth
        // would show.
        EXPECT_TRUE(model.project_jacobian(GetParam().point).isZero(0.0));
    }
}

// A depth of 1e-6 is itself refused. NaN makes every ordered comparison false, so a check written
// as z <= 1e-6 would miss it where !(z > 1e-6) catches it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraModelBehind,
    ::testing::Values(DepthCase{"DepthExactlyOneMicrometre", {0.0, 0.0, 1e-6}},
                      DepthCase{"DepthZero", {0.0, 0.0, 0.0}}, DepthCase{"Behind", {0.1, 0.1, -2.0}},
                      DepthCase{"NaNDepth", {0.0, 0.0, std::numeric_limits<double>::quiet_NaN()}}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// Pixels near the image edges on a lens-free 640 x 480 model whose principal point is the
// origin, so a point at depth 1 lands on u = fx * X.
struct BoundsCase {
    const char* name;
    double u;
    bool inside;
};

class CameraModelBounds : public ::testing::TestWithParam<BoundsCase> {};

// Depth 1, focal length 1 and centre 0 bring u through without rounding, so offsets of 1e-9 and
// 1e-12 at the edges count. v stays at 10, well inside, and cannot decide a case.
TEST_P(CameraModelBounds, ProjectsInsideTheHalfOpenImage) {
    const CameraModel model = make_camera_model(CameraIntrinsics{640, 480, 1.0, 1.0, 0.0, 0.0, {}});
    EXPECT_EQ(model.project(Eigen::Vector3d(GetParam().u, 10.0, 1.0)).has_value(), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraModelBounds,
                         ::testing::Values(BoundsCase{"JustInsideRightEdge", 640.0 - 1e-9, true},
                                           BoundsCase{"RightEdge", 640.0, false},
                                           BoundsCase{"LeftEdge", 0.0, true},
                                           BoundsCase{"JustLeftOfTheImage", -1e-12, false}),
                         [](const ::testing::TestParamInfo<BoundsCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CameraModelUnproject, PrincipalPointIsTheAxis) {
    for (const CameraIntrinsics& intrinsics : {wide_lens(), mild_lens()}) {
        const CameraModel model = make_camera_model(intrinsics);
        EXPECT_LT((model.unproject(Eigen::Vector2d(intrinsics.cx, intrinsics.cy)) - Eigen::Vector3d(0, 0, 1))
                      .norm(),
                  1e-15);
    }
}

// k1 = -1 folds the lens over at r^2 = 1/3: starting on that fold the Newton step meets a
// singular Jacobian at once and the starting estimate comes back, without an error.
TEST(CameraModelUnproject, SingularLensReturnsTheLastEstimate) {
    const CameraIntrinsics folded{640, 480, 100.0, 100.0, 320.0, 240.0, {-1.0, 0.0, 0.0, 0.0, 0.0}};
    const CameraModel model = make_camera_model(folded);
    // Along the x axis this lens maps x to x - x^3, whose slope 1 - 3x^2 is zero here.
    const double x = std::sqrt(1.0 / 3.0);
    Eigen::Matrix2d j;
    model.distort(Eigen::Vector2d(x, 0.0), &j);
    // Settles the premise first: without a singular derivative the checks below would exercise an
    // ordinary solve.
    ASSERT_LT(std::abs(j.determinant()), 1e-12);
    // The starting estimate is the pixel with the intrinsics removed, here x itself. It is no
    // solution, since x - x^3 is about 0.385 and not 0.577, so a returned ray does not prove that
    // the solve converged.
    const Eigen::Vector3d ray = model.unproject(Eigen::Vector2d(320.0 + 100.0 * x, 240.0));
    EXPECT_DOUBLE_EQ(ray.x(), x);
    EXPECT_DOUBLE_EQ(ray.y(), 0.0);
}

struct MarginCase {
    const char* name;
    Eigen::Vector2d pixel;
    int margin;
    bool inside;
};

class CameraModelMargin : public ::testing::TestWithParam<MarginCase> {};

// in_image accepts margin + 1 <= u < width - margin - 1, and likewise v with the height. With
// margin 10 and 640 columns that is 11 <= u < 629, so 628.5 passes and 629 does not.
TEST_P(CameraModelMargin, KeepsMarginPlusOne) {
    const CameraModel model = make_camera_model(CameraIntrinsics{640, 480, 500, 500, 320, 240, {}});
    EXPECT_EQ(model.in_image(GetParam().pixel, GetParam().margin), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraModelMargin,
                         ::testing::Values(MarginCase{"OneOneMarginZero", {1.0, 1.0}, 0, true},
                                           MarginCase{"LeftOfOneMarginZero", {0.99, 1.0}, 0, false},
                                           MarginCase{"LastColumnMarginZero", {639.0, 1.0}, 0, false},
                                           MarginCase{"BeforeLastColumnMarginZero", {638.99, 1.0}, 0, true},
                                           MarginCase{"BottomMarginZero", {5.0, 479.0}, 0, false},
                                           MarginCase{"MarginTenAtEleven", {11.0, 11.0}, 10, true},
                                           MarginCase{"MarginTenAtTen", {10.5, 11.0}, 10, false},
                                           MarginCase{"MarginTenRight", {628.5, 240.0}, 10, true},
                                           MarginCase{"MarginTenRightEdge", {629.0, 240.0}, 10, false}),
                         [](const ::testing::TestParamInfo<MarginCase>& info) {
                             return std::string(info.param.name);
                         });

struct LevelCase {
    const char* name;
    CameraIntrinsics intrinsics;
    int level;
    std::uint32_t width;
    std::uint32_t height;
    double fx;
    double cx;
    double cy;
};

class CameraModelLevel : public ::testing::TestWithParam<LevelCase> {};

// Sizes halve per level and round down, so 641 x 481 becomes 320 x 240. The centre follows (c +
// 0.5) / 2^level - 0.5, because pixel centres sit at whole numbers and the image corner at -0.5.
TEST_P(CameraModelLevel, ScalesSizeFocalAndCentre) {
    const LevelCase& c = GetParam();
    const CameraModel model = camera_model_at_level(c.intrinsics, c.level);
    EXPECT_EQ(model.intrinsics.width, c.width);
    EXPECT_EQ(model.intrinsics.height, c.height);
    EXPECT_DOUBLE_EQ(model.intrinsics.fx, c.fx);
    EXPECT_DOUBLE_EQ(model.intrinsics.cx, c.cx);
    EXPECT_DOUBLE_EQ(model.intrinsics.cy, c.cy);
    // Distortion acts on normalized coordinates, which do not depend on resolution, so
    // coefficients and flag carry over unchanged.
    EXPECT_EQ(model.intrinsics.distortion, c.intrinsics.distortion);
    EXPECT_EQ(model.no_distortion, make_camera_model(c.intrinsics).no_distortion);
}

// Level 40 gives the numbers of level 31: 512 / 2^31 for fx and 0.5 / 2^31 - 0.5 for the centre.
// Shifting a 32-bit size by 32 or more is undefined in C++, so such a shift needs a ceiling. At
// level three, cy goes 0 -> -0.25 -> -0.375 -> -0.4375.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraModelLevel,
    ::testing::Values(
        LevelCase{
            "OddSizeLevelOne", {641, 481, 500, 500, 319.5, 239.5, {}}, 1, 320, 240, 250.0, 159.5, 119.5},
        LevelCase{"LevelZeroIsTheModel",
                  {640, 480, 500, 500, 300.25, 200.75, {0.1, 0, 0, 0, 0}},
                  0,
                  640,
                  480,
                  500.0,
                  300.25,
                  200.75},
        // (c + 0.5) / 2 - 0.5 three times: 319.5 -> 159.5 -> 79.5 -> 39.5.
        LevelCase{"LevelThree",
                  {640, 480, 800, 800, 319.5, 0.0, {-0.2, 0.03, 0, 0, 0}},
                  3,
                  80,
                  60,
                  100.0,
                  39.5,
                  -0.4375},
        LevelCase{"LevelAboveThirtyOneIsClamped",
                  {640, 480, 512, 512, 0.0, 0.0, {}},
                  40,
                  0,
                  0,
                  512.0 / 2147483648.0,
                  -0.5 + 1.0 / 4294967296.0,
                  -0.5 + 1.0 / 4294967296.0}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// A pixel at one level and its place at the next lie on the same ray.
TEST(CameraModelLevelGeometry, CoarsePixelSeesTheSameRay) {
    const CameraIntrinsics fine = mild_lens();
    const CameraModel level0 = make_camera_model(fine);
    const CameraModel level1 = camera_model_at_level(fine, 1);
    const Eigen::Vector3d p(0.4, -0.25, 3.0);
    const Eigen::Vector2d a = *level0.project(p);
    const Eigen::Vector2d b = *level1.project(p);
    // Adding 0.5 measures from the image corner, where halving is a plain scale. Leaving the
    // slight distortion aside, u = 399.5 becomes 400 / 2 - 0.5 = 199.5, the same as 300 * 0.4 / 3
    // + 159.5.
    EXPECT_LT(((a + Eigen::Vector2d(0.5, 0.5)) * 0.5 - Eigen::Vector2d(0.5, 0.5) - b).norm(), 1e-9);
}

}  // namespace
}  // namespace zavrin::camera
