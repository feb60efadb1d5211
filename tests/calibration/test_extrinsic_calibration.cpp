/*
 * Takes whole synthetic captures, with points, frames and gyro samples, through preparation and
 * then through the full solve. Preparation tests copy one good capture, damage a single aspect and
 * expect the sentence that tells the operator what to do. The solve tests combine good and refused
 * captures to check which are used, when a result counts as validated, and how optional outputs
 * and cancellation show up in the result. The damage is chosen so that earlier checks still pass
 * and the intended one refuses.
 */
#include "calibration/capture_preparation.hpp"
#include "calibration/extrinsic_calibration.hpp"

#include "synthetic_room.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

namespace zavrin::desktop {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
const Eigen::Vector3d kCameraCentre(0.05, 0.03, 0.08);

RigidTransform truth() {
    PoseIncrement tilt;
    tilt << 0.5 * kDegree, 0.3 * kDegree, -0.6 * kDegree, 0, 0, 0;
    // The tilt has no translation part, so the camera centre stays at kCameraCentre and the solve
    // test can compare against it directly.
    return apply_pose_increment(synthetic::forward_camera_from_lidar(kCameraCentre), tilt);
}

double rotation_error_deg(const RigidTransform& a, const RigidTransform& b) {
    return Eigen::AngleAxisd(a.linear() * b.linear().transpose()).angle() / kDegree;
}

const camera::CameraModel& room_model() {
    static const camera::CameraModel model = camera::make_camera_model(synthetic::room_camera());
    return model;
}

// Shared by all tests and built once, because scanning and rendering are slow. Callers that want
// to damage it must take a copy, as the tests below do.
const CalibrationCapture& good_capture() {
    static const CalibrationCapture capture = synthetic::loaded_room_capture(21, truth());
    return capture;
}

// A gain of 0 leaves a flat picture at the offset's level, which the blank and edge-free cases
// use. Values are not clamped here.
camera::LumaImage scaled(const camera::LumaImage& image, float gain, float offset) {
    camera::LumaImage out = image;
    for (auto& v : out.values) v = v * gain + offset;
    return out;
}

// Fine grain of 0 to 4 levels: detail for the sharpness score, too faint for Canny.
camera::LumaImage textured(camera::LumaImage image) {
    for (std::size_t i = 0; i < image.values.size(); ++i)
        image.values[i] += static_cast<float>((i * 7919) % 5);
    return image;
}

camera::LumaImage room_image() {
    // Uses the same room and pose as good_capture, so a replaced frame still shows what the LiDAR
    // points describe.
    return synthetic::render(synthetic::make_room(21), synthetic::room_camera(), truth(), 5);
}

struct PreparationCase {
    const char* name;
    std::function<void(CalibrationCapture&)> edit;
    // An empty text means the capture must be accepted; the test derives the expected ok flag from
    // it.
    std::string error;
};

class CapturePreparation : public testing::TestWithParam<PreparationCase> {};

TEST_P(CapturePreparation, RefusesWithWhatToRecordInstead) {
    CalibrationCapture capture = good_capture();
    GetParam().edit(capture);
    const PreparedCapture prepared = prepare_calibration_capture(capture, room_model(), "capture 1", {});
    EXPECT_EQ(prepared.error, GetParam().error);
    EXPECT_EQ(prepared.ok, GetParam().error.empty());
    // The label has to be set on refusal too, not only on success.
    EXPECT_EQ(prepared.scene.label, "capture 1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturePreparation,
    testing::Values(
        PreparationCase{"usable", [](CalibrationCapture&) {}, ""},
        PreparationCase{
            "moved",
            [](CalibrationCapture& c) {
                // Every sample gets the same rate, so this looks like a gyro offset rather than a
                // jolt. 0.02 radians per second is 1.146 degrees per second, printed as 1.15, and
                // that is too large to be accepted as an offset.
                for (auto& s : c.imu) s.gyro[2] = 0.02;
            },
            "the rig turned steadily at 1.15 degrees per second throughout this capture, which is too "
            "fast to be the gyro's own offset -- set the rig down on something that does not move and "
            "record again"},
        PreparationCase{
            "no_frames", [](CalibrationCapture& c) { c.frames.clear(); },
            "this capture contains no camera frames -- record it with the camera enabled, and check the "
            "camera panel says it is streaming"},
        PreparationCase{"no_points", [](CalibrationCapture& c) { c.points.clear(); },
                        "this capture contains no LiDAR points"},
        PreparationCase{
            "too_short", [](CalibrationCapture& c) { c.points.resize(500); },
            "this capture is too short: 500 accumulated LiDAR points, and calibration needs at least "
            "100000. The Avia sweeps a different pattern every instant, so it needs about twenty seconds "
            "standing still to fill the view in densely enough to find corners. Record again and let it "
            "run."},
        PreparationCase{"undecodable",
                        [](CalibrationCapture& c) {
                            // Frames are present but cut to 10 bytes, so this must not be reported
                            // as a capture without frames. All of them are cut, because one
                            // decodable frame would be enough to go on.
                            for (auto& f : c.frames) f.bytes.resize(10);
                        },
                        "none of this capture's 3 camera frames could be decoded"},
        PreparationCase{
            "frames_unlike_the_intrinsics",
            [](CalibrationCapture& c) {
                camera::LumaImage half = room_image();
                half.width /= 2;
                // Only the size matters here. Cutting the buffer scrambles the rows, but the frame
                // is refused for being 320 wide before its content counts.
                half.values.resize(static_cast<std::size_t>(half.width) * half.height);
                c.frames = {synthetic::grey_frame(half, 1)};
            },
            "this capture's camera frames are 320 x 480 pixels, but the camera intrinsics describe 640 x "
            "480 -- record with the camera stream and resolution the intrinsics were measured for, or "
            "correct camera.width and camera.height in rig-calibration.txt"},
        PreparationCase{
            "blank",
            [](CalibrationCapture& c) {
                // A uniform level of 128 is bright enough, so the missing detail is the only thing
                // left to object to.
                c.frames = {synthetic::grey_frame(scaled(room_image(), 0, 128), 1)};
            },
            "the camera's sharpest frame has almost no detail in it (0.00, need 1.00) -- the room is too "
            "dark, the lens is covered, or the rig is facing a blank surface"},
        PreparationCase{
            "dark",
            [](CalibrationCapture& c) {
                // The grain keeps the sharpness score up on the darkened picture, so that
                // brightness is what gets it refused.
                c.frames = {synthetic::grey_frame(textured(scaled(room_image(), 0.25f, 0)), 1)};
            },
            "this capture is too dark to calibrate from: mean brightness 35 out of 255, and the floor is "
            "40. Turn auto-exposure ON in the camera settings, or raise the exposure and gain for this "
            "room, and record again."},
        PreparationCase{
            "crushed",
            [](CalibrationCapture& c) {
                // The higher gain keeps the mean well above the darkness floor even with part of
                // the picture blacked out. 48 of 480 rows set to zero are exactly the 10.0% in the
                // sentence.
                camera::LumaImage image = scaled(room_image(), 1.5f, 0);
                std::fill(image.values.begin(), image.values.begin() + 640 * 48, 0.0f);
                c.frames = {synthetic::grey_frame(image, 1)};
            },
            "this capture's shadows are crushed to black: 10.0% of the picture carries no detail at all "
            "(limit 6.0%). That detail is not dark, it is gone, and no amount of gain brings it back -- "
            "the corners the calibration needs are in those shadows. Turn auto-exposure ON in the camera "
            "settings, or raise the exposure for this room, and record again."},
        PreparationCase{
            "no_long_image_edges",
            [](CalibrationCapture& c) {
                // A flat level of 120 plus grain passes the brightness and sharpness checks, yet
                // Canny finds nothing in it. This reaches the edge check with 0 raw pixels.
                c.frames = {synthetic::grey_frame(textured(scaled(room_image(), 0, 120)), 1)};
            },
            "the camera image has no edges long enough to be structure (0 raw edge pixels formed 0 "
            "components, none of them at least 37 pixels long) -- the room is too dark, the lens is "
            "covered, or the view is a blank surface with no straight features in it"}),
    [](const testing::TestParamInfo<PreparationCase>& info) { return std::string(info.param.name); });

TEST(CapturePreparationDetails, FigureAndNotes) {
    CalibrationCapture capture = good_capture();
    // The dim frame goes in first, so a chooser that simply took the first frame would be caught.
    capture.frames.insert(capture.frames.begin(), synthetic::grey_frame(scaled(room_image(), 0.55f, 0), 1));
    CalibrationCaptureConfig config;
    // A limit of 0 means no limit: the dim frame and the three original ones are all examined,
    // which makes 4.
    config.frames_to_examine = 0;
    const PreparedCapture prepared = prepare_calibration_capture(capture, room_model(), "capture 2", config);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    EXPECT_EQ(prepared.frames_examined, 4u);
    EXPECT_NE(prepared.chosen_frame, 0u);  // the full-contrast frames are sharper than the dim one
    EXPECT_EQ(prepared.lidar_points, capture.points.size());
    EXPECT_GT(prepared.depth_edge_points, 2000u);
    EXPECT_EQ(prepared.depth_edge_points, prepared.scene.depth_edges.size());
    EXPECT_EQ(prepared.structure_edge_pixels, prepared.scene.edge_grid.pixels().size());
    // Structure pixels are what remains of the raw edges once short components are dropped, so
    // they can never outnumber them.
    EXPECT_GE(prepared.raw_edge_pixels, prepared.structure_edge_pixels);

    // With the dim frame as the only choice, the capture is still accepted but carries a note. A
    // gain of 0.55 leaves the mean above the floor of 40 that would refuse it.
    capture.frames = {synthetic::grey_frame(scaled(room_image(), 0.55f, 0), 1)};
    const PreparedCapture dim = prepare_calibration_capture(capture, room_model(), "capture 2", config);
    ASSERT_TRUE(dim.ok) << dim.error;
    ASSERT_FALSE(dim.notes.empty());
    // Only the opening is compared, because the measured brightness follows it.
    EXPECT_EQ(dim.notes[0].rfind("dim: mean brightness ", 0), 0u) << dim.notes[0];
}

TEST(CapturePreparationDetails, AFlatWallGivesTheDepthEdgeSentence) {
    CalibrationCapture capture = good_capture();
    // All points move onto the plane x = 4, with their spread cut to a tenth. Their number stays
    // the same, so the capture is not refused as too short and the search for depth edges is what
    // fails.
    for (auto& p : capture.points) p = {4.0, p.y * 0.1, p.z * 0.1, p.reflectivity};
    const PreparedCapture prepared = prepare_calibration_capture(capture, room_model(), "capture 1", {});
    EXPECT_FALSE(prepared.ok);
    // The counts of voxels and planes depend on the scan, so only the fixed start of the sentence
    // is checked.
    EXPECT_EQ(prepared.error.rfind("no depth-continuous edges were found in this capture: ", 0), 0u)
        << prepared.error;
    EXPECT_EQ(prepared.corner_lines, 0u);
}

TEST(ExtrinsicCalibration, ThreeCapturesSolveAndValidate) {
    const std::vector<CalibrationCapture> captures{good_capture(),
                                                   synthetic::loaded_room_capture(22, truth()),
                                                   synthetic::loaded_room_capture(23, truth())};
    PoseIncrement error;
    // About 1.75 degrees of error in total and no translation, so the default solve has to remove
    // the rotation error and leave the camera centre alone.
    error << 1.0 * kDegree, -0.8 * kDegree, 1.2 * kDegree, 0, 0, 0;
    const RigidTransform start = apply_pose_increment(truth(), error);
    const CalibrationSolveResult result = solve_from_captures(captures, room_model(), start, {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_LT(rotation_error_deg(result.camera_from_lidar, truth()), 0.05);
    EXPECT_LT((camera_centre_in_lidar(result.camera_from_lidar) - kCameraCentre).norm(), 1e-6);
    EXPECT_TRUE(result.validated) << (result.reasons.empty() ? "" : result.reasons.front());
    EXPECT_EQ(result.captures_supplied, 3u);
    EXPECT_EQ(result.scenes_used, 3u);
    EXPECT_EQ(result.solo_solved, 3u);
    EXPECT_GT(result.held_out.match_count, 0u);
    EXPECT_TRUE(result.null_test.passed);
    // These are the values for checks that were not asked for: a score of 1.0 from 0 samples, and
    // an overlay of zero width. A reader of the result has to look at the sample count before
    // trusting the score.
    EXPECT_EQ(result.appearance_score, 1.0);
    EXPECT_EQ(result.appearance_samples, 0u);
    EXPECT_EQ(result.overlay.width, 0u);

    CalibrationCaptureConfig with_appearance;
    with_appearance.check_appearance = true;
    // A low iteration limit keeps the test quick; it starts from the solved pose, so there is
    // little left to refine. The score only has to drop below the 1.0 that stands for a check not
    // run.
    with_appearance.appearance.max_iterations = 40;
    const std::vector<CalibrationCapture> first{captures[0]};
    const CalibrationSolveResult checked =
        solve_from_captures(first, room_model(), result.camera_from_lidar, with_appearance);
    EXPECT_LT(checked.appearance_score, 1.0);
    EXPECT_GT(checked.appearance_samples, 500u);
}

TEST(ExtrinsicCalibration, RefusedCapturesAreSkippedOrReported) {
    CalibrationCapture moved = good_capture();
    for (auto& s : moved.imu) s.gyro[0] = 0.02;
    const std::vector<CalibrationCapture> one{moved};
    // A single refused capture passes its own sentence up, so the operator learns what to record
    // again. Its gyro figure is still filled in, although nothing was solved.
    const CalibrationSolveResult alone = solve_from_captures(one, room_model(), truth(), {});
    EXPECT_FALSE(alone.ok);
    EXPECT_EQ(alone.error.rfind("the rig turned steadily at 1.15 degrees per second", 0), 0u) << alone.error;
    EXPECT_NEAR(alone.first_capture.gyro_bias_deg_s, 1.1459, 1e-3);

    // The refused capture sits between two good ones. It counts as supplied but not as used, and
    // the solve goes on with the other two.
    const std::vector<CalibrationCapture> with_a_refusal{good_capture(), moved,
                                                         synthetic::loaded_room_capture(22, truth())};
    CalibrationCaptureConfig config;
    config.build_overlay = true;
    const CalibrationSolveResult two = solve_from_captures(with_a_refusal, room_model(), truth(), config);
    EXPECT_TRUE(two.ok) << two.error;
    EXPECT_EQ(two.captures_supplied, 3u);
    EXPECT_EQ(two.scenes_used, 2u);
    EXPECT_EQ(two.overlay.width, 640u);
    // The overlay has the camera's size with three bytes per pixel and no row padding.
    EXPECT_EQ(two.overlay.bytes.size(), 640u * 480u * 3u);

    const std::vector<CalibrationCapture> single{good_capture()};
    // One capture can be solved but not validated, because held-out scoring needs a second scene
    // to judge it on. ok and validated therefore have to be read separately.
    const CalibrationSolveResult solo = solve_from_captures(single, room_model(), truth(), {});
    EXPECT_TRUE(solo.ok) << solo.error;
    EXPECT_FALSE(solo.validated);
    EXPECT_EQ(solo.held_out.match_count, 0u);
    EXPECT_EQ(solo.solo_solved, 0u);
    EXPECT_NE(
        std::find(
            solo.reasons.begin(), solo.reasons.end(),
            "there is no held-out evidence for this calibration. Record at least two separate stationary "
            "captures of different scenes, so one can be judged on the other."),
        solo.reasons.end());

    EXPECT_EQ(solve_from_captures({}, room_model(), truth(), {}).error,
              "no calibration captures were supplied");
    // When several captures are all refused, there is no single reason to pass on, so the sentence
    // gives their number instead.
    const std::vector<CalibrationCapture> two_moved{moved, moved};
    EXPECT_EQ(solve_from_captures(two_moved, room_model(), truth(), {}).error,
              "none of the 2 supplied captures could be prepared for calibration");
    // The capture itself is good, so the sentence must come from the settings check. This shows
    // that solve_from_captures applies that check and reports its text unchanged.
    CalibrationCaptureConfig endless;
    endless.initial_search.rotation_step_deg = 0.0;
    EXPECT_EQ(solve_from_captures(single, room_model(), truth(), endless).error,
              "the setting initial_search.rotation_step_deg is 0, and a search or walk needs a step above 0");
}

TEST(ExtrinsicCalibration, ACancelledSolveEndsWithItsSentence) {
    const std::vector<CalibrationCapture> single{good_capture()};
    int asked = 0;
    const CalibrationSolveResult result =
        solve_from_captures(single, room_model(), truth(), {}, [&] { return ++asked > 3; });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the calibration was cancelled");
}

}  // namespace
}  // namespace zavrin::desktop
