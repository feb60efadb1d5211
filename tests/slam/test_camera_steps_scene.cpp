// The two camera steps on a rendered textured room: a filter whose pose is wrong by a few
// centimetres and a fraction of a degree is pulled back to the pose the image was taken from.

#include "slam/frame_tracking.hpp"
#include "slam/lio_estimator.hpp"
#include "slam/visual_map_step.hpp"
#include "textured_scene.hpp"

#include <gtest/gtest.h>

namespace zavrin::slam {
namespace {

struct PoseError {
    double position_m;
    double rotation_rad;
};

// The rotation error is the angle of the single turn that takes the true attitude to the estimated
// one, whatever its axis.
PoseError error_of(const LioState& estimate, const LioState& truth) {
    return {(estimate.position - truth.position).norm(),
            so3_log(truth.rotation.conjugate() * estimate.rotation).norm()};
}

// Holds the room and three states: first, where the map or tracks are seeded; second, where the
// next image is really taken; and wrong, which the filter is given instead. A test seeds at first,
// resets the filter to wrong, processes the image from second and measures how much of the error
// is left.
class CameraStepScene : public ::testing::Test {
protected:
    CameraStepScene() : geometry(testing::scene_geometry(planes)), filter(loose_prior()) {
        first.rotation = so3_exp(Vector3d(0.0, 0.0, 0.05));
        second = first;
        second.position = Vector3d(0.2, 0.08, -0.04);
        second.rotation = first.rotation * so3_exp(Vector3d(0.01, -0.015, 0.03));
        second.time_ns = 100'000'000;
        wrong = second;
        // The injected error is about 0.071 m and 0.0088 rad, or half a degree. The tests ask for
        // less than 0.3 of it afterwards: about 0.021 m and 0.0026 rad.
        wrong.position += Vector3d(0.05, -0.04, 0.03);
        wrong.rotation = second.rotation * so3_exp(Vector3d(0.004, -0.006, 0.005));
    }

    // Variances of 0.01 and 0.001 are standard deviations of 0.1 m and about 0.03 rad, wider than
    // the injected error, so the prior leaves the image room to move the pose. Static because the
    // constructor calls it while the members are still being built.
    static FilterParams loose_prior() {
        FilterParams params;
        params.initial_position_variance = 0.01;
        params.initial_rotation_variance = 0.001;
        return params;
    }

    // Renders what the camera sees from the given pose, stamped with that state's time. The steps
    // must be given the same body_from_camera, or the mounting difference would show up as a pose
    // error.
    CameraObservation frame_at(const LioState& truth) const {
        return testing::scene_frame(planes, camera, truth, body_from_camera,
                                    static_cast<std::int64_t>(truth.time_ns));
    }

    // Must stay declared before geometry: members are built in the order of declaration, and
    // geometry is made from the planes.
    std::vector<testing::ScenePlane> planes = testing::room_corner();
    camera::CameraModel camera = testing::scene_camera();
    Eigen::Matrix4d body_from_camera = testing::forward_looking_camera();
    VoxelMap geometry;
    ErrorStateFilter filter;
    LioState first;
    LioState second;
    LioState wrong;
};

TEST_F(CameraStepScene, PhotometricStepCorrectsAnInjectedPoseError) {
    VisualStepParams params;
    params.body_from_camera = body_from_camera;
    const VisualMapStep step(params);
    VisualMap map;
    filter.reset(first);
    // With an empty map there is nothing to align to, so the first frame runs no iterations and
    // just adds patches.
    const VisualStepResult seeded = step.process(frame_at(first), filter, map, geometry);
    EXPECT_EQ(seeded.iterations, 0u);
    EXPECT_GT(seeded.patches_added, 40u);
    EXPECT_EQ(map.size(), seeded.patches_added);

    // Moves the filter but leaves the map alone, so the patches seeded from the right pose are
    // what pulls the wrong one back.
    filter.reset(wrong);
    const PoseError before = error_of(filter.state, second);
    const VisualStepResult r = step.process(frame_at(second), filter, map, geometry);
    const PoseError after = error_of(filter.state, second);
    EXPECT_GT(r.candidates, 40u);
    EXPECT_GT(r.iterations, 2u);
    EXPECT_GT(r.observations, 1000u);
    EXPECT_LT(after.position_m, 0.3 * before.position_m) << before.position_m << " -> " << after.position_m;
    EXPECT_LT(after.rotation_rad, 0.3 * before.rotation_rad)
        << before.rotation_rad << " -> " << after.rotation_rad;
    // Committing makes the corrected state the new prior, so the difference must be exactly zero;
    // a step that moved the state without committing would leave the correction here.
    EXPECT_TRUE(boxminus(filter.state, filter.prior_state).isZero(0.0)) << "the update was not committed";
}

// Level 0 of every stored patch is garbage, so the finest level has only outliers and no rows,
// while the coarse levels have already moved the state: that move must still be committed.
TEST_F(CameraStepScene, PhotometricStepCommitsAStateItMovedEvenWhenTheFinestLevelHasNoRows) {
    VisualStepParams params;
    params.body_from_camera = body_from_camera;
    const VisualMapStep step(params);
    VisualMap map;
    filter.reset(first);
    step.process(frame_at(first), filter, map, geometry);
    // The patches come back as pointers into the map, so the changes below reach what the next
    // step reads.
    for (VisualPatch* patch : map.facing(Vector3d(0, 0, 0), 100.0)) {
        for (int i = 0; i < kPatchArea; ++i) {
            // The signs alternate so that no common brightness change can explain the error away.
            patch->patches[static_cast<std::size_t>(i)] += (i % 2 ? 300.0f : -300.0f);
        }
    }
    filter.reset(wrong);
    // Kept from before the step: the covariance has to shrink as well, which a moved state alone
    // would not show.
    const Matrix25d prior_covariance = filter.covariance;
    const VisualStepResult r = step.process(frame_at(second), filter, map, geometry);
    EXPECT_GT(r.iterations, 0u);
    EXPECT_GT(r.outlier_patches, 0u);
    EXPECT_GT(error_of(wrong, second).position_m, error_of(filter.state, second).position_m);
    EXPECT_TRUE(boxminus(filter.state, filter.prior_state).isZero(0.0)) << "moved state left uncommitted";
    EXPECT_LT(filter.covariance(0, 0), prior_covariance(0, 0));
}

TEST_F(CameraStepScene, TrackingCorrectsAnInjectedPoseErrorAndReducesReprojectionError) {
    TrackingParams params;
    params.body_from_camera = body_from_camera;
    // Not const, unlike the visual step: the tracks live inside this object from frame to frame,
    // while the visual step gets its map passed in.
    FrameTrackingStep step(params);
    filter.reset(first);
    const TrackingStepResult seeded = step.process(frame_at(first), filter, geometry);
    EXPECT_EQ(seeded.tracks, 0u);
    EXPECT_GT(seeded.new_tracks, 40u);

    filter.reset(wrong);
    const PoseError before = error_of(filter.state, second);
    const TrackingStepResult r = step.process(frame_at(second), filter, geometry);
    const PoseError after = error_of(filter.state, second);
    EXPECT_GT(r.tracks, 30u);
    // Integer division: with 52 new tracks, for instance, at most 9 may be lost.
    EXPECT_LT(r.track_failures, seeded.new_tracks / 5);
    EXPECT_GT(r.iterations, 0u);
    EXPECT_GT(r.observed_tracks, 30u);
    // Makes sure the wrong pose shows clearly in the image first; otherwise the ratio below would
    // prove little.
    EXPECT_GT(r.mean_error_before_px, 2.0);
    EXPECT_LT(r.mean_error_after_px, 0.3 * r.mean_error_before_px);
    EXPECT_LT(after.position_m, 0.3 * before.position_m) << before.position_m << " -> " << after.position_m;
    EXPECT_LT(after.rotation_rad, 0.3 * before.rotation_rad)
        << before.rotation_rad << " -> " << after.rotation_rad;
    EXPECT_TRUE(boxminus(filter.state, filter.prior_state).isZero(0.0));
    EXPECT_GT(r.rotation_change_deg, 0.0);
    // The vector is in radians and the scalar in degrees; both must describe the same turn.
    EXPECT_NEAR(r.rotation_change.norm() * 180.0 / M_PI, r.rotation_change_deg, 1e-9);

    // After a reset the next frame only seeds.
    step.reset();
    // The same image as before, now with no tracks to follow: it starts new ones and leaves the
    // filter without an iteration.
    const TrackingStepResult fresh = step.process(frame_at(second), filter, geometry);
    EXPECT_EQ(fresh.tracks, 0u);
    EXPECT_EQ(fresh.iterations, 0u);
    EXPECT_GT(fresh.new_tracks, 40u);
}

// The selection of stored patches on one patch 5 m ahead, with the geometry map holding one
// small surface at a chosen distance along the same line of sight.
TEST(VisualStepSelection, ViewReferenceAndDepthTests) {
    struct Case {
        const char* name;
        double surface_x;           // distance of the surface in the geometry map
        Vector3d reference_centre;  // where the patch's reference camera stood
        bool check_reference_view;
        std::int32_t depth_window_px;
        std::uint64_t candidates;
        std::uint64_t rejected_reference_view;
        std::uint64_t rejected_depth;
    };
    // The patch is 5 m away. A surface at 3 m or 7 m is refused alike, as the depth test works in
    // both directions, and a window of -1 turns it off. The reference camera at (5.1, 4, 0) stands
    // beside the patch and just behind its plane, about 90 degrees from the present view, so it is
    // refused when that check is on.
    const Case cases[] = {
        {"seen as the map shows it", 5.0, {0, 0, 0}, true, 4, 1, 0, 0},
        {"hidden behind a nearer surface", 3.0, {0, 0, 0}, true, 4, 0, 0, 1},
        {"floating in front of the surface", 7.0, {0, 0, 0}, true, 4, 0, 0, 1},
        {"no depth window", 3.0, {0, 0, 0}, true, -1, 1, 0, 0},
        {"referenced from the side", 5.0, {5.1, 4.0, 0}, true, 4, 0, 1, 0},
        {"reference view not checked", 5.0, {5.1, 4.0, 0}, false, 4, 1, 0, 0},
    };
    const camera::CameraModel camera = testing::scene_camera();
    // An even grey image is enough, since the cases test which patches are chosen and not how they
    // are aligned.
    camera::LumaImage flat{320, 240, std::vector<float>(320 * 240, 100.0f)};
    CameraObservation frame;
    frame.camera = camera;
    frame.pyramid = camera::build_image_pyramid(flat, 3);
    for (const Case& c : cases) {
        VoxelMap geometry(0.5, 0);
        // The surface is 1 m square and centred on the viewing axis, so it lies across the line of
        // sight to the patch at any of the three distances.
        for (double y = -0.5; y <= 0.5; y += 0.05) {
            for (double z = -0.5; z <= 0.5; z += 0.05) {
                geometry.insert(Vector3d(c.surface_x, y, z));
            }
        }
        VisualMap map;
        VisualPatch patch;
        patch.position = Vector3d(5.0, 0.01, 0.02);
        patch.normal = Vector3d(-1, 0, 0);
        patch.reference_pose.topRightCorner<3, 1>() = c.reference_centre;
        map.insert(patch);
        VisualStepParams params;
        params.body_from_camera = testing::forward_looking_camera();
        // Puts the camera at the body origin, so that x in the world is the depth in the image.
        params.body_from_camera.topRightCorner<3, 1>().setZero();
        params.check_reference_view = c.check_reference_view;
        params.depth_window_px = c.depth_window_px;
        // With no iterations the step stops after choosing its patches, and the filter's state
        // cannot affect the counts.
        params.visual_iterations = 0;
        ErrorStateFilter filter{FilterParams{}};
        filter.reset(LioState{});
        const VisualStepResult r = VisualMapStep(params).process(frame, filter, map, geometry);
        EXPECT_EQ(r.candidates, c.candidates) << c.name;
        EXPECT_EQ(r.rejected_reference_view, c.rejected_reference_view) << c.name;
        EXPECT_EQ(r.rejected_depth, c.rejected_depth) << c.name;
        EXPECT_EQ(r.iterations, 0u) << c.name;
    }
}

// Shipped configurations keep the camera out of the filter; switched on, the estimator runs
// each step its own flag allows on a frame at the filter's time.
TEST_F(CameraStepScene, EstimatorRunsTheStepsOnlyWhenTheCameraIsInTheFilter) {
    struct Case {
        bool in_filter;
        bool tracking;
        bool visual;
    };
    // The first case sets both step flags but keeps the camera out of the filter, so neither step
    // may run. The others run both, then one at a time.
    for (const Case c : {Case{false, true, true}, Case{true, true, true}, Case{true, false, true},
                         Case{true, true, false}}) {
        LioConfig config;
        config.camera_in_filter = c.in_filter;
        config.frame_tracking_update = c.tracking;
        config.visual_map_update = c.visual;
        config.visual_step.body_from_camera = body_from_camera;
        LioEstimator estimator(config);
        LioState start = first;
        start.time_ns = 1'000'000'000;
        estimator.initialise(start);
        // The steps take surfaces from the estimator's own map, so the room has to be in it before
        // the frame arrives.
        estimator.odometry.map.insertAll(geometry.points());
        const std::vector<CameraFrameResult> results = estimator.addCameraFrame(frame_at(start));
        ASSERT_EQ(results.size(), 1u);
        // True in all four cases: a frame counts as applied even when no step ran on it.
        EXPECT_TRUE(results[0].applied);
        // Comparing two truth values covers both outcomes: more than 40 new tracks where the step
        // is allowed, and no such number where it is not.
        EXPECT_EQ(results[0].tracking.new_tracks > 40, c.in_filter && c.tracking);
        EXPECT_EQ(estimator.tracking_step.tracks.size(), results[0].tracking.new_tracks);
        EXPECT_EQ(results[0].visual.patches_added > 40, c.in_filter && c.visual);
        EXPECT_EQ(estimator.visualMap().size(), results[0].visual.patches_added);
    }
}

}  // namespace
}  // namespace zavrin::slam
