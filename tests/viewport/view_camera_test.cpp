// The orbit camera: clamps of the direct operations, zoom limits, framing distances, the glide
// and the picking ray.
#include "viewport/view_camera.hpp"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>

namespace zavrin::desktop {
namespace {

// Checks how the orbit camera moves and how its pose turns into matrices and picking rays. The
// camera keeps two poses: the one shown and the home it eases towards. Orbit and pan move both at
// once, zoom and later framings move only the home, and glide then closes the gap step by step. A
// move by the operator also stops bounds offered by the scene from reframing the view until it is
// reset. The geometry tests at the end are free of that state and work on a plain pose.
struct OrbitCase {
    const char* name;
    double dx, dy;
    double yaw, pitch;
};

class OrbitClamps : public ::testing::TestWithParam<OrbitCase> {};

// Shown pose and home must change together: if only the shown pose moved, the next glide would
// pull the view back. That is also why the camera counts as settled straight after the drag.
TEST_P(OrbitClamps, MoveAtOnceWithinPitchLimits) {
    const OrbitCase& c = GetParam();
    OrbitCamera camera;
    camera.orbit(c.dx, c.dy);
    EXPECT_NEAR(camera.pose().yaw, c.yaw, 1e-12);
    EXPECT_NEAR(camera.pose().pitch, c.pitch, 1e-12);
    EXPECT_EQ(camera.home().yaw, camera.pose().yaw);
    EXPECT_EQ(camera.home().pitch, camera.pose().pitch);
    EXPECT_TRUE(camera.userMoved());
    EXPECT_TRUE(camera.settled());
}

// Starting from yaw 0.6 and pitch 0.46, a unit of dx turns yaw by -0.006 and a unit of dy raises
// pitch by 0.005. So -10 and 4 give 0.66 and 0.48, while 1,000 would add 5 and stops at 1.3. The
// lower stop at 0.08 keeps the eye above the target.
INSTANTIATE_TEST_SUITE_P(Table, OrbitClamps,
                         ::testing::Values(OrbitCase{"Up", 0, 1000, 0.6, 1.3},
                                           OrbitCase{"Down", 0, -1000, 0.6, 0.08},
                                           OrbitCase{"Sideways", 100, 0, 0.0, 0.46},
                                           OrbitCase{"Small", -10, 4, 0.66, 0.48}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zoom step and the home distance expected from the default of 25.
struct ZoomCase {
    const char* name;
    double delta;
    double home_distance;
};

class ZoomLimits : public ::testing::TestWithParam<ZoomCase> {};

// The shown distance stays at its default until glide is called, so a zoom is eased rather than
// jumped to.
TEST_P(ZoomLimits, MoveTheHomeDistanceOnly) {
    OrbitCamera camera;
    camera.zoom(GetParam().delta);
    EXPECT_NEAR(camera.home().distance, GetParam().home_distance, 1e-9);
    EXPECT_EQ(camera.pose().distance, kDefaultDistance);
    EXPECT_TRUE(camera.userMoved());
}

// Zooming multiplies by 0.999 to the power of the delta, so equal steps change the distance by
// equal shares. A delta of 6 gives about 24.85, and the extremes stop at 1 and 50,000.
INSTANTIATE_TEST_SUITE_P(Table, ZoomLimits,
                         ::testing::Values(ZoomCase{"In", 100000, 1.0}, ZoomCase{"Out", -100000, 50000.0},
                                           ZoomCase{"OneNotch", 6, 25.0 * std::pow(0.999, 6)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    Eigen::Vector3f min, max;
    double distance;
};

class FrameBoundsDistances : public ::testing::TestWithParam<FrameCase> {};

// The distance is about 1.6296 times the largest extent of the box, whichever axis that is, and
// the target is the middle of the box.
TEST_P(FrameBoundsDistances, FitTheLargestExtentWithMargin) {
    const FrameCase& c = GetParam();
    OrbitCamera camera;
    camera.frameBounds({c.min, c.max});
    EXPECT_NEAR(camera.home().distance, c.distance, 0.005);
    EXPECT_TRUE(camera.home().target.isApprox((c.min + c.max) / 2.0f));
    // The first framing places the camera at once.
    EXPECT_EQ(camera.pose().distance, camera.home().distance);
    EXPECT_EQ(camera.pose().target, camera.home().target);
}

// A point has no extent and is treated as one unit wide, so the distance cannot become zero. An
// extent of 200 gives 325.93, and 1,000,000 runs into the zoom limit of 50,000.
INSTANTIATE_TEST_SUITE_P(Table, FrameBoundsDistances,
                         ::testing::Values(FrameCase{"Point", {3, 4, 5}, {3, 4, 5}, 1.6296},
                                           FrameCase{"Survey", {-100, 0, 0}, {100, 20, 5}, 325.93},
                                           FrameCase{"Huge", {0, 0, 0}, {1e6f, 0, 0}, 50000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrbitCamera, LaterFramingsGlideAndOperatorMovesFreezeThem) {
    OrbitCamera camera;
    // The two flags stand for following and clipping. With both off, the first offer places the
    // shown pose and the home together, as there is no earlier view to glide from.
    camera.offerSceneBounds({{0, 0, 0}, {10, 10, 2}}, false, false);
    const CameraPose first = camera.pose();
    camera.offerSceneBounds({{0, 0, 0}, {100, 10, 2}}, false, false);
    // The second, larger box changes only the home; the view on screen stays where it was until
    // the glide.
    EXPECT_EQ(camera.pose(), first);
    EXPECT_GT(camera.home().distance, first.distance);
    EXPECT_TRUE(camera.glide(0.0));  // the first tick snaps
    EXPECT_TRUE(camera.settled());

    // The smallest drag is enough to count as a move by the operator and hold the home against
    // further offers.
    camera.orbit(1, 0);
    const CameraPose moved_home = camera.home();
    camera.offerSceneBounds({{-500, 0, 0}, {500, 10, 2}}, false, false);
    EXPECT_EQ(camera.home(), moved_home);
    // Offers that are held back are still remembered, so the reset can fit the newest box, 1,000
    // wide, and not the one that was last framed.
    camera.offerSceneBounds({{-500, 0, 0}, {500, 10, 2}}, false, false);
    camera.resetView();
    EXPECT_FALSE(camera.userMoved());
    EXPECT_NEAR(camera.home().distance, fitted_distance({{-500, 0, 0}, {500, 10, 2}}), 1e-9);
}

// A cloud framed by its owner while it arrives: what the renderer holds so far (thinned, or a
// part of the file) has other bounds than the whole, and the view must not drift to them.
TEST(OrbitCamera, AFramingByTheOwnerHoldsAgainstOfferedBounds) {
    OrbitCamera camera;
    camera.frameBounds({{0, 0, 0}, {2000, 2000, 40}});
    const CameraPose framed = camera.home();
    camera.offerSceneBounds({{0, 0, 0}, {1200, 2000, 40}}, false, false);
    camera.offerSceneBounds({{10, 5, 0}, {1990, 1995, 38}}, false, false);
    EXPECT_EQ(camera.home(), framed);
    // Nothing is left to move: the first framing set the shown pose directly and the offers
    // changed nothing, so glide reports no change.
    EXPECT_FALSE(camera.glide(0.0));
    // The owner's next framing still fits.
    camera.frameBounds({{0, 0, 0}, {100, 100, 10}});
    EXPECT_NEAR(camera.home().distance, fitted_distance({{0, 0, 0}, {100, 100, 10}}), 1e-9);
}

// Either condition alone is enough to leave the view alone. The bounds are kept as valid all the
// same, so they are available once a framing is wanted.
TEST(OrbitCamera, FollowingOrClippingKeepsTheOfferedBoundsFromFraming) {
    for (const auto& [following, clipping] : {std::pair{true, false}, std::pair{false, true}}) {
        OrbitCamera camera;
        camera.offerSceneBounds({{0, 0, 0}, {100, 1, 1}}, following, clipping);
        EXPECT_TRUE(camera.boundsValid());
        EXPECT_EQ(camera.home().distance, kDefaultDistance);
    }
}

TEST(OrbitCamera, GlideEasesExponentiallyAndZoomsEvenlyOnALogScale) {
    OrbitCamera camera;
    // The home becomes about 68, well inside the limits, so no clamp disturbs the expected curve.
    camera.zoom(-1000);  // home distance 25 / 0.999^1000
    const double home = camera.home().distance;
    ASSERT_TRUE(camera.glide(1.0 / 60.0));
    // Share of the remaining way covered in one step, with a time constant of 0.08 s: about 0.19
    // for a sixtieth of a second. It applies to the logarithm of the distance, so zooming looks
    // equally fast near and far.
    const double b = 1.0 - std::exp(-(1.0 / 60.0) / 0.08);
    EXPECT_NEAR(std::log(camera.pose().distance), std::log(25.0) + (std::log(home) - std::log(25.0)) * b,
                1e-12);
    // A long pause counts as 100 ms.
    OrbitCamera paused;
    paused.zoom(-1000);
    // The 5 s are cut to 0.1 s, which covers about 0.71 of the way. Uncut, the view would jump
    // home in one step after a pause.
    paused.glide(5.0);
    const double b_max = 1.0 - std::exp(-0.1 / 0.08);
    EXPECT_NEAR(std::log(paused.pose().distance), std::log(25.0) + (std::log(home) - std::log(25.0)) * b_max,
                1e-12);
    // Easing by shares alone only approaches the home, so the loop ends because the camera lands
    // on it once close enough. The limit of 200 guards against redrawing without end.
    int ticks = 0;
    while (paused.glide(1.0 / 60.0)) ++ticks;
    EXPECT_LT(ticks, 200);
    EXPECT_FALSE(paused.glide(1.0 / 60.0));
}

TEST(OrbitCamera, AGlideOfSlowFramesTakesTheTimeThatPassed) {
    // A software rasteriser's few frames a second: after the first step, counted 100 ms like any
    // first step after a pause, each step covers the 300 ms that really passed.
    OrbitCamera camera;
    camera.zoom(-1000);
    const double home = camera.home().distance;
    // The first step of a glide may follow a long idle time, so its 5 s are counted as 0.1 s.
    ASSERT_TRUE(camera.glide(5.0));
    const double after_first = std::log(camera.pose().distance);
    ASSERT_TRUE(camera.glide(0.3));
    // The second step is part of a running glide and counts in full: 0.3 s covers about 0.98 of
    // what remains, against 0.71 if it were cut to 0.1 s.
    const double b = 1.0 - std::exp(-0.3 / 0.08);
    EXPECT_NEAR(std::log(camera.pose().distance), after_first + (std::log(home) - after_first) * b, 1e-12);
    // Starts at 2 for the two steps already taken.
    int ticks = 2;
    while (camera.glide(0.3)) ++ticks;
    // About a second of frames, as at any frame rate, not the three seconds of 100 ms steps.
    EXPECT_LE(ticks, 5);
    // Once settled, the next glide's first step counts at most 100 ms again.
    camera.zoom(1000);
    const double before = std::log(camera.pose().distance);
    // The loop above ran until the camera settled, so this step opens a new glide and its 5 s must
    // be cut again.
    ASSERT_TRUE(camera.glide(5.0));
    const double b_first = 1.0 - std::exp(-0.1 / 0.08);
    EXPECT_NEAR(std::log(camera.pose().distance),
                before + (std::log(camera.home().distance) - before) * b_first, 1e-12);
}

// The top view uses a pitch beyond the limit that orbiting allows, and only viewTop may set it. A
// step of 0 s puts the camera there without easing. The next drag, however small, brings the pitch
// back to 1.3.
TEST(OrbitCamera, TopViewGlidesAndOrbitSnapsPitchBack) {
    OrbitCamera camera;
    camera.viewTop();
    camera.glide(0.0);
    EXPECT_DOUBLE_EQ(camera.pose().pitch, kTopViewPitch);
    EXPECT_DOUBLE_EQ(camera.pose().yaw, kTopViewYaw);
    camera.orbit(0, 1);
    EXPECT_DOUBLE_EQ(camera.pose().pitch, 1.3);
}

// Twenty drags add 6 each to the initial 0.6. The angle is kept as it is because wrapping it would
// make the shown yaw jump against the home.
TEST(OrbitCamera, YawIsNeverWrapped) {
    OrbitCamera camera;
    for (int i = 0; i < 20; ++i) camera.orbit(-1000, 0);
    EXPECT_NEAR(camera.pose().yaw, 0.6 + 120.0, 1e-9);
    camera.resetView();
    EXPECT_EQ(camera.home().yaw, kDefaultYaw);
    // One step covers about 0.19 of the 120 back to the default, which leaves roughly 98, between
    // the two limits checked.
    camera.glide(1.0 / 60.0);
    EXPECT_GT(camera.pose().yaw, 90.0);  // turns back through the whole angle, not the short way
    EXPECT_LT(camera.pose().yaw, 120.6);
}

// While following, the target belongs to the followed object, so a pan is refused with false. It
// still marks the view as moved by the operator.
TEST(OrbitCamera, PanWhileFollowingChangesNothingButCountsAsAMove) {
    OrbitCamera camera;
    EXPECT_FALSE(camera.pan(10, 10, true));
    EXPECT_TRUE(camera.userMoved());
    EXPECT_EQ(camera.pose().target, Eigen::Vector3f::Zero());
    EXPECT_TRUE(camera.pan(10, 0, false));
    // Right of the view at yaw 0.6 is (-sin, cos, 0); dragging right moves the target left.
    const float k = 0.0015f * 25.0f * 10.0f;
    EXPECT_NEAR(camera.pose().target.x(), k * std::sin(0.6f), 1e-5);
    EXPECT_NEAR(camera.pose().target.y(), -k * std::cos(0.6f), 1e-5);
    EXPECT_EQ(camera.home().target, camera.pose().target);
}

// The followed position reaches the camera through its home, so the view glides after it. Without
// following, the call must leave the target alone.
TEST(OrbitCamera, FollowTargetMovesTheHomeOnlyWhileFollowing) {
    OrbitCamera camera;
    camera.setFollowTarget({1, 2, 3}, false);
    EXPECT_EQ(camera.home().target, Eigen::Vector3f::Zero());
    camera.setFollowTarget({1, 2, 3}, true);
    EXPECT_EQ(camera.home().target, Eigen::Vector3f(1, 2, 3));
}

// A setting as text, and whether it may be used at all.
struct AutoCameraCase {
    const char* name;
    const char* text;
    bool valid;
};

class AutoCameraParsing : public ::testing::TestWithParam<AutoCameraCase> {};

TEST_P(AutoCameraParsing, TakesExactlyThreeSaneNumbers) {
    EXPECT_EQ(parse_auto_camera(GetParam().text).has_value(), GetParam().valid);
}

// The order is scale, yaw, pitch. The scale must be finite and above zero because it multiplies
// the fitted distance. Text such as inf and nan reads as a number in the standard conversions, so
// both need a check of their own.
INSTANTIATE_TEST_SUITE_P(Table, AutoCameraParsing,
                         ::testing::Values(AutoCameraCase{"Three", "2,0,0.5", true},
                                           AutoCameraCase{"Two", "2,0", false},
                                           AutoCameraCase{"Four", "2,0,0.5,1", false},
                                           AutoCameraCase{"EmptyField", "2,,0.5", false},
                                           AutoCameraCase{"Word", "big,0,0.5", false},
                                           AutoCameraCase{"ZeroScale", "0,0,0.5", false},
                                           AutoCameraCase{"NegativeScale", "-1,0,0.5", false},
                                           AutoCameraCase{"InfiniteScale", "inf,0,0.5", false},
                                           AutoCameraCase{"NanPitch", "1,0,nan", false},
                                           AutoCameraCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scale 2 doubles the fitted 325.93 for a box 200 wide. The angles are applied on each
// framing, so the yaw turned to -0.6 by the drag is back at 0 after the second one, in the shown
// pose and without a glide.
TEST(OrbitCamera, AutoCameraScalesTheFitAndSetsTheAnglesAtEachFraming) {
    OrbitCamera camera(parse_auto_camera("2,0,0.5"));
    camera.frameBounds({{0, 0, 0}, {200, 0, 0}});
    EXPECT_NEAR(camera.pose().distance, 2 * 325.93, 0.01);
    EXPECT_EQ(camera.pose().yaw, 0.0);
    EXPECT_EQ(camera.pose().pitch, 0.5);
    camera.orbit(100, 0);
    camera.frameBounds({{0, 0, 0}, {200, 0, 0}});
    EXPECT_EQ(camera.pose().yaw, 0.0);
}

// The near plane is 0.002 of the distance, kept between 0.05 and 50: 1,000 gives 2, while 100,000
// would give 200 and stops at 50. A view of zero height yields 0 metres per pixel instead of a
// division by zero. The grid step moves in round jumps, from 1 at 25 to 2 at 26, and ten times the
// distance gives ten times the step.
TEST(CameraGeometry, ClipDistancesMetresPerPixelAndGridStep) {
    EXPECT_FLOAT_EQ(clip_distances(1).near_m, 0.05f);
    EXPECT_FLOAT_EQ(clip_distances(100000).near_m, 50.0f);
    EXPECT_FLOAT_EQ(clip_distances(1000).near_m, 2.0f);
    EXPECT_FLOAT_EQ(clip_distances(25).far_m, 4000.0f);
    EXPECT_FLOAT_EQ(clip_distances(1e6).far_m, 400000.0f);
    EXPECT_DOUBLE_EQ(metres_per_pixel(25, 0), 0.0);
    EXPECT_DOUBLE_EQ(metres_per_pixel(25, 500), 2 * 25 * 0.4142 / 500);
    EXPECT_DOUBLE_EQ(grid_step(25), 1.0);
    EXPECT_DOUBLE_EQ(grid_step(26), 2.0);
    EXPECT_DOUBLE_EQ(grid_step(260), 20.0);
    EXPECT_NEAR(grid_step(0.5), 0.05, 1e-12);
}

// Dividing by w is needed for the perspective case and harmless for the orthographic one, so the
// same check serves both.
TEST(CameraGeometry, TheViewProjectionPutsTheTargetInTheMiddle) {
    CameraPose pose;
    pose.target = {5, -3, 2};
    for (const bool ortho : {false, true}) {
        const Eigen::Vector4f clip = camera_view_projection(pose, 1.5f, ortho) * Eigen::Vector4f(5, -3, 2, 1);
        EXPECT_NEAR(clip.x() / clip.w(), 0.0f, 1e-5);
        EXPECT_NEAR(clip.y() / clip.w(), 0.0f, 1e-5);
    }
}

// The middle pixel of an 800 by 600 view must look straight at the target. A dot product of 1
// between unit vectors means the same direction, wherever along the line the ray starts.
TEST(CameraGeometry, ScreenRayThroughTheCentreHitsTheTarget) {
    CameraPose pose;
    pose.target = {1, 2, 3};
    for (const bool ortho : {false, true}) {
        const auto ray = screen_ray(pose, 400, 300, 800, 600, ortho);
        ASSERT_TRUE(ray);
        const Eigen::Vector3d to_target = Eigen::Vector3d(1, 2, 3) - ray->origin;
        EXPECT_NEAR(to_target.normalized().dot(ray->direction), 1.0, 1e-6);
        EXPECT_NEAR(ray->direction.norm(), 1.0, 1e-6);
    }
    // The orthographic ray starts one orbit distance behind the eye.
    const auto ortho = screen_ray(pose, 400, 300, 800, 600, true);
    EXPECT_NEAR((ortho->origin - Eigen::Vector3d(1, 2, 3)).norm(), 2 * 25.0, 1e-3);
    // A view without width or height has no aspect ratio, so no ray is returned and callers must
    // test for that before using it.
    EXPECT_FALSE(screen_ray(pose, 0, 0, 800, 0, false));
    EXPECT_FALSE(screen_ray(pose, 0, 0, 0, 600, false));
}

// A round trip away from the centre, where a swapped axis or wrong aspect would show: a pixel
// becomes a ray, a point 30 units along it is projected, and the result must be the same pixel.
TEST(CameraGeometry, ScreenRayAndProjectionAgreeOffCentre) {
    CameraPose pose;
    const double w = 800, h = 600;
    const auto ray = screen_ray(pose, 600, 150, w, h, false);
    ASSERT_TRUE(ray);
    const Eigen::Vector3d point = ray->origin + ray->direction * 30.0;
    const Eigen::Vector4f clip =
        camera_view_projection(pose, static_cast<float>(w / h), false) * point.cast<float>().homogeneous();
    // Clip space runs from -1 to 1 with y upwards, pixels from the top left with y downwards,
    // hence the reversed sign for y. Here both coordinates are 0.5: 1.5 / 2 * 800 = 600 and 0.5 /
    // 2 * 600 = 150.
    EXPECT_NEAR((clip.x() / clip.w() + 1) / 2 * w, 600, 0.5);
    EXPECT_NEAR((1 - clip.y() / clip.w()) / 2 * h, 150, 0.5);
}

}  // namespace
}  // namespace zavrin::desktop
