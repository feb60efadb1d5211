/*
 * Tests the check that judges a camera-from-LiDAR transform by how well LiDAR reflectivity and
 * image brightness go together. A synthetic room gives both sensors the same face shades, so the
 * right transform is known and should score lowest. One test measures the score and the optimizer
 * around it, a table of cases spoils the input and expects a particular refusal, and the last pins
 * the small helper functions.
 */
#include "calibration/appearance_check.hpp"

#include "synthetic_room.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

namespace zavrin::desktop {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The camera centre in LiDAR axes: 5 cm forward, 2 cm to the right and 6 cm up.
RigidTransform truth() {
    return synthetic::forward_camera_from_lidar({0.05, -0.02, 0.06});
}

// The room's faces return echoes as strong as they look bright, so reflectivity and image agree.
struct AppearanceScene {
    std::vector<CapturePoint> points;
    camera::LumaImage image;
    camera::CameraModel camera = camera::make_camera_model(synthetic::room_camera());
};

// Built on first use and then shared, since casting 150000 rays and rendering four samples per
// pixel is costly. It is handed out const, so a test that edits the data must copy it first.
const AppearanceScene& scene() {
    static const AppearanceScene s = [] {
        AppearanceScene made;
        const synthetic::Room room = synthetic::make_room(61);
        made.points = synthetic::scan(room, 150000, 61);
        made.image = synthetic::render(room, synthetic::room_camera(), truth(), 61);
        return made;
    }();
    return s;
}

TEST(AppearanceCheck, AgreementPeaksAtTheTrueTransform) {
    const auto& s = scene();
    AppearanceCheckConfig config;
    // The bin edges are computed once and used for both scores; with different bins the two
    // numbers would not be comparable.
    const AppearanceBinEdges edges = appearance_bin_edges(s.points, s.image, config);
    const double at_truth = appearance_score(s.points, s.image, s.camera, truth(), config, edges);
    AppearanceOffset turned = AppearanceOffset::Zero();
    // Element 1 turns about the camera's y axis. Two degrees shift the image centre by about 500 *
    // tan(2°) = 17 px.
    turned(1) = 2.0 * kDegree;
    const double off = appearance_score(s.points, s.image, s.camera,
                                        perturb_transform(truth(), turned, false), config, edges);
    // Lower is better for this score.
    EXPECT_LT(at_truth, off - 0.002);

    AppearanceOffset start_error = AppearanceOffset::Zero();
    // The combined start error is about 0.54 degrees. The final bound of 0.4 therefore fails if
    // the optimizer returns its starting point.
    start_error << 0.4 * kDegree, -0.3 * kDegree, 0.2 * kDegree, 0, 0, 0;
    config.rotation_only = true;
    const AppearanceCheckResult result = check_reflectivity_alignment(
        s.points, s.image, s.camera, perturb_transform(truth(), start_error, true), config);
    EXPECT_TRUE(result.passed) << result.message;
    EXPECT_LE(result.final_score, result.initial_score);
    EXPECT_GE(result.rotation_rise, 0.002);
    // In rotation-only mode no translation is probed, so its rise stays exactly 0 and the starting
    // translation must come back unchanged.
    EXPECT_EQ(result.translation_rise, 0.0);
    EXPECT_TRUE(result.camera_from_lidar.translation().isApprox(
        perturb_transform(truth(), start_error, true).translation()));
    EXPECT_LT(
        Eigen::AngleAxisd(result.camera_from_lidar.linear() * truth().linear().transpose()).angle() / kDegree,
        0.4);
}

struct RefusalCase {
    const char* name;
    std::function<void(std::vector<CapturePoint>&, camera::LumaImage&, AppearanceCheckConfig&)> edit;
    std::string message;
};

class AppearanceRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(AppearanceRefusals, SayWhyTheCheckCannotJudge) {
    // Copies, because the edit would otherwise spoil the shared scene for the other cases.
    std::vector<CapturePoint> points = scene().points;
    camera::LumaImage image = scene().image;
    AppearanceCheckConfig config;
    config.max_points = 20000;
    GetParam().edit(points, image, config);
    const AppearanceCheckResult result =
        check_reflectivity_alignment(points, image, scene().camera, truth(), config);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppearanceRefusals,
    testing::Values(
        RefusalCase{"no_points", [](auto& p, auto&, auto&) { p.clear(); },
                    "this capture has no LiDAR points"},
        RefusalCase{"no_image", [](auto&, auto& i, auto&) { i.values.clear(); },
                    "the chosen camera frame could not be read"},
        RefusalCase{
            "constant_reflectivity",
            [](auto& p, auto&, auto&) {
                for (auto& x : p) x.reflectivity = 7;
            },
            "this LiDAR reported the same reflectivity for every point, so there is no appearance to match "
            "against the camera. Check the driver is passing reflectivity through; without it this "
            "calibration method cannot work on this sensor."},
        RefusalCase{
            "nearly_constant_reflectivity",
            [](auto& p, auto&, auto&) {
                for (auto& x : p) x.reflectivity = 7;
                // One differing point is enough to get past the constant-reflectivity refusal, so
                // the case ends at the later point-count refusal.
                p[0].reflectivity = 8;
            },
            "only 0 LiDAR points land inside the camera image (need 500) -- the two sensors are probably not "
            "looking at the same place, so check the mount preset"},
        RefusalCase{
            "no_iterations", [](auto&, auto&, auto& c) { c.max_iterations = 0; },
            "the calibration optimization did not converge before its iteration limit -- check the mount "
            "preset and ruler offset, then record a scene with more distinct surfaces"},
        RefusalCase{
            "looking_away",
            [](auto& p, auto&, auto&) {
                // Mirrors the cloud to behind the camera, so no point can project into the image.
                for (auto& x : p) x.x = -x.x;
            },
            "only 0 LiDAR points land inside the camera image (need 500) -- the two sensors are probably not "
            "looking at the same place, so check the mount preset"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(AppearanceParts, EdgesReflectivityAndPerturbation) {
    // Four bins need three inner edges. The input is unsorted on purpose: sorted, indices 1, 2 and
    // 3 hold 2, 3 and 4.
    EXPECT_EQ(quantile_edges({5, 1, 4, 2, 3}, 4), (std::vector<double>{2, 3, 4}));  // indices 4 * i / 4
    EXPECT_TRUE(quantile_edges({}, 4).empty());
    EXPECT_TRUE(quantile_edges({1, 2}, 1).empty());
    // Compensation multiplies by the squared range: 10 * 2 * 2 = 40. At half a millimetre the
    // value is left as it is, instead of shrinking almost to zero.
    EXPECT_EQ(point_reflectivity({2, 0, 0, 10}, ReflectivityModel::range_compensated), 40.0f);
    EXPECT_EQ(point_reflectivity({0.0005, 0, 0, 10}, ReflectivityModel::range_compensated), 10.0f);
    EXPECT_EQ(point_reflectivity({2, 0, 0, 10}, ReflectivityModel::raw), 10.0f);
    AppearanceOffset o;
    // The first three elements are a rotation vector in radians, the last three a translation in
    // metres.
    o << 0, 0, 0.1, 0.01, 0.02, 0.03;
    const RigidTransform t = truth();
    const RigidTransform moved = perturb_transform(t, o, false);
    // The offset is added to the translation as it stands; the rotation acts on the linear part
    // alone and does not swing the translation round.
    EXPECT_TRUE(moved.translation().isApprox(t.translation() + Eigen::Vector3d(0.01, 0.02, 0.03)));
    EXPECT_TRUE(moved.linear().isApprox(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
                                        t.linear()));
    EXPECT_TRUE(perturb_transform(t, o, true).translation().isApprox(t.translation()));
    camera::LumaImage ramp;
    ramp.width = 3;
    ramp.height = 2;
    ramp.values = {0, 10, 20, 30, 40, 50};
    // Halfway between four pixels the sample is their mean: (0 + 10 + 30 + 40) / 4 = 20.
    EXPECT_DOUBLE_EQ(camera::bilinear_sample_double(ramp, 0.5, 0.5), 20.0);
}

}  // namespace
}  // namespace zavrin::desktop
