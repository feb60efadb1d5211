/*
 * Drives a PhotometricCapture by hand, feeding it synthetic frames and nanosecond timestamps, so
 * no camera or clock is needed. Starting a bracket yields the first exposure to set. Frames then
 * move it along until a step carries the finished bracket, which the test solves and hands back
 * under its bracket id. The tests also pin what ends a bracket early and what a new bracket
 * discards.
 */
#include "calibration/photometric_capture.hpp"

#include "photometric_frames.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

using test::flat_frame;

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr CameraExposure kAuto{true, 12000};

// With no settle frames and one frame per exposure, three frames at 8, 16 and 32 ms complete a
// bracket.
BracketConfig quick_config() {
    BracketConfig config;
    config.exposures_us = {8000, 16000, 32000};
    config.settle_frames = 0;
    config.frames_per_exposure = 1;
    return config;
}

std::array<double, 256> linear_response() {
    std::array<double, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i) / 255.0;
    return table;
}

// Runs a bracket to its end on a flat scene and adopts its solve.
void run_bracket(PhotometricCapture& capture) {
    ASSERT_TRUE(capture.start_bracket(kAuto, quick_config()));
    std::uint64_t now = 0;
    while (capture.bracket_running()) {
        // Gives each frame the exposure being waited for, converted from microseconds to seconds:
        // 8000 becomes 0.008. A frame with another exposure would not advance the bracket.
        const double exposure = *capture.bracket()->pending_exposure() * 1e-6;
        PhotometricStep step = capture.add_frame(flat_frame(exposure), now += kSecond / 30);
        if (step.finished) capture.adopt_response(step.bracket_id, solve_camera_response(*step.finished));
    }
}

TEST(PhotometricCapture, StepsTheCameraThroughTheBracketAndRestoresItsExposure) {
    PhotometricCapture capture;
    EXPECT_EQ(capture.start_bracket(kAuto, quick_config())->exposure_us, 8000u);
    EXPECT_FALSE(capture.start_bracket(kAuto, quick_config())) << "one bracket at a time";
    PhotometricStep first = capture.add_frame(flat_frame(0.008), 0);
    ASSERT_TRUE(first.camera);
    EXPECT_FALSE(first.camera->auto_exposure);
    EXPECT_EQ(first.camera->exposure_us, 16000u);
    capture.add_frame(flat_frame(0.016), 1);
    PhotometricStep last = capture.add_frame(flat_frame(0.032), 2);
    ASSERT_TRUE(last.camera && last.finished);
    EXPECT_TRUE(last.camera->auto_exposure);
    EXPECT_EQ(last.camera->exposure_us, 12000u);
    EXPECT_TRUE(capture.solving());
    capture.adopt_response(last.bracket_id, solve_camera_response(*last.finished));
    ASSERT_TRUE(capture.pending_response());
    // Each frame has level 100 whatever its exposure, so the solve is refused. The refusal still
    // becomes the pending response, which is how its message can be read here.
    EXPECT_EQ(capture.pending_response()->message.substr(0, 31), "the scene lacked dynamic range ");
    EXPECT_FALSE(capture.acceptable());
}

TEST(PhotometricCapture, StalledCameraEndsTheBracketWithASentenceAndAutoExposure) {
    PhotometricCapture capture;
    capture.start_bracket(kAuto, quick_config());
    std::optional<ExposureBracket> finished;
    PhotometricStep step;
    for (std::uint64_t t = 0; t <= 6 * kSecond && !step.finished; t += kSecond / 2) {
        // Polls on whole seconds and sends a frame on the half seconds. The frames report 2 ms
        // while 8 ms is requested, so frames keep arriving but none satisfies the bracket.
        step = t % kSecond == 0 ? capture.poll(t) : capture.add_frame(flat_frame(0.002), t);
    }
    ASSERT_TRUE(step.finished);
    ASSERT_TRUE(step.camera);
    EXPECT_TRUE(step.camera->auto_exposure);
    EXPECT_EQ(step.camera->exposure_us, 12000u);
    capture.adopt_response(step.bracket_id, solve_camera_response(*step.finished));
    EXPECT_EQ(capture.pending_response()->message.substr(0, 58),
              "the camera did not reach the requested exposure of 8.00 ms");
    EXPECT_FALSE(capture.bracket_running());
}

TEST(PhotometricCapture, NewBracketDropsVignettingFittedThroughTheOldResponse) {
    PhotometricCapture capture;
    EXPECT_FALSE(capture.arm_flat_field(std::nullopt)) << "no response to fit through";
    ASSERT_TRUE(capture.arm_flat_field(linear_response()));
    // One flat frame is enough to fit the vignetting once a response is armed.
    EXPECT_TRUE(capture.add_frame(flat_frame(0.0, 120), 0).vignetting_fitted);
    ASSERT_TRUE(capture.pending_vignetting());

    run_bracket(capture);
    EXPECT_TRUE(capture.pending_response());
    EXPECT_FALSE(capture.pending_vignetting());
}

TEST(PhotometricCapture, CancelRestoresExposureAndALateSolveIsIgnored) {
    PhotometricCapture capture;
    capture.start_bracket(kAuto, quick_config());
    EXPECT_EQ(capture.cancel()->exposure_us, 12000u);
    EXPECT_FALSE(capture.bracket_running());
    // Delivers a result when no bracket is running any more; it must not turn into a pending
    // response.
    capture.adopt_response(1, CameraResponseResult{});
    EXPECT_FALSE(capture.pending_response());
}

}  // namespace
}  // namespace zavrin::desktop
