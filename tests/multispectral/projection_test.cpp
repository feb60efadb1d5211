// Sequoia captures projected onto a synthetic scene: a ground plane with a box standing on it,
// seen from a known trajectory through a known mount, with expected values, occlusions and
// counts per point; and the same result for any number of workers.

#include "multispectral/sequoia_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using namespace zavrin::camera;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 160 x 120 fisheye, 100 px at 90 degrees off the axis, centre (80, 60).
SequoiaLens scene_lens() {
    SequoiaLens lens;
    lens.affine = {1, 0, 0, 1};
    lens.polynomial = {0, 100, 0, 0};
    lens.cx = 80;
    lens.cy = 60;
    lens.width = 160;
    lens.height = 120;
    return lens;
}

// Radiance (raw - 100) * 8 everywhere: sensor model (0.5, 100, 0), 0.01 s, ISO 100, f/2.
double radiance(double raw) {
    return (raw - 100.0) * 8.0;
}

SequoiaBand uniform_band(const std::string& name, const std::string& id, std::uint16_t raw, double time_s,
                         std::optional<double> irradiance = std::nullopt) {
    SequoiaBand band;
    band.band_name = name;
    band.capture_id = id;
    band.width = 160;
    band.height = 120;
    band.pixels.assign(160 * 120, raw);
    band.sensor_model = std::array<double, 3>{0.5, 100.0, 0.0};
    band.exposure_s = 0.01;
    band.iso_speed = 100;
    band.f_number = 2;
    band.lens = scene_lens();
    band.capture_time_us = std::llround(time_s * 1e6);
    band.irradiance = irradiance;
    return band;
}

// Flying along +x at 10 m, 10 samples a second from 0 to 10 s.
std::vector<TrajectorySample> straight_flight() {
    std::vector<TrajectorySample> trajectory;
    for (int i = 0; i <= 100; ++i) {
        TrajectorySample sample;
        sample.time_s = i * 0.1;
        sample.pose.translation() = Eigen::Vector3d(i * 0.1, 0.0, 10.0);
        trajectory.push_back(sample);
    }
    return trajectory;
}

// The camera looks straight down from the body.
SequoiaProjectionOptions nadir_options(std::uint32_t workers = 0) {
    SequoiaProjectionOptions options;
    options.mount.linear() = Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitX()).toRotationMatrix();
    options.max_workers = workers;
    return options;
}

struct Scene {
    std::vector<Eigen::Vector3d> points;
    std::size_t add(double x, double y, double z) {
        points.emplace_back(x, y, z);
        return points.size() - 1;
    }
};

// Ground every 0.5 m over [-10, 20] x [-16, 16] and the 3 m high top of a 2 x 2 m box at (5, 0).
Scene ground_and_box() {
    Scene scene;
    for (double x = -10; x <= 20; x += 0.5)
        for (double y = -16; y <= 16; y += 0.5) scene.add(x, y, 0.0);
    for (double x = 4; x <= 6; x += 0.25)
        for (double y = -1; y <= 1; y += 0.25) scene.add(x, y, 3.0);
    return scene;
}

std::size_t index_of(const Scene& scene, double x, double y, double z) {
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        if ((scene.points[i] - Eigen::Vector3d(x, y, z)).norm() < 1e-9) return i;
    }
    ADD_FAILURE() << "no point at " << x << " " << y << " " << z;
    return 0;
}

TEST(SequoiaProjectionScene, BoxHidesTheGroundBeneathIt) {
    const Scene scene = ground_and_box();
    // Capture "a" right above the box (on a trajectory sample), "b" between two samples; "b"
    // has no NIR band and its Green band no irradiance reading.
    const std::vector<SequoiaCapture> captures = {
        {"a", {uniform_band("Green", "a", 600, 5.0, 0.5), uniform_band("NIR", "a", 1100, 5.0, 2.0)}},
        {"b", {uniform_band("Green", "b", 800, 5.05)}},
    };
    const auto trajectory = straight_flight();
    SequoiaProjection result;
    run_sequoia_jobs(result, captures, scene.points, trajectory, SequoiaClock{}, nadir_options());

    EXPECT_EQ(result.band_names, (std::vector<std::string>{"Green", "NIR"}));
    EXPECT_EQ(result.captures_used, 2u);
    EXPECT_TRUE(result.messages.empty());
    EXPECT_FALSE(result.irradiance_normalised);
    const double green_mean = (radiance(600) / 0.5 + radiance(800)) / 2.0;
    const double nir = radiance(1100) / 2.0;
    struct Expected {
        double x, y, z;
        float green, nir;
        std::uint16_t hits;
    };
    const Expected expected[] = {
        {5, 0, 3, float(green_mean), float(nir), 2},   // box top, straight below the camera
        {5, 0, 0, kNaN, kNaN, 0},                      // ground under the box
        {5, 1, 0, kNaN, kNaN, 0},                      // still in the box's shadow (1 m x 0.7 < 1 m)
        {5, 2, 0, float(green_mean), float(nir), 2},   // just outside it
        {0, 0, 0, float(green_mean), float(nir), 2},   // 5 m behind, 27 degrees off the axis
        {5, 13, 0, float(green_mean), float(nir), 2},  // 52 degrees across, near the image's edge
        {5, 16, 0, kNaN, kNaN, 0},                     // 58 degrees across: outside the image
    };
    for (const auto& e : expected) {
        const std::size_t i = index_of(scene, e.x, e.y, e.z);
        SCOPED_TRACE(testing::Message() << "point " << e.x << " " << e.y << " " << e.z);
        if (std::isnan(e.green)) {
            EXPECT_TRUE(std::isnan(result.band_values[0][i])) << result.band_values[0][i];
            EXPECT_TRUE(std::isnan(result.band_values[1][i]));
        } else {
            EXPECT_NEAR(result.band_values[0][i], e.green, 1e-3);
            EXPECT_NEAR(result.band_values[1][i], e.nir, 1e-3);
        }
        EXPECT_EQ(result.hit_counts[i], e.hits);
    }
}

TEST(SequoiaProjectionScene, IrradianceOnEveryPlacedBandNormalisesTheRun) {
    const Scene scene = ground_and_box();
    const std::vector<SequoiaCapture> captures = {
        {"a", {uniform_band("Green", "a", 600, 5.0, 0.5), uniform_band("NIR", "a", 1100, 5.0, 2.0)}},
        // Its band is not placed (no pose at 50 s), so its missing irradiance does not count.
        {"b", {uniform_band("Green", "b", 800, 50.0)}},
    };
    const auto trajectory = straight_flight();
    SequoiaProjection result;
    run_sequoia_jobs(result, captures, scene.points, trajectory, SequoiaClock{}, nadir_options());
    EXPECT_TRUE(result.irradiance_normalised);
    EXPECT_EQ(result.captures_used, 1u);
    EXPECT_EQ(result.messages,
              (std::vector<std::string>{
                  "b Green: at 50.00 s the trajectory has no pose (outside the scan or a gap)"}));
    EXPECT_NEAR(result.band_values[0][index_of(scene, 5, 0, 3)], radiance(600) / 0.5, 1e-3);
}

TEST(SequoiaProjectionScene, OcclusionToleranceIsPerDepthCell) {
    // Camera at the origin looking along +z; points on its axis and one in the next depth cell.
    const std::vector<Eigen::Vector3d> points = {{0, 0, 10.0},   {0, 0, 10.3}, {0, 0, 10.4},
                                                 {0.9, 0, 12.0}, {0, 0, 60.0}, {0, 0, 60.5}};
    const std::vector<TrajectorySample> trajectory = {{0.0, Eigen::Isometry3d::Identity()}};
    const std::vector<SequoiaCapture> captures = {{"c", {uniform_band("Green", "c", 600, 0.0)}}};
    SequoiaProjection result;
    SequoiaProjectionOptions options;
    run_sequoia_jobs(result, captures, points, trajectory, SequoiaClock{}, options);
    const auto& values = result.band_values[0];
    EXPECT_FLOAT_EQ(values[0], float(radiance(600)));
    EXPECT_FLOAT_EQ(values[1], float(radiance(600)));  // 10.3 <= 10.0 * 1.03 + 0.05
    EXPECT_TRUE(std::isnan(values[2]));                // 10.4 is hidden
    EXPECT_FLOAT_EQ(values[3], float(radiance(600)));  // 4.8 px across: a cell of its own
    EXPECT_TRUE(std::isnan(values[4])) << "hidden, though exactly at the range limit";
    EXPECT_TRUE(std::isnan(values[5]));
    // Alone, the point at exactly 60 m counts; one behind the camera never does.
    run_sequoia_jobs(result, captures, std::vector<Eigen::Vector3d>{{0, 0, 60.0}, {0, 0, -5.0}}, trajectory,
                     SequoiaClock{}, options);
    EXPECT_FALSE(std::isnan(result.band_values[0][0]));
    EXPECT_TRUE(std::isnan(result.band_values[0][1]));
}

TEST(SequoiaProjectionMessages, OneLinePerCaptureFromItsLastFailingBand) {
    const std::vector<Eigen::Vector3d> points = {{0, 0, 0}};
    const auto trajectory = straight_flight();
    SequoiaBand no_time = uniform_band("Red", "two-bad", 600, 1.0);
    no_time.capture_time_us.reset();
    SequoiaBand no_model = uniform_band("NIR", "two-bad", 600, 1.0);
    no_model.sensor_model.reset();
    SequoiaBand early = uniform_band("NIR", "mixed", 600, -0.13);
    // A band read as metadata only whose file has gone by the time its pixels are needed.
    SequoiaBand gone = uniform_band("Green", "gone", 600, 1.0);
    gone.pixels.clear();
    gone.path = "/nonexistent/IMG_0009_GRE.TIF";
    const std::vector<SequoiaCapture> captures = {
        {"two-bad", {no_time, no_model}},
        {"gone", {gone}},
        {"mixed", {uniform_band("Green", "mixed", 600, 0.5), early}},
        {"edge", {uniform_band("Green", "edge", 600, -0.125), uniform_band("NIR", "edge", 600, 10.125)}},
    };
    SequoiaProjection result;
    run_sequoia_jobs(result, captures, points, trajectory, SequoiaClock{}, nadir_options());
    EXPECT_EQ(result.messages,
              (std::vector<std::string>{
                  "two-bad NIR: no lens, time or sensor model in the file", "gone Green: not a readable TIFF",
                  "mixed NIR: at -0.13 s the trajectory has no pose (outside the scan or a gap)"}));
    EXPECT_EQ(result.captures_used, 2u);
    EXPECT_EQ(result.hit_counts[0], 2u);
    EXPECT_EQ(result.band_names, (std::vector<std::string>{"Red", "NIR", "Green"}));
}

TEST(SequoiaProjectionRun, NoCapturesAndAStoppingProgress) {
    const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {1, 0, 0}};
    const auto trajectory = straight_flight();
    SequoiaProjection result;
    run_sequoia_jobs(result, {}, points, trajectory, SequoiaClock{}, nadir_options());
    EXPECT_TRUE(result.band_names.empty());
    EXPECT_TRUE(result.band_values.empty());
    EXPECT_EQ(result.hit_counts, (std::vector<std::uint16_t>{0, 0}));
    EXPECT_FALSE(result.irradiance_normalised);

    std::vector<SequoiaCapture> captures;
    for (int i = 0; i < 5; ++i)
        captures.push_back({std::to_string(i), {uniform_band("Green", "x", 600, 1.0 + i * 0.1)}});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    run_sequoia_jobs(result, captures, points, trajectory, SequoiaClock{}, nadir_options(1),
                     [&](auto done, auto total) {
                         calls.emplace_back(done, total);
                         return false;
                     });
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 5}}));
    EXPECT_EQ(result.captures_used, 1u);
}

TEST(SequoiaProjectionRun, SameResultForOneAndEightWorkers) {
    const Scene scene = ground_and_box();
    const auto trajectory = straight_flight();
    std::vector<SequoiaCapture> captures;
    for (int i = 0; i < 48; ++i) {
        const std::string id = "c" + std::to_string(i);
        // Every seventh capture lies outside the scan and finishes at once; every capture has a
        // band without a sensor model, so the messages show the order captures are merged in.
        const double t = i % 7 == 3 ? 20.0 + i : 0.5 + i * 0.19;
        SequoiaBand blue = uniform_band("Blue", id, 600, t);
        blue.sensor_model.reset();
        captures.push_back({id,
                            {uniform_band("Green", id, std::uint16_t(600 + 37 * i), t, 0.3 + 0.01 * i),
                             uniform_band("NIR", id, std::uint16_t(1900 - 23 * i), t), blue}});
    }
    SequoiaProjection one;
    SequoiaProjection eight;
    run_sequoia_jobs(one, captures, scene.points, trajectory, SequoiaClock{}, nadir_options(1));
    run_sequoia_jobs(eight, captures, scene.points, trajectory, SequoiaClock{}, nadir_options(8));
    EXPECT_GT(one.captures_used, 30u);
    EXPECT_EQ(one.captures_used, eight.captures_used);
    EXPECT_EQ(one.messages, eight.messages);
    EXPECT_EQ(one.hit_counts, eight.hit_counts);
    ASSERT_EQ(one.band_values.size(), eight.band_values.size());
    for (std::size_t b = 0; b < one.band_values.size(); ++b) {
        ASSERT_EQ(one.band_values[b].size(), eight.band_values[b].size());
        EXPECT_EQ(std::memcmp(one.band_values[b].data(), eight.band_values[b].data(),
                              one.band_values[b].size() * 4),
                  0)
            << "band " << one.band_names[b] << " differs between 1 and 8 workers";
    }
}

TEST(TrajectoryPose, EndsGapsAndInterpolation) {
    std::vector<TrajectorySample> trajectory(4);
    const double times[] = {0.0, 0.25, 0.55, 0.8};
    for (int i = 0; i < 4; ++i) {
        trajectory[i].time_s = times[i];
        trajectory[i].pose.translation() = Eigen::Vector3d(i, 0, 0);
        trajectory[i].pose.linear() = Eigen::AngleAxisd(0.4 * i, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    }
    const std::tuple<double, std::optional<double>> cases[] = {
        {-0.125, 0.0},        {-0.13, std::nullopt}, {0.925, 3.0},        {0.93, std::nullopt},
        {0.1, 0.4},           {0.25, 1.0},           {0.4, std::nullopt},  // between samples 0.3 s apart
        {0.55, std::nullopt},  // exactly on a sample whose predecessor is 0.3 s earlier
        {0.675, 2.5},
    };
    for (const auto& [t, x] : cases) {
        const auto pose = trajectory_pose_at(trajectory, t, 0.25);
        ASSERT_EQ(pose.has_value(), x.has_value()) << t;
        if (!x) continue;
        EXPECT_NEAR(pose->translation().x(), *x, 1e-12) << t;
        const double angle = Eigen::AngleAxisd(pose->linear()).angle();
        EXPECT_NEAR(angle, 0.4 * *x, 1e-9) << t;
    }
    EXPECT_FALSE(trajectory_pose_at({}, 0.0, 0.25));
}

TEST(SequoiaSampling, BilinearNeighbourhoodAndNormalisedDifference) {
    const std::vector<float> plane = {1, 2, 3, 4, 5, 6, kNaN, 8, 9};  // 3 x 3
    const std::tuple<double, double, float> cases[] = {
        {0.5, 0.5, 1.0f}, {1.0, 0.5, 1.5f},  {1.0, 1.0, 3.0f},
        {2.4, 0.5, 2.9f}, {0.49, 0.5, kNaN},  // left of the first centre
        {2.5, 0.5, kNaN},                     // the right neighbour of the last centre is outside
        {0.5, 2.0, kNaN},                     // touches the NaN pixel
    };
    for (const auto& [u, v, expected] : cases) {
        const float sample = sample_bilinear(plane, 3, 3, u, v);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(sample)) << u << " " << v;
        } else {
            EXPECT_NEAR(sample, expected, 1e-6) << u << " " << v;
        }
    }
    const std::vector<float> a = {0.5f, 0.3f, 0.6f, kNaN, 1.0f};
    const std::vector<float> b = {0.0f, 0.3f, 0.2f};
    const auto nd = normalised_difference_per_point(a, b);
    ASSERT_EQ(nd.size(), 3u);
    EXPECT_TRUE(std::isnan(nd[0]));
    EXPECT_EQ(nd[1], 0.0f);
    EXPECT_FLOAT_EQ(nd[2], 0.5f);
    EXPECT_TRUE(
        std::isnan(normalised_difference_per_point(std::vector<float>{kNaN}, std::vector<float>{1})[0]));
}

TEST(SequoiaClockTime, MapsCameraMicrosecondsToScanSeconds) {
    const SequoiaClock clock{2500, 1'700'000'000'000'000'000, 3'000'000'000};
    EXPECT_DOUBLE_EQ(clock.scan_seconds(1'700'000'005'002'500), 2.0);
}

}  // namespace

namespace {

TEST(SequoiaProjectionScene, EveryPointOfTheFieldOfViewIsSampled) {
    // A lens whose image ends 45 degrees off the axis; points on a 10 m sphere around the camera
    // (so none hides another) from the axis out to 89 degrees. Exactly those whose pixel has a
    // full bilinear neighbourhood get a value, whatever shortcut skips the points outside.
    SequoiaBand band = uniform_band("Green", "c", 600, 0.0);
    band.lens.polynomial = {0, 200, 0, 0};
    std::vector<Eigen::Vector3d> points;
    for (double theta = 0.0; theta < 89.5; theta += 0.37) {
        for (double azimuth = 0.0; azimuth < 360.0; azimuth += 5.3) {
            const double t = theta * std::numbers::pi / 180.0;
            const double a = azimuth * std::numbers::pi / 180.0;
            points.emplace_back(10.0 * std::sin(t) * std::cos(a), 10.0 * std::sin(t) * std::sin(a),
                                10.0 * std::cos(t));
        }
    }
    const std::vector<TrajectorySample> trajectory = {{0.0, Eigen::Isometry3d::Identity()}};
    SequoiaProjection result;
    run_sequoia_jobs(result, std::vector<SequoiaCapture>{{"c", {band}}}, points, trajectory, SequoiaClock{},
                     SequoiaProjectionOptions{});
    std::size_t sampled = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto pixel = band.lens.project(points[i]);
        const bool inside =
            pixel && pixel->x() >= 0.5 && pixel->x() < 159.5 && pixel->y() >= 0.5 && pixel->y() < 119.5;
        EXPECT_EQ(std::isfinite(result.band_values[0][i]), inside) << points[i].transpose();
        sampled += inside;
    }
    EXPECT_GT(sampled, 1000u);
}

}  // namespace
