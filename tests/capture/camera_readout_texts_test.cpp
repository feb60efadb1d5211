/*
 * Checks, against exact strings, the two functions that turn camera state into readable text. The
 * status wording runs as a parameterised table in which one test body passes each row's flags,
 * error text and optional source view to the function. The mapping summary is covered by a single
 * test that keeps editing one counts object, so its later expectations depend on the values set
 * earlier.
 */
#include "capture/camera_readout_texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavrin::capture {
namespace {

// Several rows make more than one condition true at once, which pins the precedence. The Off row
// also carries a listed device and the error "x", yet expects the off text.
struct StatusCase {
    const char* name;
    bool enabled;
    bool device_listed;
    const char* error;
    // Empty means there is no source at all, which is different from a view whose flags are all
    // false.
    std::optional<CameraSourceView> source;
    const char* expected;
};

class CameraStatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CameraStatusText, TakesTheFirstMatchingCase) {
    const StatusCase& c = GetParam();
    EXPECT_EQ(camera_status_text(c.enabled, c.device_listed, c.error, c.source), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraStatusText,
    ::testing::Values(
        StatusCase{"Off", false, true, "x", CameraSourceView{}, "Camera off. The LiDAR path is unchanged."},
        StatusCase{"NoDevice", true, false, "", std::nullopt, "No camera attached."},
        StatusCase{"NoDeviceWithError", true, false, "Driver missing", std::nullopt,
                   "Driver missing. Reconnect it and press Rescan."},
        StatusCase{"NoSourceWithError", true, true, "Driver missing", std::nullopt,
                   "Camera refused: Driver missing"},
        StatusCase{"FailedWithoutReason", true, true, "", CameraSourceView{true, true, false, 0, 0},
                   "Camera refused: no reason reported"},
        StatusCase{"Disconnected", true, true, "", CameraSourceView{false, true, true, 5, 5},
                   "Camera disconnected mid-session. LiDAR capture unaffected."},
        StatusCase{"Streaming", true, true, "", CameraSourceView{false, true, false, 12, 9},
                   "Streaming: 12 frames seen, 9 recorded"},
        StatusCase{"WaitingForFirstFrame", true, true, "", CameraSourceView{false, true, false, 0, 0},
                   "Camera started, waiting for its first frame."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraMappingSummary, NamesOnlyTheCountsAboveZeroInTheirOrder) {
    CameraMappingCounts counts;
    counts.frames_in = 10;
    counts.frames_used = 6;
    counts.coloured_points = 5000;
    counts.undecodable = 1;
    counts.refused = 3;
    counts.intrinsics_known = true;
    // The frames add up: 6 used, 1 undecodable and 3 refused make the 10 that came in. Counts left
    // at their defaults must add no sentence.
    EXPECT_EQ(camera_mapping_summary(true, true, counts, false),
              "10 frames in, 6 used, colour on 5000 map points. 1 could not be decoded. 3 refused by the "
              "estimator. Colour only: the camera cannot correct the pose until this rig's extrinsic is "
              "validated.");
    // The synthetic LiDAR has no clock to place frames on, whatever arrived.
    EXPECT_EQ(camera_mapping_summary(true, false, counts, true)
                  .rfind("Camera frames are recorded but not mapped", 0),
              0u);
    counts.intrinsics_known = false;
    // Only the first 60 characters are compared, so the expected text stops inside a word.
    EXPECT_EQ(camera_mapping_summary(false, true, counts, true).substr(0, 60),
              "10 frames arrived but the camera reported no lens, so none c");
    // The flags match the previous call and only the counts are empty, so the off text appears
    // here because no frames had arrived.
    EXPECT_EQ(camera_mapping_summary(false, true, {}, true), "Camera off.");
}

}  // namespace
}  // namespace zavrin::capture
