/*
 * Checks the steps that turn a recording into input for the time-offset search, and the refusals
 * that come before any tracking. Frame selection is fed packet by packet and carries its position
 * and candidates in one selection object, so the order of calls matters. Picking the fastest
 * frames and thinning the map then bound the amount of data. The job tests use a file that is not
 * a session, so they get no further than reading it.
 */
#include "calibration_runs/time_offset_session.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zavrin::desktop {
namespace {

camera::CameraFrame frame_received(std::uint64_t host_ns, std::uint64_t source_ns = 0) {
    camera::CameraFrame frame;
    frame.host_receive_time_ns = host_ns;
    frame.source_time_ns = source_ns;
    return frame;
}

// One observation fixes the mapping: host gap + 1000 ns against device 1000 ns. With a gap of 500
// ms, a frame received at host 1200 ms lies at 700 ms on the device clock.
SensorClockMapping clock_with_gap(std::int64_t host_minus_device) {
    SensorClockMapping clock;
    clock.observe(host_minus_device + 1'000, 1'000);
    return clock;
}

constexpr std::int64_t kMs = 1'000'000;

TEST(RotatingFrameSelection, KeepsTurningFramesAtLeast150msApartOnTheDeviceClock) {
    const std::vector<camera::CameraFrame> frames = {
        frame_received(1000 * kMs),     // before the clock mapping: passed over for good
        frame_received(1100 * kMs),     // slow turn
        frame_received(1200 * kMs),     // selected
        frame_received(1349 * kMs),     // 149 ms later: too soon
        frame_received(1350 * kMs),     // 150 ms: selected
        frame_received(0, 1400 * kMs),  // no host time: its source clock is not the host's
        frame_received(1600 * kMs),     // after the packet
    };
    FrameSelection selection;
    // Each call handles the frames received up to the given packet time, using that packet's turn
    // rate. This one consumes frame 0 while no mapping exists, and later calls do not go back to
    // it.
    select_rotating_frames(frames, 1050 * kMs, 2.0, SensorClockMapping{}, selection);
    const SensorClockMapping clock = clock_with_gap(500 * kMs);
    select_rotating_frames(frames, 1150 * kMs, 0.29, clock, selection);
    // A rate of exactly 0.3 qualifies where 0.29 did not. Spacing counts from the last selected
    // frame: 1350 is compared with 1200, not with the rejected 1349.
    select_rotating_frames(frames, 1500 * kMs, 0.3, clock, selection);
    ASSERT_EQ(selection.candidates.size(), 2u);
    EXPECT_EQ(selection.candidates[0].index, 2u);
    EXPECT_EQ(selection.candidates[0].time, 700 * kMs);
    EXPECT_EQ(selection.candidates[1].index, 4u);
    // Index 5 was visited and dropped, while index 6, received at 1600 ms, still waits for a later
    // packet.
    EXPECT_EQ(selection.next_index, 6u);
    select_rotating_frames(frames, 1000 * kMs, 2.0, clock, selection);
    EXPECT_EQ(selection.candidates.size(), 2u) << "every frame is visited once";
}

TEST(RotatingFrameSelection, KeepsTheFastestFramesInTimeOrder) {
    std::vector<FrameCandidate> candidates;
    for (std::uint64_t i = 0; i < 100; ++i) {
        // 37 shares no factor with 100, so each rate from 0 to 99 occurs once. The fastest 80 are
        // then exactly the rates 20 to 99, scattered over time.
        candidates.push_back(
            {i, std::int64_t(i) * 200 * kMs, double((i * 37) % 100)});  // rates 0..99, shuffled
    }
    const std::vector<FrameCandidate> kept = keep_fastest_frames(candidates, 80);
    ASSERT_EQ(kept.size(), 80u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_GE(kept[i].angular_rate, 20.0);
        if (i > 0) {
            EXPECT_LT(kept[i - 1].time, kept[i].time);
        }
    }
    // With fewer candidates than the cap, all of them are kept.
    EXPECT_EQ(keep_fastest_frames({candidates.begin(), candidates.begin() + 9}, 80).size(), 9u);
}

TEST(MapThinning, KeepsTheFirstPointOfEachVoxelUpToTheCap) {
    const std::vector<Eigen::Vector3d> points = {{0.01, 0.01, 0.01}, {0.07, 0.02, 0.0}, {-0.01, 0.0, 0.0},
                                                 {0.09, 0.0, 0.0},   {0.2, 0.2, 0.2},   {0.21, 0.2, 0.2}};
    // With 0.08 m voxels, x = 0.01 and 0.07 both fall in voxel 0, -0.01 in -1, 0.09 in 1, and 0.2
    // and 0.21 both in 2. Six points leave four; rounding toward zero would wrongly merge -0.01
    // with the first.
    const std::vector<Eigen::Vector3d> thinned = thin_map_points(points, 0.08, 250'000);
    ASSERT_EQ(thinned.size(), 4u);
    EXPECT_EQ(thinned[0], points[0]);
    EXPECT_EQ(thinned[1], points[2]);  // floor puts -0.01 in the voxel below
    EXPECT_EQ(thin_map_points(points, 0.08, 2).size(), 2u);
}

struct JobCase {
    const char* name;
    bool validated;
    bool override_intrinsics;
    bool sidecar;
    const char* error;
};

class TimeOffsetJob : public ::testing::TestWithParam<JobCase> {};

TEST_P(TimeOffsetJob, RefusesBeforeTrackingInOrder) {
    const JobCase& c = GetParam();
    const test_support::ScratchFolder scratch("zavrin-time-offset");
    const std::filesystem::path session = scratch.path() / "turn.mcap";
    std::ofstream(session) << "not a session";
    if (c.sidecar) {
        // The sidecar name is the whole session name plus a suffix, turn.mcap.camera.txt; the
        // .mcap extension is not replaced.
        std::ofstream(session.string() + ".camera.txt")
            << "colour_size 640 480\ncolour_intrinsics_fx_fy_cx_cy 500 500 320 240\n";
    }
    RigCalibration rig;
    rig.camera.lidar_validated = c.validated;
    if (c.override_intrinsics)
        rig.intrinsics_override = camera::CameraIntrinsics{640, 480, 500, 500, 320, 240, {}};
    std::vector<std::string> stages;
    const TimeOffsetSessionResult result = measure_camera_time_offset(
        session.wstring(), rig, [&](const std::string& s) { stages.push_back(s); });
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.ok);
    // The reading stage is reported only once the extrinsic and intrinsics checks have passed. The
    // missing-intrinsics text mentions the recording too but does not begin with it, so the prefix
    // tells the cases apart.
    const bool read = std::string(c.error).starts_with("the recording");
    EXPECT_EQ(stages, read ? std::vector<std::string>{"Reading the recording"} : std::vector<std::string>{});
}

// The first case lacks both validation and intrinsics and expects the validation error, which pins
// the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TimeOffsetJob,
    ::testing::Values(
        JobCase{"UnvalidatedBeforeMissingIntrinsics", false, false, false,
                "validate the camera-LiDAR extrinsic first; an offset measured through an "
                "unvalidated extrinsic absorbs its error"},
        JobCase{"NoIntrinsics", true, false, false,
                "no camera intrinsics: the recording has no .camera.txt and the rig file no override"},
        JobCase{"UnreadableWithOverride", true, true, false,
                "the recording needs both LiDAR packets and camera frames"},
        JobCase{"UnreadableWithSidecar", true, false, true,
                "the recording needs both LiDAR packets and camera frames"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
