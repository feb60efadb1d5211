/*
 * Solves the camera-LiDAR extrinsic from recorded synthetic rooms and compares it with the
 * transform that generated them. Three sessions are written once and shared by the fixture's
 * tests, which load them, solve them together or mix them with deliberately incomplete ones. One
 * test has a Node program write the same messages, so that loading does not depend on our own
 * writer. Thinning and the mount presets are tested at the end without any files.
 */
#include "calibration_sessions/room_sessions.hpp"
#include "calibration_sessions/session_solve.hpp"
#include "camera/camera_frame_codec.hpp"
#include "domain/packet_encoder.hpp"
#include "recording/camera_message_codec.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "rig/camera_sidecar.hpp"

#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using synthetic::kCentre;
using synthetic::kDegree;
using synthetic::room_recording;
using synthetic::RoomRecording;
using synthetic::SessionParts;
using synthetic::truth;
using synthetic::write_room_session;
using synthetic::write_sidecar;

// Gives the solver the exact centre the rooms were generated with, so any remaining error comes
// from the solve and not from the measured offset.
CalibrationCaptureConfig measured_at_centre() {
    CalibrationCaptureConfig config;
    config.solve.measured_offset_m = kCentre;
    return config;
}

// The product is the rotation left over between the two transforms. Its angle is never negative,
// so the order of the arguments does not matter and an upper bound is enough to check it.
double rotation_error_deg(const RigidTransform& a, const RigidTransform& b) {
    return Eigen::AngleAxisd(a.linear() * b.linear().transpose()).angle() / kDegree;
}

struct Message {
    std::uint8_t kind = 0;  // 0 raw packet, 1 camera image, 2 frame metadata
    std::uint32_t sequence = 0;
    std::uint64_t time_ns = 0;
    std::vector<std::uint8_t> bytes;
};

// Written by @mcap/core from the same messages; empty when the peer could not run.
fs::path write_peer_room_session(const fs::path& folder, std::uint32_t seed) {
    const fs::path path = folder / ("peer" + std::to_string(seed) + ".mcap");
    const fs::path messages = folder / ("peer" + std::to_string(seed) + ".bin");
    // Rebuilding the recording from the same seed yields the messages of our own session for that
    // seed, which lets the loaded captures be compared count by count.
    const RoomRecording recording = room_recording(seed, true);
    {
        // The inner scope closes the stream before the command runs; otherwise the peer could read
        // a file whose last messages are still buffered.
        std::ofstream out(messages, std::ios::binary);
        // Each record is a 17-byte header, 1 for the kind, 4 for the sequence, 8 for the time and
        // 4 for the length, followed by the bytes. Fields are written one by one, so struct
        // padding stays out of the file. Numbers go out in the machine's own byte order, and the
        // peer script has to read the same layout.
        const auto put = [&](const Message& m) {
            const std::uint32_t length = static_cast<std::uint32_t>(m.bytes.size());
            out.put(static_cast<char>(m.kind));
            out.write(reinterpret_cast<const char*>(&m.sequence), 4);
            out.write(reinterpret_cast<const char*>(&m.time_ns), 8);
            out.write(reinterpret_cast<const char*>(&length), 4);
            out.write(reinterpret_cast<const char*>(m.bytes.data()), length);
        };
        std::uint32_t sequence = 0;
        for (const auto& packet : recording.packets) put({0, sequence++, packet.host_time_ns, packet.bytes});
        // Images count from 0 on their own, apart from the packets. An image and its metadata
        // share one number, which pairs them.
        std::uint32_t image = 0;
        for (const auto& frame : recording.frames) {
            put({1, image, frame.host_receive_time_ns, recording::encode_compressed_image(frame, "camera")});
            put({2, image, frame.host_receive_time_ns,
                 recording::encode_camera_frame_metadata(frame, image)});
            ++image;
        }
    }
    const auto script =
        fs::path(ZAVRIN_SOURCE_DIR) / "tests" / "calibration_sessions" / "calibration_session_peer.mjs";
    // The leading assignment sets the variable for this one command and needs a POSIX-style shell.
    // Each path is quoted so that spaces survive.
    const std::string command = "ZAVRIN_PEERS_DIR=" + test_support::shell_quote(ZAVRIN_PEERS_DIR) + " node " +
                                test_support::shell_quote(script.string()) + " " +
                                test_support::shell_quote(messages.string()) + " " +
                                test_support::shell_quote(path.string());
    if (std::system(command.c_str()) != 0) return {};
    // The camera sidecar is a separate file beside the session, so it is written here and not by
    // the peer. Default parts include it.
    write_sidecar(path, {});
    return path;
}

// The rooms are costly to produce, so they are written once for the suite and must be treated as
// read-only. File names come from the seed: a test that writes its own room into this folder must
// avoid seeds 41 to 43, or it would overwrite a shared recording.
class SessionSolve : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test_support::ScratchFolder("session_solve");
        for (std::uint32_t seed : {41u, 42u, 43u})
            rooms_.push_back(write_room_session(folder_->path(), seed));
    }
    static void TearDownTestSuite() {
        delete folder_;
        // Clearing matters when the suite is set up again in one process, as with repeated runs:
        // new paths would otherwise be appended after the old ones.
        rooms_.clear();
    }
    static test_support::ScratchFolder* folder_;
    static std::vector<fs::path> rooms_;
};

test_support::ScratchFolder* SessionSolve::folder_ = nullptr;
std::vector<fs::path> SessionSolve::rooms_;

TEST_F(SessionSolve, ThreeRecordedCapturesGiveAValidatedExtrinsic) {
    CalibrationCaptureConfig config;
    config.solve.translation_mode = TranslationMode::prior;
    // The measured offset is wrong on purpose by 4, -3 and 2 mm, about 5.4 mm in all. The centre
    // is later allowed 10 mm from the truth, so in prior mode a solve that stays at the
    // measurement would still pass that check; the rotation limit is the tight one.
    config.solve.measured_offset_m = {kCentre[0] + 0.004, kCentre[1] - 0.003, kCentre[2] + 0.002};
    RigCalibration rig;
    rig.lidar.calibrated = true;
    std::vector<std::string> stages;
    const SessionSolveResult result =
        solve_from_sessions(rooms_, MountPreset::forward, rig, config,
                            [&](const std::string& text, double) { stages.push_back(text); });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_LT(rotation_error_deg(result.calibration.camera.camera_from_lidar, truth()), 0.05);
    const Eigen::Vector3d centre = camera_centre_in_lidar(result.calibration.camera.camera_from_lidar);
    EXPECT_LT((centre - Eigen::Vector3d(kCentre[0], kCentre[1], kCentre[2])).norm(), 0.01);
    EXPECT_TRUE(result.solve.validated) << (result.solve.reasons.empty() ? "" : result.solve.reasons.front());
    const RigCamera& camera = result.calibration.camera;
    EXPECT_TRUE(camera.calibrated);
    EXPECT_TRUE(camera.lidar_validated);
    EXPECT_TRUE(camera.lidar_candidate);
    EXPECT_EQ(camera.quality_metric, "held_out_trimmed80_mean_reprojection_px");
    EXPECT_EQ(camera.scenes_used, 3u);
    EXPECT_EQ(camera.measured_centre_m, config.solve.measured_offset_m);
    // The pose chains camera to LiDAR, the inverse of the solved transform, with LiDAR to IMU from
    // the rig. Swapping the factors or dropping the inverse would give a different pose.
    EXPECT_TRUE(
        camera.body_from_camera.isApprox(rig.lidar.imu_from_lidar * camera.camera_from_lidar.inverse()));
    EXPECT_EQ(result.intrinsics_source, IntrinsicsSource::session_sidecar);
    EXPECT_EQ(result.intrinsics.width, 640u);
    // Three recordings with two frames each.
    EXPECT_EQ(result.camera_frames, 6u);
    ASSERT_FALSE(stages.empty());
    // Loading stages carry a prefix with the recording's number, while the solving stages after
    // them have none.
    EXPECT_EQ(stages.front(), "Recording 1 of 3: Reading the session");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Recording 3 of 3: Accumulating the LiDAR cloud"),
              stages.end());
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Solving the extrinsic"), stages.end());
    EXPECT_EQ(stages.back(), "Done");
}

// A session written by another MCAP implementation loads the same capture as ours and solves
// together with our recordings.
TEST_F(SessionSolve, ASessionWrittenByAnotherMcapWriterSolvesAlike) {
    const std::string missing = test_support::node_peer_missing_reason(
        "@mcap/core", fs::path(ZAVRIN_PEERS_DIR) / "node_modules" / "@mcap" / "core");
    // A missing Node package fails this test with the reason as its message; it does not skip it.
    ASSERT_TRUE(missing.empty()) << missing;
    // Seed 41 is also the seed of rooms_[0], the session it is compared with below.
    const fs::path peer = write_peer_room_session(folder_->path(), 41);
    ASSERT_FALSE(peer.empty());
    const LoadedCalibrationCapture theirs = load_calibration_capture(peer, RigCalibration{}, 0.02, {});
    const LoadedCalibrationCapture ours = load_calibration_capture(rooms_[0], RigCalibration{}, 0.02, {});
    ASSERT_TRUE(theirs.ok) << theirs.error;
    EXPECT_EQ(theirs.packets, ours.packets);
    EXPECT_EQ(theirs.capture.points.size(), ours.capture.points.size());
    EXPECT_EQ(theirs.capture.imu.size(), ours.capture.imu.size());
    ASSERT_EQ(theirs.capture.frames.size(), 2u);
    EXPECT_EQ(theirs.capture.frames[0].bytes, ours.capture.frames[0].bytes);

    // The peer session takes the place of rooms_[0]. Passing both would present the same scene
    // twice, and the captures would no longer be three different rooms.
    const SessionSolveResult result = solve_from_sessions({peer, rooms_[1], rooms_[2]}, MountPreset::forward,
                                                          RigCalibration{}, measured_at_centre(), {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_LT(rotation_error_deg(result.calibration.camera.camera_from_lidar, truth()), 0.05);
    EXPECT_TRUE(result.solve.validated);
}

TEST_F(SessionSolve, OneCaptureIsOnlyACandidate) {
    const SessionSolveResult result =
        solve_from_sessions({rooms_[0]}, MountPreset::forward, RigCalibration{}, measured_at_centre(), {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.solve.validated);
    EXPECT_FALSE(result.calibration.camera.lidar_validated);
    EXPECT_TRUE(result.calibration.camera.lidar_candidate);
    // Identity here means that no body pose was derived. Anything that reads this field has to
    // look at the flags first and not take identity for a measured mounting.
    EXPECT_TRUE(result.calibration.camera.body_from_camera.isApprox(RigidTransform::Identity()));
    EXPECT_NE(
        std::find(
            result.solve.reasons.begin(), result.solve.reasons.end(),
            "there is no held-out evidence for this calibration. Record at least two separate stationary "
            "captures of different scenes, so one can be judged on the other."),
        result.solve.reasons.end());
}

TEST_F(SessionSolve, RefusalsComeInTheirOrder) {
    const fs::path folder = folder_->path();
    const fs::path absent = folder / "absent.mcap";
    const fs::path no_sidecar = write_room_session(folder, 51, {.frames = true, .sidecar = false});
    const fs::path no_frames = write_room_session(folder, 52, {.frames = false});
    camera::CameraIntrinsics wide = synthetic::room_camera();
    wide.width = 1280;
    wide.height = 720;
    // Only the sidecar differs: the frames are generated without regard to these intrinsics. The
    // mismatch is therefore found by comparing the recordings' intrinsics, with the focal lengths
    // still equal.
    const fs::path other_camera = write_room_session(folder, 53, {.intrinsics = wide});
    struct Case {
        std::vector<fs::path> recordings;
        std::string error;
    };
    const std::string no_intrinsics =
        "this session carries no camera intrinsics -- the \".camera.txt\" record beside it is missing or "
        "incomplete. "
        "Record the calibration capture with the camera streaming, or set camera.fx / camera.fy / camera.cx "
        "/ "
        "camera.cy in rig-calibration.txt to override them.";
    // A single unreadable recording is reported with its own error, as for the absent file. When
    // absent and no_sidecar are given together, each fails for a different reason and one general
    // message replaces both.
    const std::vector<Case> cases{
        {{}, "no recordings were chosen"},
        {{absent}, "that session file does not exist"},
        {{no_sidecar}, no_intrinsics},
        {{no_frames},
         "that session contains no camera frames -- record the calibration capture with the camera enabled "
         "and "
         "streaming"},
        {{rooms_[0], other_camera},
         "these recordings do not share one camera calibration -- their resolutions or focal lengths differ, "
         "so they "
         "cannot describe one rig. Record them all with the same camera stream and resolution."},
        {{absent, no_sidecar}, "none of the chosen recordings could be read"},
    };
    for (const Case& c : cases) {
        const SessionSolveResult result = solve_from_sessions(c.recordings, MountPreset::forward,
                                                              RigCalibration{}, measured_at_centre(), {});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
    }
    const SessionSolveResult frameless =
        solve_from_sessions({no_frames}, MountPreset::forward, RigCalibration{}, measured_at_centre(), {});
    // Counts survive a refusal. Every IMU sample is a packet of its own, and a room holds about
    // 4000 of them, so a total above 4000 shows that point packets were read as well.
    EXPECT_GT(frameless.packets, 4000u);
    EXPECT_EQ(frameless.camera_frames, 0u);
}

TEST_F(SessionSolve, TheLoaderPrefersTheRigsIntrinsicsAndRefusesHugeFiles) {
    RigCalibration rig;
    camera::CameraIntrinsics override = synthetic::room_camera();
    // A focal length set apart from the sidecar's shows which source was used; the sidecar is
    // still present beside this recording.
    override.fx = 510.0;
    rig.intrinsics_override = override;
    const LoadedCalibrationCapture loaded = load_calibration_capture(rooms_[0], rig, 0.02, {});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.intrinsics_source, IntrinsicsSource::rig_override);
    EXPECT_EQ(loaded.intrinsics.fx, 510.0);
    EXPECT_EQ(loaded.capture.frames.size(), 2u);
    // Thinning applies to the points alone; the IMU samples all come through.
    EXPECT_EQ(loaded.capture.imu.size(), 4000u);
    // The recording stores 1.0 on this axis, in units of g, and the loader hands it on in m/s².
    EXPECT_NEAR(loaded.capture.imu[0].accel[2], 9.81, 1e-6);
    EXPECT_LT(loaded.capture.points.size(), 400000u);  // thinned to one point per 2 cm cube
    EXPECT_GT(loaded.capture.points.size(), 100000u);

    // The last argument is the size limit in bytes. Both the file and the 1024-byte limit round to
    // 0.0 GiB in the message.
    const LoadedCalibrationCapture huge = load_calibration_capture(rooms_[0], rig, 0.02, {}, 1024);
    EXPECT_FALSE(huge.ok);
    // Finding the text at position 0 makes this a prefix check, so whatever follows the limit in
    // the message is left open.
    EXPECT_EQ(huge.error.rfind(
                  "that session file is 0.0 GiB, far longer than a calibration capture (limit 0.0 GiB)", 0),
              0u)
        << huge.error;
    EXPECT_EQ(huge.packets, 0u);  // refused before reading
}

// A failure inside the job reaches the operator as its error instead of ending the program.
TEST_F(SessionSolve, AFailureInsideTheJobComesBackAsItsError) {
    RigCalibration rig;
    rig.camera.time_offset_s = 0.25;
    const SessionSolveResult result =
        solve_from_sessions({rooms_[0]}, MountPreset::forward, rig, measured_at_centre(),
                            [](const std::string&, double) { throw std::runtime_error("out of memory"); });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the calibration stopped with an internal failure: out of memory");
    // The rig passed in comes back with the failure, so a caller that stores the result does not
    // lose values such as the time offset.
    EXPECT_EQ(result.calibration.camera.time_offset_s, 0.25);
}

TEST(CaptureThinning, TheFirstPointOfEachCubeStays) {
    const std::vector<CapturePoint> points{
        {1.001, 0, 0, 1}, {1.015, 0.001, 0.002, 2}, {1.021, 0, 0, 3}, {-0.001, 0, 0, 4}, {0.001, 0, 0, 5}};
    // Divided by 0.02 and rounded down, the x values fall in cells 50, 50, 51, -1 and 0, so only
    // the second point is dropped. Rounding toward zero would merge the last two. Survivors keep
    // their input order.
    const auto kept = thin_points_to_cells(points, 0.02);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].reflectivity, 1.0f);
    EXPECT_EQ(kept[1].reflectivity, 3.0f);
    EXPECT_EQ(kept[2].reflectivity, 4.0f);
    EXPECT_EQ(kept[3].reflectivity, 5.0f);
    // A cell size of zero turns thinning off, and all five points are returned.
    EXPECT_EQ(thin_points_to_cells(points, 0.0).size(), 5u);
}

TEST(MountPresets, NamesAndStartingTransforms) {
    EXPECT_EQ(parse_mount_preset("left"), MountPreset::left);
    // Names are matched with case, and an unknown one gives no preset instead of a default.
    EXPECT_EQ(parse_mount_preset("Forward"), std::nullopt);
    // A value outside the enum falls back to the forward name.
    EXPECT_EQ(mount_preset_name(static_cast<MountPreset>(7)), "forward");
    EXPECT_EQ(mount_preset_name(MountPreset::backward), "backward");
    const RigidTransform forward = camera_from_lidar_guess(MountPreset::forward, {0.1, 0.2, 0.3});
    Eigen::Matrix3d rows;
    // Camera x is LiDAR -y, camera y is LiDAR -z and camera z, the viewing direction, is LiDAR x.
    // The entries are exactly 0 or ±1, so exact comparison works.
    rows << 0, -1, 0, 0, 0, -1, 1, 0, 0;
    EXPECT_EQ(forward.linear(), rows);
    // The offset is given in LiDAR axes, while the transform's translation is minus the rotated
    // centre: (0.1, 0.2, 0.3) becomes (0.2, 0.3, -0.1). Reading the translation as the centre
    // would be wrong.
    EXPECT_TRUE(camera_centre_in_lidar(forward).isApprox(Eigen::Vector3d(0.1, 0.2, 0.3)));
    for (const MountPreset preset : {MountPreset::left, MountPreset::right, MountPreset::backward}) {
        const RigidTransform t = camera_from_lidar_guess(preset, {0, 0, 0});
        // A determinant of +1 rules out a mirrored axis, which unit-length perpendicular rows
        // alone would let through.
        EXPECT_NEAR(t.linear().determinant(), 1.0, 1e-12);
        EXPECT_EQ(t.linear().row(1), Eigen::RowVector3d(0, 0, -1));  // camera y straight down
    }
}

}  // namespace
}  // namespace zavrin::desktop
