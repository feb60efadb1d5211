#include "calibration_runs/time_offset_session.hpp"

#include "../replay/replay_test_support.hpp"
#include "camera/camera_frame_codec.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t kSeconds = 8;
constexpr std::uint64_t kFramePeriodNs = 100'000'000;

// The synthetic rig's packets and a grey JPEG frame every 100 ms of host time, as one session.
void write_recording(const std::filesystem::path& path, double yaw_rate_rad_s) {
    livox_avia::SyntheticConfig rig;
    rig.motion_start_s = 1.0;
    rig.ramp_s = 1.0;
    rig.yaw_rate_rad_s = yaw_rate_rad_s;
    livox_avia::SyntheticSource source(rig);
    source.start();
    replay::testing::SessionFileWriter writer(path);
    std::uint32_t sequence = 0;
    std::uint64_t next_frame = kFramePeriodNs / 2;
    for (;;) {
        const domain::RawPacket packet = *source.take_packet();
        if (packet.host_time_ns >= kSeconds * 1'000'000'000) break;
        while (next_frame <= packet.host_time_ns) {
            camera::CameraFrame raw;
            raw.width = 160;
            raw.height = 120;
            raw.pixel_format = camera::PixelFormat::Grey8;
            raw.host_receive_time_ns = next_frame;
            raw.source_time_ns = next_frame + 5'000'000'000;  // the camera's own clock
            raw.bytes.resize(160 * 120);
            for (std::size_t i = 0; i < raw.bytes.size(); ++i) raw.bytes[i] = std::uint8_t(i % 160 + 40);
            const camera::CameraFrame frame = *camera::encode_frame_jpeg(raw, 90);
            writer.image(sequence, frame);
            writer.frame_metadata(sequence, frame);
            ++sequence;
            next_frame += kFramePeriodNs;
        }
        writer.packet(sequence++, packet.host_time_ns, packet.bytes);
    }
    writer.close();
}

struct RecordingCase {
    const char* name;
    double yaw_rate_rad_s;
    const char* error;
};

class TimeOffsetRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(TimeOffsetRecording, TracksTheRecordingAndDecodesTheTurningFrames) {
    const test_support::ScratchFolder scratch("zavrin-time-offset-recording");
    const std::filesystem::path session = scratch.path() / "turn.mcap";
    write_recording(session, GetParam().yaw_rate_rad_s);
    RigCalibration rig;
    rig.camera.lidar_validated = true;
    rig.intrinsics_override = camera::CameraIntrinsics{160, 120, 110, 110, 79.5, 59.5, {}};
    std::vector<std::string> stages;
    const TimeOffsetSessionResult result = measure_camera_time_offset(
        session.wstring(), rig, [&](const std::string& s) { stages.push_back(s); });

    EXPECT_EQ(result.error, GetParam().error);
    EXPECT_EQ(result.frames_in_recording, kSeconds * 10);
    EXPECT_GE(result.trajectory_poses, 10u);
    if (std::string(GetParam().error).empty()) {
        EXPECT_EQ(stages, (std::vector<std::string>{"Reading the recording", "Tracking the LiDAR trajectory",
                                                    "Decoding the selected frames", "Measuring the offset"}));
        // Past 0.3 rad/s 1.4 s in, with 100 ms frames and at least 150 ms between choices: every
        // other frame of the remaining 6.6 s.
        EXPECT_GE(result.frames_decoded, 31u);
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
