/*
 * Draws flat targets with a known brightness falloff and checks that the fit returns its
 * coefficients, or refuses the frame with the right message. Frames are built in memory and paired
 * with a linear response, so the expected coefficients are those used for drawing.
 */
#include "calibration/flat_field.hpp"

#include "photometric_frames.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zavrin::desktop {
namespace {

using test::grey_frame;

// Levels are proportional to light under this table, so the fit sees the drawn falloff undistorted
// by a camera curve.
std::array<double, 256> linear_response() {
    std::array<double, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i) / 255.0;
    return table;
}

// A target at `centre` grey dimmed towards the corners by 1 + v1 rho + v2 rho^2, plus a
// left-to-right ramp of `ramp` grey levels (uneven lighting).
camera::CameraFrame vignetted(std::uint32_t width, std::uint32_t height, double v1, double v2, double centre,
                              double ramp = 0.0) {
    return grey_frame(width, height, 0.0, [=](auto x, auto y) {
        const double r =
            std::hypot(x - width / 2.0, y - height / 2.0) / std::hypot(width / 2.0, height / 2.0);
        // The radius is 1 at the corner, and rho is its square. With v1 = -0.35 and v2 = -0.1, a
        // centre of 200 falls to 200 * 0.55 = 110 there.
        const double rho = r * r;
        const double level = centre * (1.0 + v1 * rho + v2 * rho * rho) + ramp * (x / (width - 1.0) - 0.5);
        // Clamped before the narrowing cast, which would otherwise wrap: a ramp of 120 on a level
        // of 200 reaches 260 at the right edge and is drawn as 255.
        return std::uint8_t(std::clamp(std::lround(level), 0L, 255L));
    });
}

struct FitCase {
    const char* name;
    double v1;
    double v2;
    double ramp;
    const char* message;  // prefix; empty when accepted
};

class FlatFieldFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(FlatFieldFit, RecoversFalloffAndJudgesIt) {
    const FitCase& c = GetParam();
    const FlatFieldResult result =
        fit_flat_field(vignetted(640, 480, c.v1, c.v2, 200.0, c.ramp), linear_response());
    // Only the prefix is compared, since the residual's digits follow it. An empty prefix matches
    // whatever is reported, so acceptance rests on the next check.
    EXPECT_EQ(result.message.substr(0, std::string(c.message).size()), c.message);
    EXPECT_EQ(result.ok, std::string(c.message).empty());
    EXPECT_EQ(result.v0, 1.0);
    // A ramp is not radial, so the fit has no true coefficients to find, only a large residual.
    if (c.ramp == 0.0) {
        EXPECT_NEAR(result.v1, c.v1, 0.01);
        EXPECT_NEAR(result.v2, c.v2, 0.01);
        EXPECT_LT(result.residual, 0.01);
    } else {
        EXPECT_GT(result.residual, 0.08) << "the coefficients and residual stay filled beside the refusal";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FlatFieldFit,
    ::testing::Values(FitCase{"Even", 0.0, 0.0, 0.0, ""}, FitCase{"TypicalLens", -0.35, -0.1, 0.0, ""},
                      FitCase{"Brightening", 0.15, 0.0, 0.0, ""},
                      FitCase{"CornersNearlyBlack", -0.7, -0.15, 0.0,
                              "the fitted falloff is implausible for a lens; is the target evenly lit?"},
                      FitCase{"UnevenlyLit", 0.0, 0.0, 120.0,
                              "the target is not uniformly lit (residual 0."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClipCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int mid_grey_pixels;  // the rest clipped white
    bool on_the_grid;     // mid-grey pixels on multiples of 4 or off them
    bool clipped;
};

class FlatFieldClipping : public ::testing::TestWithParam<ClipCase> {};

// The 640 by 480 frame is read at every fourth pixel of every fourth row, so 200,000 mid-grey
// pixels off that grid count for nothing, while 1000 on it suffice. The 200 by 150 frame has only
// 50 by 38 = 1900 grid pixels and is read whole: 1000 off the grid are enough, and 999 are one too
// few.
TEST_P(FlatFieldClipping, NeedsAThousandSamplesOnTheReadingGrid) {
    const ClipCase& c = GetParam();
    int placed = 0;
    const camera::CameraFrame frame = grey_frame(c.width, c.height, 0.0, [&](auto x, auto y) {
        const bool on_grid = x % 4 == 0 && y % 4 == 0;
        // The count is shared across calls, so the grey pixels go to the first matching positions
        // drawn, and the rest turn white.
        if (on_grid == c.on_the_grid && placed < c.mid_grey_pixels) {
            ++placed;
            return std::uint8_t(120);
        }
        return std::uint8_t(255);
    });
    const FlatFieldResult result = fit_flat_field(frame, linear_response());
    EXPECT_EQ(
        result.message == "the flat field is mostly clipped; lower the exposure so the target sits mid-grey",
        c.clipped)
        << result.message;
}

INSTANTIATE_TEST_SUITE_P(Frames, FlatFieldClipping,
                         ::testing::Values(ClipCase{"SmallFrame999", 200, 150, 999, true, true},
                                           ClipCase{"SmallFrameEveryPixelRead", 200, 150, 1000, false, false},
                                           ClipCase{"VgaGridPixels", 640, 480, 1000, true, false},
                                           ClipCase{"VgaOffGridPixelsUnread", 640, 480, 200000, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlatField, UndecodableFrameIsRefused) {
    camera::CameraFrame frame = vignetted(64, 48, 0.0, 0.0, 100.0);
    // One byte short of the stated size is enough to be refused, and v0 still reads 1.
    frame.bytes.pop_back();
    const FlatFieldResult result = fit_flat_field(frame, linear_response());
    EXPECT_EQ(result.message, "the flat-field frame could not be decoded");
    EXPECT_EQ(result.v0, 1.0);
}

}  // namespace
}  // namespace zavrin::desktop
