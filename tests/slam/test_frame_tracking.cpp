/*
 * Tests the camera side of the tracker piece by piece: reprojection rows, gradient pyramids,
 * Lucas-Kanade tracking, the camera centre consensus and the seeding of new features. Each piece
 * is held against something independent of it, such as numeric derivatives, OpenCV's own routines
 * or a synthetic scene whose true answer is known. Images come from a continuous texture function
 * or a rendered room, so shifts and positions are known to a fraction of a pixel.
 */
#include "numeric_jacobian.hpp"
#include "slam/camera_centre.hpp"
#include "slam/frame_tracking.hpp"
#include "slam/lk_tracking.hpp"
#include "slam/state_history.hpp"
#include "textured_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <random>
#include <set>

namespace zavrin::slam {
namespace {

using testing::generic_state;
using testing::numeric_jacobian;

// Samples the texture at (x - dx, y - dy), so whatever sits at pixel p in the unshifted image
// appears at p + (dx, dy). Evaluating the function directly gives exact subpixel shifts without
// interpolation blur. Values are pushed row by row, the layout that as_mat relies on.
camera::LumaImage textured(int w, int h, double dx = 0.0, double dy = 0.0) {
    camera::LumaImage image{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.values.push_back(testing::texture_at((x - dx) * 0.025, (y - dy) * 0.027));
        }
    }
    return image;
}

// The cv::Mat constructor only wraps the pixel buffer, and needs a non-const pointer for it. The
// clone gives the result its own memory, so it can outlive the image and be modified without
// touching it.
cv::Mat as_mat(const camera::LumaImage& image) {
    return cv::Mat(image.height, image.width, CV_32F, const_cast<float*>(image.values.data())).clone();
}

TEST(ReprojectionRows, JacobianMatchesCentralDifferences) {
    const LioState x = generic_state();
    Eigen::Matrix4d t_bc = Eigen::Matrix4d::Identity();
    t_bc.topLeftCorner<3, 3>() = so3_exp(Vector3d(0.1, -1.4, 0.2)).toRotationMatrix();
    t_bc.topRightCorner<3, 1>() = Vector3d(0.1, -0.05, 0.2);
    camera::CameraIntrinsics in;
    in.width = 640;
    in.height = 480;
    in.fx = 500.0;
    in.fy = 480.0;
    in.cx = 321.0;
    in.cy = 238.0;
    in.distortion = {-0.1, 0.02, 0.001, -0.001, 0.0};
    const camera::CameraModel camera = camera::make_camera_model(in);
    TrackedFeature feature;
    // Chosen in the camera frame at depth 6 and carried through the extrinsics and the body pose
    // into the world, so the point is certain to lie in front of the camera.
    feature.point = (state_pose(x) * t_bc * Eigen::Vector4d(0.8, -0.5, 6.0, 1.0)).head<3>();
    // Deliberately away from the projection, which is near (388, 198) before distortion. The
    // derivatives must hold for a residual that is not zero.
    feature.pixel = Eigen::Vector2d(400.0, 150.0);
    const Vector3d omega(0.2, 0.4, -0.3);
    const auto rows = make_reprojection_observations(feature, camera, x, t_bc, omega, 0.25);
    ASSERT_TRUE(rows.has_value());
    // Dereferences the optional unchecked. That holds because the perturbations are tiny and the
    // point stays at a depth of about 6.
    const auto residuals = [&](const LioState& s) {
        const auto r = make_reprojection_observations(feature, camera, s, t_bc, omega, 0.25);
        return Eigen::Vector2d((*r)[0].residual, (*r)[1].residual);
    };
    const Eigen::Matrix<double, 2, 25> numeric = numeric_jacobian<2>(x, residuals);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ((*rows)[k].weight, 0.25);
        for (int i = 0; i < 25; ++i) {
            // The time offset is compared separately below, by moving the pose itself.
            if (i != error_index::kTimeOffset) {
                // The tolerance is absolute for small entries and relative for large ones: an
                // entry of 500 may differ by about 0.05.
                EXPECT_NEAR((*rows)[k].jacobian[i], numeric(k, i), 1e-4 * (1.0 + std::abs(numeric(k, i))))
                    << "row " << k << " entry " << i;
            }
        }
    }
    const double dt = 1e-6;
    // Pose after t seconds at constant velocity and angular rate. The increment multiplies the
    // rotation from the right, so omega is expressed in the body frame.
    auto later = [&](double t) {
        LioState s = x;
        s.position += x.velocity * t;
        s.rotation = x.rotation * so3_exp(omega * t);
        return residuals(s);
    };
    const Eigen::Vector2d numeric_time = (later(dt) - later(-dt)) / (2.0 * dt);
    EXPECT_NEAR((*rows)[0].jacobian[error_index::kTimeOffset], numeric_time.x(),
                1e-4 * (1.0 + std::abs(numeric_time.x())));
    EXPECT_NEAR((*rows)[1].jacobian[error_index::kTimeOffset], numeric_time.y(),
                1e-4 * (1.0 + std::abs(numeric_time.y())));

    // Same setup with the point 3 m behind the camera: no rows may be produced, rather than a
    // mirrored projection.
    TrackedFeature behind = feature;
    behind.point = (state_pose(x) * t_bc * Eigen::Vector4d(0.0, 0.0, -3.0, 1.0)).head<3>();
    EXPECT_FALSE(make_reprojection_observations(behind, camera, x, t_bc, omega, 1.0).has_value());
}

TEST(GradientPyramid, LevelsMatchOpenCvPyrDownAndScharr) {
    const camera::LumaImage image = textured(157, 103);
    const GradientPyramid pyramid = build_gradient_pyramid(image, 4);
    ASSERT_EQ(pyramid.levels.size(), 3u);  // 157 x 103, 79 x 52, 40 x 26; 20 x 13 is too low
    // The reference is reduced from its own previous level, not from ours, so an error in one
    // level cannot hide in the next.
    cv::Mat expected = as_mat(image);
    for (std::size_t l = 0; l < pyramid.levels.size(); ++l) {
        if (l > 0) {
            cv::Mat next;
            cv::pyrDown(expected, next);
            expected = next;
        }
        const camera::LumaImage& level = pyramid.levels[l];
        ASSERT_EQ(level.width, expected.cols);
        ASSERT_EQ(level.height, expected.rows);
        EXPECT_LT(cv::norm(as_mat(level), expected, cv::NORM_INF), 1e-3) << "level " << l;
        cv::Mat gx;
        cv::Mat gy;
        // The Scharr weights 3, 10 and 3 sum to 16 and the difference spans two pixels, so 1/32
        // gives intensity change per pixel.
        cv::Scharr(expected, gx, CV_32F, 1, 0, 1.0 / 32.0);
        cv::Scharr(expected, gy, CV_32F, 0, 1, 1.0 / 32.0);
        // The outermost pixels are left out because OpenCV extrapolates past the border while our
        // gradients are zero there, as the last check of the loop samples.
        const cv::Rect inner(1, 1, expected.cols - 2, expected.rows - 2);
        EXPECT_LT(cv::norm(as_mat(pyramid.gradient_x[l])(inner), gx(inner), cv::NORM_INF), 1e-3);
        EXPECT_LT(cv::norm(as_mat(pyramid.gradient_y[l])(inner), gy(inner), cv::NORM_INF), 1e-3);
        EXPECT_EQ(pyramid.gradient_x[l].values[0], 0.0f);
    }
    struct Case {
        int size;
        int max_levels;
        std::size_t levels;
    };
    // Halving rounds up and a level is kept from 16 pixels a side: 31 gives 16 and a second level,
    // 30 gives 15 and stops. A limit of 0 yields no levels at all.
    for (const Case c : {Case{31, 3, 2}, Case{30, 3, 1}, Case{200, 1, 1}, Case{200, 0, 0}}) {
        EXPECT_EQ(build_gradient_pyramid(textured(c.size, c.size), c.max_levels).levels.size(), c.levels)
            << c.size << " " << c.max_levels;
    }
}

TEST(LucasKanade, AgreesWithOpenCvOnSyntheticShifts) {
    const camera::LumaImage before = textured(320, 240);
    const GradientPyramid from = build_gradient_pyramid(before, 3);
    std::vector<cv::Point2f> points;
    // A 7 by 5 grid, 35 points, at least 40 pixels from the edges. Even the largest shift plus the
    // window radius of 7 stays inside the image.
    for (int y = 40; y <= 200; y += 40) {
        for (int x = 40; x <= 280; x += 40) {
            points.emplace_back(static_cast<float>(x), static_cast<float>(y));
        }
    }
    // The last shift exceeds the window radius. It is reduced to about 2 pixels on the coarsest of
    // the three levels, so the coarse-to-fine pass matters here.
    for (const Eigen::Vector2d& shift : {Eigen::Vector2d(0.3, -0.2), Eigen::Vector2d(2.7, 1.4),
                                         Eigen::Vector2d(-6.2, 4.5), Eigen::Vector2d(8.5, -6.0)}) {
        const camera::LumaImage after = textured(320, 240, shift.x(), shift.y());
        const GradientPyramid to = build_gradient_pyramid(after, 3);
        cv::Mat before8;
        cv::Mat after8;
        // OpenCV's tracker gets 8-bit images, so its input is rounded while ours keeps the float
        // values. The 0.1 pixel tolerance has to cover that.
        as_mat(before).convertTo(before8, CV_8U);
        as_mat(after).convertTo(after8, CV_8U);
        std::vector<cv::Point2f> tracked;
        std::vector<unsigned char> status;
        std::vector<float> error;
        // Set up to match our call: a 15 pixel window is radius 7, and maximum level 2 means three
        // levels.
        cv::calcOpticalFlowPyrLK(before8, after8, points, tracked, status, error, cv::Size(15, 15), 2,
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01));
        int compared = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector2d p(points[i].x, points[i].y);
            const TrackResult ours = track_lucas_kanade(from, to, p, p, 7, 30, 0.01, 1.0);
            ASSERT_TRUE(ours.ok) << shift.transpose() << " at " << p.transpose();
            EXPECT_LT((ours.pixel - (p + shift)).norm(), 0.1) << shift.transpose() << " at " << p.transpose();
            if (status[i]) {
                ++compared;
                EXPECT_LT((ours.pixel - Eigen::Vector2d(tracked[i].x, tracked[i].y)).norm(), 0.1)
                    << shift.transpose() << " at " << p.transpose();
            }
        }
        // Guards against a comparison that passes because OpenCV lost the points: 35 * 3 / 4 is
        // 26, so at least 27 must have been compared.
        EXPECT_GT(compared, static_cast<int>(points.size()) * 3 / 4);
    }
}

TEST(LucasKanade, FailsWithoutTextureOrRoomAndReturnsTheGuessWithoutIterations) {
    const GradientPyramid image = build_gradient_pyramid(textured(120, 100), 3);
    const GradientPyramid flat = build_gradient_pyramid({120, 100, std::vector<float>(120 * 100, 50.0f)}, 3);
    struct Case {
        const char* name;
        const GradientPyramid* from;
        Eigen::Vector2d pixel;
        int iterations;
        bool ok;
    };
    const Case cases[] = {
        {"flat image", &flat, {60.0, 50.0}, 30, false},
        {"r + 1 from the left edge", &image, {8.0, 50.0}, 0, true},
        {"r + 0.5 from the left edge", &image, {7.5, 50.0}, 0, false},
        {"no levels in common", nullptr, {60.0, 50.0}, 30, false},
    };
    for (const Case& c : cases) {
        // A null pointer selects the mismatch case: the source is the textured pyramid and the
        // target has no levels.
        const GradientPyramid& from = c.from ? *c.from : image;
        // The conditional mixes an lvalue with a temporary, so it yields a copy. The const
        // reference keeps that copy alive for the whole iteration.
        const GradientPyramid& to = c.from ? *c.from : GradientPyramid{};
        // Offset from the pixel, so that returning the guess can be told apart from returning the
        // starting pixel.
        const Eigen::Vector2d guess = c.pixel + Eigen::Vector2d(0.7, -0.4);
        const TrackResult r = track_lucas_kanade(from, to, c.pixel, guess, 7, c.iterations, 0.01, 1.0);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (r.ok && c.iterations == 0) {
            EXPECT_LT((r.pixel - guess).norm(), 1e-12) << c.name;
        }
    }
}

TEST(CameraCentre, ConsensusIsDeterministicAndRejectsOutliers) {
    const camera::CameraModel camera = testing::scene_camera(640, 480);
    const Eigen::Matrix3d r_cw = so3_exp(Vector3d(0.2, -0.1, 0.3)).toRotationMatrix();
    const Vector3d centre(1.0, -2.0, 0.5);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> across(-3.0, 3.0);
    std::uniform_real_distribution<double> depth(3.0, 20.0);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<Vector3d> points;
    std::vector<Eigen::Vector2d> pixels;
    std::vector<std::uint8_t> outlier;
    // Counts accepted points only; a sample that does not project is redrawn, so the three arrays
    // stay parallel.
    while (points.size() < 60) {
        const Vector3d in_camera(across(random), across(random), depth(random));
        const auto pixel = camera.project(in_camera);
        if (!pixel) {
            continue;
        }
        // Indices 1, 5, ... 57 are wrong, 15 of 60. All share one offset, so the outliers are
        // consistent with each other, which is harder than random scatter.
        const bool wrong = points.size() % 4 == 1;
        // Inverts in_camera = r_cw * (world - centre); the transpose is the inverse of a rotation.
        points.push_back(r_cw.transpose() * in_camera + centre);
        pixels.push_back(
            *pixel + (wrong ? Eigen::Vector2d(25.0, -18.0) : Eigen::Vector2d(noise(random), noise(random))));
        outlier.push_back(wrong);
    }
    std::vector<std::uint8_t> mask;
    const CentreEstimate estimate = estimate_camera_centre(points, pixels, camera, r_cw, 2.0, 100, 15, mask);
    ASSERT_TRUE(estimate.ok);
    EXPECT_LT((estimate.centre - centre).norm(), 0.05);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(mask[i], outlier[i] ? 0 : 1) << i;
    }
    std::vector<std::uint8_t> again;
    const CentreEstimate repeat = estimate_camera_centre(points, pixels, camera, r_cw, 2.0, 100, 15, again);
    EXPECT_EQ(again, mask);
    // Exact equality on purpose: the same input must give the same bits, which unseeded sampling
    // would break.
    EXPECT_EQ(repeat.centre, estimate.centre);

    // Too few inliers for the minimum count, or a single correspondence: no consensus.
    EXPECT_FALSE(estimate_camera_centre(points, pixels, camera, r_cw, 2.0, 100, 59, mask).ok);
    // The mask still held 45 inliers from the first call, so this shows that a failed estimate
    // clears it.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
    // The minimum count is 0 here, so the failure comes from having a single correspondence and
    // not from the inlier limit.
    EXPECT_FALSE(estimate_camera_centre(std::span(points).first(1), std::span(pixels).first(1), camera, r_cw,
                                        2.0, 100, 0, mask)
                     .ok);
}

TEST(Seeding, NewFeaturesAreUnoccludedCornersOnePerFreeCell) {
    const std::vector<testing::ScenePlane> planes = testing::room_corner();
    const camera::CameraModel camera = testing::scene_camera();
    VoxelMap geometry = testing::scene_geometry(planes);
    // A lone point hovering in front of the far wall hides the wall points behind it.
    const Vector3d blocker(5.0, 0.3, 0.2);
    geometry.insert(blocker);
    const Eigen::Matrix4d pose = testing::forward_looking_camera();
    const camera::LumaImage image = testing::render(planes, camera, pose);
    TrackingParams params;
    params.track_target_count = 60;
    FrameTrackingStep step(params);
    step.tracks.push_back({Vector3d(7.0, 0.0, 0.0), Eigen::Vector2d(45.0, 45.0), 3});  // occupies cell (1, 1)
    TrackingStepResult result;
    step.seedFeatures(image, camera, pose, geometry, result);
    // The existing track counts towards the target of 60, leaving room for 59 new ones.
    EXPECT_EQ(result.new_tracks, 59u);
    ASSERT_EQ(step.tracks.size(), 60u);
    const Eigen::Matrix4d camera_from_world = rigid_inverse(pose);
    const auto blocked_pixel = camera.project((camera_from_world * blocker.homogeneous()).head<3>());
    // Starts with the cell of the existing track, since 45 / 30 = 1 on both axes. The insert below
    // fails if a new feature lands there or shares a cell.
    std::set<std::pair<int, int>> cells = {{1, 1}};
    for (std::size_t i = 1; i < step.tracks.size(); ++i) {
        const TrackedFeature& f = step.tracks[i];
        EXPECT_EQ(f.age, 0);
        const auto projected = camera.project((camera_from_world * f.point.homogeneous()).head<3>());
        ASSERT_TRUE(projected.has_value());
        // The stored pixel is the projection of the map point itself, not a nearby corner
        // position.
        EXPECT_LT((*projected - f.pixel).norm(), 1e-9);
        EXPECT_GE(std::round(f.pixel.x()), 9.0);
        EXPECT_LT(std::round(f.pixel.x()), camera.intrinsics.width - 9.0);
        EXPECT_TRUE(cells
                        .insert({static_cast<int>(std::lround(f.pixel.x())) / 30,
                                 static_cast<int>(std::lround(f.pixel.y())) / 30})
                        .second)
            << "two features in one cell";
        // The blocker may become a feature itself; any other feature must stay more than a pixel
        // from where it projects.
        if (f.point != blocker) {
            EXPECT_GT((f.pixel - *blocked_pixel).norm(), 1.0) << "a feature hidden behind a nearer point";
        }
    }
    // The target is met: nothing more.
    TrackingStepResult again;
    step.seedFeatures(image, camera, pose, geometry, again);
    EXPECT_EQ(again.new_tracks, 0u);
    EXPECT_EQ(step.tracks.size(), 60u);
}

TEST(Seeding, CornerScoreIsZeroOnFlatAndStraightImages) {
    // The edge varies only along x, so the smaller eigenvalue of its gradient matrix is zero. The
    // corner has gradients in both directions, so both eigenvalues are positive near (10, 10).
    camera::LumaImage edge{20, 20, {}};
    camera::LumaImage corner{20, 20, {}};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            edge.values.push_back(x < 10 ? 0.0f : 100.0f);
            corner.values.push_back(x < 10 && y < 10 ? 100.0f : 0.0f);
        }
    }
    // Dereferences the maximum, so the score image must not be empty, even for the 7 pixel wide
    // input below.
    const auto max_of = [](const camera::LumaImage& image) {
        return *std::max_element(image.values.begin(), image.values.end());
    };
    EXPECT_EQ(max_of(min_eigenvalue_image(edge)), 0.0f);
    EXPECT_GT(max_of(min_eigenvalue_image(corner)), 100.0f);
    EXPECT_EQ(min_eigenvalue_image(corner).values[2 * 20 + 1], 0.0f);  // column 1 is border
    EXPECT_EQ(max_of(min_eigenvalue_image(camera::LumaImage{7, 20, std::vector<float>(140, 5.0f)})), 0.0f);
}

}  // namespace
}  // namespace zavrin::slam
