// The fix texts both the capture and the replay screens show: the same sentences, each screen
// with its own decimals for metres, degrees always with eight.

#include "domain/gnss_fix_texts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zavrin::gnss {
namespace {

GnssFix fix() {
    GnssFix f;
    f.fix_type = 3;
    f.latitude_deg = 48.123456789;
    f.longitude_deg = -11.5;
    f.height_m = 512.2456;
    f.height_msl_m = 465.5;
    f.horizontal_accuracy_m = 0.0144;
    f.vertical_accuracy_m = 0.0256;
    f.accuracy_valid = true;
    return f;
}

// The text is a callable, so the formatting runs inside the test that names it and not while the
// table is being built.
struct FixText {
    const char* name;
    std::function<std::string()> text;
    std::string expected;
};

class GnssFixText : public ::testing::TestWithParam<FixText> {};

TEST_P(GnssFixText, ReadsAsTheScreenShowsIt) {
    EXPECT_EQ(GetParam().text(), GetParam().expected);
}

// Clears whichever bool member the pointer selects. The fix is taken by value, so the result is a
// changed copy.
GnssFix without(GnssFix f, bool GnssFix::*flag) {
    f.*flag = false;
    return f;
}

// Type 0 marks a fix without a position: its position and heights read as a dash although the
// numbers are still filled in.
GnssFix with_fix_type(GnssFix f, std::uint8_t type) {
    f.fix_type = type;
    return f;
}

// Capture and replay rows format the same fix and differ in the decimals constant they pass, so a
// height of 512.2456 gives 512.246 for one and 512.25 for the other.
INSTANTIATE_TEST_SUITE_P(
    BothScreens, GnssFixText,
    ::testing::Values(
        FixText{"Position", [] { return fix_position_text(fix()); }, "48.12345679, -11.50000000"},
        FixText{"PositionWithoutFixType", [] { return fix_position_text(with_fix_type(fix(), 0)); },
                "\u2014"},
        FixText{"PositionWithoutFix", [] { return fix_position_text(std::nullopt); }, "\u2014"},
        FixText{"CaptureHeights", [] { return fix_heights_text(fix(), kCaptureFixMetreDecimals); },
                "512.246 m ellipsoid / 465.500 m MSL"},
        FixText{"ReplayHeights", [] { return fix_heights_text(fix(), kReplayFixMetreDecimals); },
                "512.25 m ellipsoid / 465.50 m MSL"},
        FixText{"HeightsWithoutFixType",
                [] { return fix_heights_text(with_fix_type(fix(), 0), kCaptureFixMetreDecimals); }, "\u2014"},
        FixText{"CaptureAccuracy", [] { return fix_accuracy_text(fix(), kCaptureFixMetreDecimals); },
                "0.014 m H / 0.026 m V"},
        FixText{"ReplayAccuracy", [] { return fix_accuracy_text(fix(), kReplayFixMetreDecimals); },
                "0.01 m H / 0.03 m V"},
        // A fix without a fix type still says whether its stream reports accuracy.
        FixText{"AccuracyNotReported",
                [] {
                    // Both conditions hold at once here. Type 0 turns position and heights into a
                    // dash, yet the accuracy text must still give the sentence, so the missing
                    // accuracy flag has to win over the missing fix type.
                    return fix_accuracy_text(with_fix_type(without(fix(), &GnssFix::accuracy_valid), 0),
                                             kReplayFixMetreDecimals);
                },
                "not reported by this stream"},
        FixText{"AccuracyWithoutFix",
                [] { return fix_accuracy_text(std::nullopt, kCaptureFixMetreDecimals); }, "\u2014"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::gnss
