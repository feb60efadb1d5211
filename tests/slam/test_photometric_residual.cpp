/*
 * Checks the photometric measurement row and the patch warp against independent calculations:
 * central differences for the Jacobian, direct intensity differences for equal gains, and
 * ray-plane intersections for the warp. The Jacobian and warp tests take their patch from
 * patch_in_view, which places it relative to a state and a camera mount, so those two must exist
 * first and the same mount must be passed on. The tests share no mutable state; each builds its
 * own inputs.
 */
#include "numeric_jacobian.hpp"
#include "slam/photometric_residual.hpp"
#include "slam/state_history.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zavrin::slam {
namespace {

using testing::generic_state;
using testing::numeric_jacobian;

// Values are appended row by row, so y must stay the outer loop. The long waves give a non-zero
// slope in both directions while changing little between neighbouring pixels, which keeps numeric
// derivatives of the interpolated image meaningful.
camera::LumaImage smooth_image(int w, int h) {
    camera::LumaImage image{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.values.push_back(static_cast<float>(60.0 * std::sin(0.21 * x + 0.05 * y) +
                                                      40.0 * std::cos(0.17 * y - 0.03 * x)));
        }
    }
    return image;
}

camera::CameraModel level_camera() {
    camera::CameraIntrinsics in;
    in.width = 200;
    in.height = 160;
    in.fx = 180.0;
    in.fy = 150.0;
    in.cx = 97.3;
    in.cy = 81.6;
    // Non-zero distortion makes the Jacobian test cover the distortion's derivative too, and
    // unequal fx and fy expose swapped axes.
    in.distortion = {-0.05, 0.01, 0.001, -0.0005, 0.0};
    return camera::make_camera_model(in);
}

Eigen::Matrix4d tilted_body_from_camera() {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() = so3_exp(Vector3d(0.1, -1.4, 0.2)).toRotationMatrix();
    t.topRightCorner<3, 1>() = Vector3d(0.1, -0.05, 0.2);
    return t;
}

// A patch 5 m in front of the camera of the generic state.
VisualPatch patch_in_view(const LioState& x, const Eigen::Matrix4d& body_from_camera) {
    const Eigen::Matrix4d world_from_camera = state_pose(x) * body_from_camera;
    VisualPatch p;
    // Before distortion this lands near pixel (109.2, 75.3): 180 * 0.33 / 5 + 97.3 and 150 * -0.21
    // / 5 + 81.6. That is far enough inside the 200 x 160 image for the offsets and perturbations
    // used below.
    p.position = (world_from_camera * Eigen::Vector4d(0.33, -0.21, 5.0, 1.0)).head<3>();
    // The camera's optical axis in world coordinates, negated, so the patch faces the camera
    // squarely.
    p.normal = -world_from_camera.block<3, 1>(0, 2);
    p.reference_pose = world_from_camera;
    p.reference_scale = 0.8;
    return p;
}

TEST(PhotometricRow, JacobianMatchesCentralDifferences) {
    const LioState x = generic_state();
    const Eigen::Matrix4d t_bc = tilted_body_from_camera();
    const VisualPatch patch = patch_in_view(x, t_bc);
    const camera::LumaImage image = smooth_image(200, 160);
    const camera::CameraModel camera = level_camera();
    const Eigen::Vector3d omega(0.3, -0.2, 0.5);
    // Both offsets keep the sample away from whole pixel coordinates, where the slope of bilinear
    // interpolation jumps and a central difference would straddle two cells.
    for (const Eigen::Vector2d& offset : {Eigen::Vector2d(0.3, -0.6), Eigen::Vector2d(-2.4, 1.3)}) {
        const auto residual = [&](const LioState& s) {
            const auto row = photometric_row(patch, 90.0f, offset, image, camera, s, t_bc, omega);
            // An ASSERT would not compile here, as it returns nothing from a lambda that must
            // return a value. The 0.0 fallback lets the run go on after the failure is recorded.
            EXPECT_TRUE(row.has_value());
            return Eigen::Matrix<double, 1, 1>(row ? row->residual : 0.0);
        };
        const auto row = photometric_row(patch, 90.0f, offset, image, camera, x, t_bc, omega);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->weight, 0.01);
        const Eigen::Matrix<double, 1, 25> numeric = numeric_jacobian<1>(x, residual, 2e-4);
        for (int i = 0; i < 25; ++i) {
            // Perturbing the offset stored in the state does not move the body in this residual,
            // so the numeric column cannot stand for this entry. It is compared with real motion
            // further down.
            if (i == error_index::kTimeOffset) {
                continue;
            }
            // The relative part allows 2% and the constant part covers entries near zero: an entry
            // of 100 may differ by 2.05, a zero entry by 0.05.
            EXPECT_NEAR(row->jacobian[i], numeric(0, i), 0.02 * std::abs(numeric(0, i)) + 0.05)
                << "entry " << i;
        }
        // The time entry: the body a moment later, moving with v and turning with omega.
        const double dt = 2e-4;
        // Velocity moves the position directly, while omega multiplies the rotation on the right
        // because it is a body-frame rate. Negative t gives the earlier half of the central
        // difference.
        auto later = [&](double t) {
            LioState s = x;
            s.position += x.velocity * t;
            s.rotation = x.rotation * so3_exp(omega * t);
            return residual(s)(0, 0);
        };
        const double numeric_time = (later(dt) - later(-dt)) / (2.0 * dt);
        EXPECT_NEAR(row->jacobian[error_index::kTimeOffset], numeric_time,
                    0.02 * std::abs(numeric_time) + 0.05);
        // The constant tolerance would let a row of tiny entries pass, for instance if the image
        // were flat at the sample.
        EXPECT_GT(row->jacobian.segment<3>(error_index::kPosition).norm(), 1.0);  // not a vacuous check
    }
}

TEST(PhotometricRow, GainBorderAndUnitRatioCases) {
    camera::CameraIntrinsics in;
    in.width = 40;
    in.height = 30;
    in.fx = in.fy = 40.0;
    in.cx = 20.0;
    in.cy = 15.0;
    const camera::CameraModel camera = camera::make_camera_model(in);
    const camera::LumaImage image = smooth_image(40, 30);
    VisualPatch patch;
    patch.position = Vector3d(0, 0, 1);  // projects to (20, 15) under identity poses
    patch.reference_scale = 1.0;
    LioState x;
    x.photometric_gain = 1.0;
    struct Case {
        const char* name;
        double offset_x;
        double state_gain;
        double reference_gain;
        bool row;
    };
    // The patch projects to column 20, so offset 18.0 samples column 38 of a 40-wide image and
    // still gives a row, while 18.5 samples 38.5 and gives none. A zero gain on either side must
    // also give no row.
    const Case cases[] = {
        {"plain", 0.4, 1.0, 1.0, true},
        {"on the last usable column", 18.0, 1.0, 1.0, true},
        {"half a pixel further", 18.5, 1.0, 1.0, false},
        {"state gain 0", 0.4, 0.0, 1.0, false},
        {"reference gain 0", 0.4, 1.0, 0.0, false},
    };
    for (const Case& c : cases) {
        x.photometric_gain = c.state_gain;
        patch.reference_scale = c.reference_gain;
        const auto row = photometric_row(patch, 100.0f, {c.offset_x, 0.0}, image, camera, x,
                                         Eigen::Matrix4d::Identity(), Vector3d::Zero());
        EXPECT_EQ(row.has_value(), c.row) << c.name;
        // With equal gains the intensities are compared unscaled, so the residual is simply
        // current minus reference, and the log-gain derivative is the mean of the two intensities.
        if (row && c.state_gain == c.reference_gain) {
            const double current = camera::bilinear_sample(image, 20.0 + c.offset_x, 15.0);
            EXPECT_NEAR(row->residual, current - 100.0, 1e-9) << c.name;
            EXPECT_NEAR(row->jacobian[error_index::kLogGain], (current + 100.0) / 2.0, 1e-9) << c.name;
        }
    }
}

TEST(PatchWarp, IdentityForEqualPosesAndThePlaneHomographyOtherwise) {
    const LioState x = generic_state();
    const Eigen::Matrix4d t_bc = tilted_body_from_camera();
    VisualPatch patch = patch_in_view(x, t_bc);
    // Tilting the normal makes depth vary across the patch, so the warp really depends on the
    // plane and not just on the patch centre.
    patch.normal = (patch.normal + 0.4 * Vector3d(0.3, 1.0, -0.2)).normalized();
    const Eigen::Matrix4d reference = patch.reference_pose;
    EXPECT_LT((patch_warp_for_pose(patch, reference, 180.0, 150.0) - Eigen::Matrix2d::Identity()).norm(),
              1e-12);

    // A plane through the reference centre has no homography of its own.
    const Vector3d p_ref = (rigid_inverse(reference) * patch.position.homogeneous()).head<3>();
    // The cross product is perpendicular to p_ref, so the plane's distance from the camera centre,
    // n dot p_ref, is zero and a homography dividing by it is undefined. The exact identity is
    // expected even though the relative pose is turned.
    const Vector3d edge_on = p_ref.cross(Vector3d(0.2, 1.0, 0.1)).normalized();
    Eigen::Matrix4d turned = Eigen::Matrix4d::Identity();
    turned.topLeftCorner<3, 3>() = so3_exp(Vector3d(0.1, 0.2, 0.3)).toRotationMatrix();
    EXPECT_EQ(patch_affine_warp(edge_on, p_ref, turned, 180.0, 150.0), Eigen::Matrix2d::Identity());

    // A roll about the optical axis and a move across it keep every depth ratio at 1, so the
    // plane's map between the two images is exactly affine: an offset around the patch in the
    // reference image must land where the plane sends it.
    Eigen::Matrix4d step = Eigen::Matrix4d::Identity();
    step.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.1, Vector3d::UnitZ()).toRotationMatrix();
    step.topRightCorner<3, 1>() = Vector3d(0.4, -0.3, 0.0);
    const Eigen::Matrix4d moved = reference * step;
    const double fx = 180.0;
    const double fy = 150.0;
    const Eigen::Matrix2d a = patch_warp_for_pose(patch, moved, fx, fy);
    // The principal point is left out on purpose: it cancels in the pixel differences, and the
    // rays below are formed without it as well.
    auto pixel_in = [&](const Eigen::Matrix4d& pose, const Vector3d& world) {
        const Vector3d c = (rigid_inverse(pose) * world.homogeneous()).head<3>();
        return Eigen::Vector2d(fx * c.x() / c.z(), fy * c.y() / c.z());
    };
    const Vector3d n_ref = reference.topLeftCorner<3, 3>().transpose() * patch.normal;
    for (const Eigen::Vector2d& o : {Eigen::Vector2d(3.5, -2.5), Eigen::Vector2d(-1.0, 3.0)}) {
        const Eigen::Vector2d ref_pixel = pixel_in(reference, patch.position) + o;
        const Vector3d ray_ref(ref_pixel.x() / fx, ref_pixel.y() / fy, 1.0);
        // Scales the ray until it meets the plane: the result satisfies n dot point = n dot p_ref.
        const Vector3d on_plane_ref = ray_ref * (n_ref.dot(p_ref) / n_ref.dot(ray_ref));
        const Vector3d on_plane = (reference * on_plane_ref.homogeneous()).head<3>();
        const Eigen::Vector2d expected = pixel_in(moved, on_plane) - pixel_in(moved, patch.position);
        EXPECT_LT((a * o - expected).norm(), 1e-9) << (a * o).transpose() << " vs " << expected.transpose();
    }
    // Rules out an identity fallback, which the two offsets should not be able to hide.
    EXPECT_GT((a - Eigen::Matrix2d::Identity()).norm(), 0.01);
}

}  // namespace
}  // namespace zavrin::slam
