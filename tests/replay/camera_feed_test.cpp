/*
 * Feeds a fixed list of frame times through feed_camera_frames in four calls, each up to a newer
 * or equal packet time. The position one call returns goes into the next, and two lambdas log
 * which frames were offered and which were submitted, so a frame skipped or repeated between calls
 * shows up in the final lists.
 */
#include "replay/camera_frame_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::replay {
namespace {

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
    auto submit = [&submitted](const camera::CameraFrame& frame) {
        submitted.push_back(frame.host_receive_time_ns);
    };

    std::uint64_t next = feed_camera_frames(index, 0, 99, due, submit);
    EXPECT_EQ(next, 0u);  // no frame is newer than nothing yet
    // The limit is inclusive: frames 100, 200 and 300 are offered and the position becomes 3. It
    // counts 200 too, which was turned down, so a refused frame is passed over and not offered
    // again.
    next = feed_camera_frames(index, next, 300, due, submit);
    EXPECT_EQ(next, 3u);
    next = feed_camera_frames(index, next, 300, due, submit);  // the same packets again: nothing new
    next = feed_camera_frames(index, next, 10'000, due, submit);
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(offered, (std::vector<std::uint64_t>{100, 200, 300, 400, 500}));
    EXPECT_EQ(submitted, (std::vector<std::uint64_t>{100, 300, 400, 500}));
}

}  // namespace
}  // namespace zavrin::replay
