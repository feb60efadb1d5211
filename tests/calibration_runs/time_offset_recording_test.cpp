/*
 * Runs the whole offset measurement on a synthetic recording written to a scratch folder, once
 * with enough rotation and once with too little. Both runs must read the frames and track the
 * trajectory; the slow one must then stop with an explanation before any frame is decoded.
 */
#include "calibration_runs/time_offset_session.hpp"

#include "calibration_runs/turning_recording.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// An empty error marks a run that must succeed; other text must match exactly.
struct RecordingCase {
    const char* name;
    double yaw_rate_rad_s;
    const char* error;
};

class TimeOffsetRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(TimeOffsetRecording, TracksTheRecordingAndDecodesTheTurningFrames) {
    const test_support::ScratchFolder scratch("zavrin-time-offset-recording");
    const std::filesystem::path session = scratch.path() / "turn.mcap";
    test::write_turning_recording(session, GetParam().yaw_rate_rad_s);
    RigCalibration rig;
    rig.camera.lidar_validated = true;
    rig.intrinsics_override = camera::CameraIntrinsics{160, 120, 110, 110, 79.5, 59.5, {}};
    std::vector<std::string> stages;
    // The callback collects the stage names, so their order can be checked as well.
    const TimeOffsetSessionResult result = measure_camera_time_offset(
        session.wstring(), rig, [&](const std::string& s) { stages.push_back(s); });

    EXPECT_EQ(result.error, GetParam().error);
    EXPECT_EQ(result.frames_in_recording, test::kTurningSeconds * 10);
    // Holds for the slow case too, because frames are chosen by the rotation of the tracked
    // trajectory.
    EXPECT_GE(result.trajectory_poses, 10u);
    if (std::string(GetParam().error).empty()) {
        EXPECT_EQ(stages, (std::vector<std::string>{"Reading the recording", "Tracking the LiDAR trajectory",
                                                    "Decoding the selected frames", "Measuring the offset"}));
        // Past 0.3 rad/s 1.4 s in, with 100 ms frames and at least 150 ms between choices: every
        // other frame of the remaining 6.6 s.
        EXPECT_GE(result.frames_decoded, 31u);
        // Choices at least 150 ms apart fall on every second 100 ms frame, so 6.6 s / 0.2 s = 33;
        // the bounds leave room for tracking differences.
        EXPECT_LE(result.frames_decoded, 34u);
        EXPECT_FALSE(result.curve.empty());
    } else {
        EXPECT_EQ(result.frames_decoded, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, TimeOffsetRecording,
    ::testing::Values(RecordingCase{"TurnedByHand", 0.8, ""},
                      RecordingCase{
                          "TurnedTooSlowly", 0.25,
                          "too few frames with rotation above 0.3 rad/s; rotate the rig by hand while "
                          "recording"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
