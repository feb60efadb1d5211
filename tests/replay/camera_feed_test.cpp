#include "replay/camera_frame_index.hpp"
#include "replay/camera_intrinsics_file.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zavrin::replay {
namespace {

namespace fs = std::filesystem;

CameraFrameIndex frames_at(const std::vector<std::uint64_t>& times) {
    std::vector<camera::CameraFrame> frames;
    for (const auto t : times) {
        camera::CameraFrame frame;
        frame.host_receive_time_ns = t;
        frame.bytes = {1, 2, 3};
        frames.push_back(frame);
    }
    CameraFrameIndex index;
    index.build(std::move(frames), 0, 0);
    return index;
}

TEST(CameraFeed, OffersEachFrameOnceUpToTheNewestSubmittedPacket) {
    const CameraFrameIndex index = frames_at({100, 200, 300, 400, 500});
    std::vector<std::uint64_t> offered;
    std::vector<std::uint64_t> submitted;
    auto due = [&offered](std::uint64_t t) {
        offered.push_back(t);
        return t != 200;  // the worker's pacing turns one frame down
    };
    auto submit = [&submitted](const camera::CameraFrame& frame) { submitted.push_back(frame.host_receive_time_ns); };

    std::uint64_t next = feed_camera_frames(index, 0, 99, due, submit);
    EXPECT_EQ(next, 0u);  // no frame is newer than nothing yet
    next = feed_camera_frames(index, next, 300, due, submit);
    EXPECT_EQ(next, 3u);
    next = feed_camera_frames(index, next, 300, due, submit);  // the same packets again: nothing new
    next = feed_camera_frames(index, next, 10'000, due, submit);
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(offered, (std::vector<std::uint64_t>{100, 200, 300, 400, 500}));
    EXPECT_EQ(submitted, (std::vector<std::uint64_t>{100, 300, 400, 500}));
}

struct IntrinsicsCase {
    const char* name;
    const char* text;  // nullptr: no file beside the session
    bool present;
    std::array<double, 5> distortion;
};

class CameraIntrinsicsFile : public testing::TestWithParam<IntrinsicsCase> {};

TEST_P(CameraIntrinsicsFile, NeedsTheImageSizeAndAPositiveFocalLength) {
    const IntrinsicsCase& c = GetParam();
    test_support::ScratchFolder folder(std::string("camera_txt_") + c.name);
    const fs::path session = folder.path() / "walk.mcap";
    if (c.text) std::ofstream(session.string() + ".camera.txt") << c.text;
    const auto intrinsics = desktop::read_camera_intrinsics(session);
    ASSERT_EQ(intrinsics.has_value(), c.present);
    if (!c.present) return;
    EXPECT_EQ(intrinsics->width, 1280u);
    EXPECT_EQ(intrinsics->height, 720u);
    EXPECT_DOUBLE_EQ(intrinsics->fx, 910.5);
    EXPECT_DOUBLE_EQ(intrinsics->fy, 911.0);
    EXPECT_DOUBLE_EQ(intrinsics->cx, 640.25);
    EXPECT_DOUBLE_EQ(intrinsics->cy, 360.75);
    EXPECT_EQ(intrinsics->distortion, c.distortion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraIntrinsicsFile,
    testing::Values(
        IntrinsicsCase{"complete",
                       "# written by the import\r\n\r\ncolour_size 1280 720\r\n"
                       "colour_intrinsics_fx_fy_cx_cy 910.5 911.0 640.25 360.75\r\n"
                       "colour_distortion 0.1 -0.2 0.001 0.002 0.05\r\nsource /camera/camera_info\r\n",
                       true, {0.1, -0.2, 0.001, 0.002, 0.05}},
        IntrinsicsCase{"unreadable_distortion",
                       "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy 910.5 911.0 640.25 360.75\n"
                       "colour_distortion 0.1 x 0.3\n",
                       true, {0.1, 0.0, 0.3, 0.0, 0.0}},
        IntrinsicsCase{"no_distortion",
                       "colour_intrinsics_fx_fy_cx_cy 910.5 911.0 640.25 360.75\ncolour_size 1280 720\n", true,
                       {}},
        IntrinsicsCase{"no_file", nullptr, false, {}},
        IntrinsicsCase{"no_size", "colour_intrinsics_fx_fy_cx_cy 910.5 911.0 640.25 360.75\n", false, {}},
        IntrinsicsCase{"zero_height", "colour_size 1280 0\ncolour_intrinsics_fx_fy_cx_cy 910.5 911.0 640.25 360.75\n",
                       false, {}},
        IntrinsicsCase{"negative_focal", "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy -910.5 911.0 640 360\n",
                       false, {}},
        IntrinsicsCase{"short_intrinsics", "colour_size 1280 720\ncolour_intrinsics_fx_fy_cx_cy 910.5 911.0 640\n",
                       false, {}}),
    [](const testing::TestParamInfo<IntrinsicsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::replay
