/*
 * Feeds made-up camera frames to an exposure bracket and checks when a step completes, what it
 * stores and why a bracket is refused. The usual path is to read the pending exposure, add frames
 * that report it until the step completes, then hand the finished bracket to the solver. Time
 * reaches the bracket as plain nanosecond numbers through poll(), so no test here waits on a
 * clock. The last test compares the solved curve with the known one and with OpenCV's Debevec
 * solution.
 */
#include "calibration/exposure_bracket.hpp"

#include "photometric_frames.hpp"
#include "support/scratch_folder.hpp"
#include "support/shell_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace zavrin::desktop {
namespace {

using test::flat_frame;
using test::grey_frame;

// With no settling and one frame per exposure, a single matching frame completes a step, so most
// tests can advance the bracket one call at a time. Exposures are in microseconds, while frames
// report seconds.
BracketConfig quick_config(std::vector<std::int32_t> exposures_us = {8000, 16000, 32000}) {
    BracketConfig config;
    config.exposures_us = std::move(exposures_us);
    config.settle_frames = 0;
    config.frames_per_exposure = 1;
    return config;
}

struct CountCase {
    const char* name;
    std::uint64_t settle;
    std::uint64_t per_exposure;
    // The settling frames plus the averaged ones, with zero averaged frames counting as one: 6 + 4
    // = 10, and 2 + 0 gives 3.
    int frames_to_complete;
};

class BracketCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(BracketCounting, EveryStepSettlesThenAverages) {
    BracketConfig config = quick_config();
    config.settle_frames = GetParam().settle;
    config.frames_per_exposure = GetParam().per_exposure;
    ExposureBracket bracket(config);
    // Two of the three steps are run: the second shows that settling starts again for each
    // exposure, and one exposure is still pending whenever it is dereferenced.
    for (std::size_t step = 0; step < 2; ++step) {
        // Read before the frames are added, because the pending exposure moves on once the step
        // completes.
        const double exposure = *bracket.pending_exposure() * 1e-6;
        for (int frame = 1; frame < GetParam().frames_to_complete; ++frame) {
            bracket.add_frame(flat_frame(exposure));
        }
        EXPECT_EQ(bracket.steps().size(), step) << "step " << step << " completed early";
        bracket.add_frame(flat_frame(exposure));
        EXPECT_EQ(bracket.steps().size(), step + 1) << "step " << step << " did not complete";
    }
}

INSTANTIATE_TEST_SUITE_P(Config, BracketCounting,
                         ::testing::Values(CountCase{"Defaults", 6, 4, 10}, CountCase{"NoSettling", 0, 3, 3},
                                           CountCase{"ZeroFramesActAsOne", 2, 0, 3},
                                           CountCase{"OneFrame", 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Against a request of 8 ms, 9 ms is 12.5% long and counts, while 9.5 ms is 18.75% long and does
// not. On the short side 7.1 ms (11.25%) counts and 6.5 ms (18.75%) does not. The cases therefore
// hold the limit between 12.5% and 18.75% either way.
struct ToleranceCase {
    const char* name;
    double reported_s;  // requested 0.008 s
    bool counts;
};

class BracketTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(BracketTolerance, OnlyFramesNearTheRequestedExposureCount) {
    ExposureBracket bracket(quick_config());
    bracket.add_frame(flat_frame(GetParam().reported_s));
    ASSERT_EQ(bracket.steps().size(), GetParam().counts ? 1u : 0u);
    if (GetParam().counts) {
        // A reported exposure of zero means unknown: the frame still counts, and the step takes
        // the requested 8 ms as its exposure.
        const double expected = GetParam().reported_s > 0.0 ? GetParam().reported_s : 0.008;
        EXPECT_DOUBLE_EQ(bracket.steps()[0].exposure, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Requested8ms, BracketTolerance,
                         ::testing::Values(ToleranceCase{"TwelvePercentLong", 0.009, true},
                                           ToleranceCase{"NineteenPercentLong", 0.0095, false},
                                           ToleranceCase{"ElevenPercentShort", 0.0071, true},
                                           ToleranceCase{"EighteenPercentShort", 0.0065, false},
                                           ToleranceCase{"UnknownExposure", 0.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExposureBracket, AveragesRoundHalvesUpAndStepExposureIsTheReportedMean) {
    BracketConfig config = quick_config();
    config.frames_per_exposure = 2;
    ExposureBracket bracket(config);
    // Both exposures lie within the tolerance around 8 ms, and their mean, 8.1 ms, is expected
    // rather than the request. The image is split at column 32 so that the first sample falls in
    // the left half, where 10 and 11 average to 10.5, and the last in the right half.
    bracket.add_frame(
        grey_frame(64, 48, 0.0078, [](auto x, auto) { return std::uint8_t(x < 32 ? 10 : 200); }));
    bracket.add_frame(
        grey_frame(64, 48, 0.0084, [](auto x, auto) { return std::uint8_t(x < 32 ? 11 : 200); }));
    ASSERT_EQ(bracket.steps().size(), 1u);
    EXPECT_DOUBLE_EQ(bracket.steps()[0].exposure, 0.0081);
    EXPECT_EQ(bracket.steps()[0].levels.front(), 11);  // 10.5
    EXPECT_EQ(bracket.steps()[0].levels.back(), 200);
    EXPECT_EQ(bracket.sample_positions().size(), 1200u);
    // Samples span 5% to 95% of the last pixel index, not of the size: in a 64 by 48 frame the
    // first x is 3.15 and the last y 44.65.
    EXPECT_DOUBLE_EQ(bracket.sample_positions().front().first, 0.05 * 63);
    EXPECT_DOUBLE_EQ(bracket.sample_positions().back().second, 0.95 * 47);
}

TEST(ExposureBracket, RefusesShortBracketsAndResolutionChanges) {
    // Too few exposures are refused at construction, before a frame arrives, and the solver passes
    // the bracket's own refusal on.
    ExposureBracket two(quick_config({1000, 2000}));
    EXPECT_EQ(two.refusal(), "an exposure bracket needs at least three exposures");
    EXPECT_FALSE(two.pending_exposure());
    EXPECT_EQ(solve_camera_response(two).message, "an exposure bracket needs at least three exposures");

    ExposureBracket resized(quick_config());
    resized.add_frame(flat_frame(0.008));
    // The frame reports the second step's 16 ms, so only its size can be the cause of the refusal.
    resized.add_frame(grey_frame(32, 24, 0.016, [](auto, auto) { return std::uint8_t(90); }));
    EXPECT_EQ(resized.refusal(), "the camera resolution changed during the bracket");
    EXPECT_FALSE(resized.pending_exposure());

    camera::CameraFrame broken = flat_frame(0.008);
    // A frame whose bytes do not fill its stated size is ignored rather than refused: it sets no
    // sample positions, and the bracket merely stays incomplete.
    broken.bytes.resize(10);
    ExposureBracket ignoring(quick_config());
    ignoring.add_frame(broken);
    EXPECT_TRUE(ignoring.sample_positions().empty());
    EXPECT_EQ(solve_camera_response(ignoring).message, "the bracket is not complete");
}

TEST(ExposureBracket, CameraThatNeverReachesTheExposureTimesOut) {
    constexpr std::uint64_t second = 1'000'000'000;
    ExposureBracket stalled(quick_config());
    // The first poll starts the wait at 100 s. Frames at 30 ms are far from the requested 8 ms and
    // do not extend it, so the bracket still waits at 104 s and gives up at 105 s, exactly 5 s on.
    stalled.poll(100 * second);
    for (std::uint64_t s = 1; s <= 4; ++s) {
        stalled.add_frame(flat_frame(0.030));  // the camera stays at its own exposure
        stalled.poll(100 * second + s * second);
    }
    EXPECT_TRUE(stalled.refusal().empty());
    stalled.poll(105 * second);
    EXPECT_EQ(stalled.refusal(),
              "the camera did not reach the requested exposure of 8.00 ms within 5.0 s; check that the "
              "camera accepts a manual exposure and record the bracket again");
    EXPECT_FALSE(stalled.pending_exposure());

    BracketConfig slow = quick_config();
    // A hundred settling frames keep the one matching frame from completing the step, so only the
    // restart of the wait is tested.
    slow.settle_frames = 100;
    ExposureBracket progressing(slow);
    progressing.poll(0);
    progressing.add_frame(flat_frame(0.008));
    // The wait now counts from this poll at 3 s. At 7 s only 4 s have passed, though 7 s have
    // since the first poll; one nanosecond past 8 s is over the limit.
    progressing.poll(3 * second);
    progressing.poll(7 * second);
    EXPECT_TRUE(progressing.refusal().empty()) << "a matching frame restarts the wait";
    progressing.poll(8 * second + 1);
    EXPECT_FALSE(progressing.refusal().empty());
}

struct RangeCase {
    const char* name;
    int distinct;
    bool refused;
};

class BracketDynamicRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BracketDynamicRange, CountsDistinctLevelsBetween2And250) {
    // Five steps of 30 sample rows each; row i of step s shows level 2 + 30 s + i until the
    // wanted number of distinct levels is reached, then clipped white (not counted).
    ExposureBracket bracket(quick_config({1000, 2000, 4000, 8000, 16000}));
    for (int s = 0; s < 5; ++s) {
        const double exposure = *bracket.pending_exposure() * 1e-6;
        bracket.add_frame(grey_frame(64, 300, exposure, [&](auto, auto y) {
            // Inverts the sampling rule: sample row i lies at 0.05 + 0.9 i / 29 of the height, so
            // y = 15 gives row 0, y = 150 gives 15 and y = 284 gives 29. The clamp gives the
            // margins outside the sampled band the nearest row's level.
            const int row = std::clamp(int(std::lround((y / 299.0 - 0.05) * 29 / 0.9)), 0, 29);
            const int n = 30 * s + row;
            // With 127 wanted levels, steps 0 to 3 supply 120 and the last step's rows 0 to 6
            // supply levels 122 to 128; its other rows are white. The five steps can show at most
            // 150 levels.
            return std::uint8_t(n < GetParam().distinct ? 2 + n : 255);
        }));
    }
    const CameraResponseResult result = solve_camera_response(bracket);
    EXPECT_EQ(result.grey_levels, std::uint64_t(GetParam().distinct));
    const std::string refusal = "the scene lacked dynamic range (" + std::to_string(GetParam().distinct) +
                                " grey levels observed); include both shadow and bright areas";
    // Only this one refusal is judged. At 128 levels the solver may still report something else,
    // so the whole message is compared instead of the result's success.
    EXPECT_EQ(result.message == refusal, GetParam().refused) << result.message;
}

INSTANTIATE_TEST_SUITE_P(Levels, BracketDynamicRange,
                         ::testing::Values(RangeCase{"Levels127", 127, true},
                                           RangeCase{"Levels128", 128, false},
                                           RangeCase{"Levels30", 30, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fall is measured from the entry just before it, as a share of full scale. Falls of 0.5% and
// 1.9% are let through and one of 2.5% is refused, with the level where it happens named.
TEST(ResponseTable, FallsAreRefusedAbovePercentAndDipsArePooled) {
    std::array<double, 256> table{};
    for (std::size_t i = 0; i < 256; ++i) table[i] = double(i) / 255.0;
    std::array<double, 256> small_dip = table;
    small_dip[100] = small_dip[99] - 0.005;
    EXPECT_EQ(response_fall_refusal(small_dip, 1.0), "");
    std::array<double, 256> near_limit = table;
    near_limit[100] = near_limit[99] - 0.019;
    EXPECT_EQ(response_fall_refusal(near_limit, 1.0), "");
    std::array<double, 256> big_dip = table;
    big_dip[100] = big_dip[99] - 0.025;
    EXPECT_EQ(response_fall_refusal(big_dip, 1.0),
              "the solved response falls at grey level 100 by 2.500000% of full scale; re-record the "
              "bracket without scene or lighting changes");

    make_non_decreasing(small_dip);
    EXPECT_TRUE(std::is_sorted(small_dip.begin(), small_dip.end()));
    // The two entries out of order are both replaced by their mean. That is about 0.3857, still
    // above entry 98 at 0.3843, so the pool does not spread further down, and entry 101 keeps its
    // value.
    const double pooled = (table[99] + table[99] - 0.005) / 2.0;
    EXPECT_DOUBLE_EQ(small_dip[99], pooled);
    EXPECT_DOUBLE_EQ(small_dip[100], pooled);
    EXPECT_DOUBLE_EQ(small_dip[101], table[101]);
}

// A still scene whose irradiance spans 1:64 across the image, seen through a gamma-2.2
// response at the default eight exposures; the brightest pixel just stays below white at the
// longest exposure, because the solve weighs every sample, clipped ones too.
struct SyntheticBracket {
    static constexpr std::uint32_t width = 160;
    static constexpr std::uint32_t height = 120;
    // The inverse response turns a grey level back into relative exposure, so it is the plain 2.2
    // power of the level, the inverse of the 1/2.2 power applied when a pixel is drawn.
    static double true_inverse(int level) { return std::pow(level / 255.0, 2.2); }
    static std::uint8_t level(std::uint32_t x, std::uint32_t y, double exposure_s) {
        const double u = 0.8 * x / (width - 1.0) + 0.2 * y / (height - 1.0);
        // The position u runs from 0 to 1 between opposite corners, so the power runs from 1/64 to
        // 1. At 0.032 s the brightest corner is exposed to 0.98 and drawn as level 253, and the
        // darkest to about 0.0153, drawn as 38. Halving the exposure time halves the exposed
        // value, which is the relation the solver relies on.
        const double exposed = 0.98 * std::pow(64.0, u - 1.0) * exposure_s / 0.032;
        return std::uint8_t(std::lround(255.0 * std::pow(std::min(exposed, 1.0), 1.0 / 2.2)));
    }
    static camera::CameraFrame frame(double exposure_s) {
        return grey_frame(width, height, exposure_s, [=](auto x, auto y) { return level(x, y, exposure_s); });
    }
};

// Largest relative difference between two response tables over levels 16 to 240, after scaling
// `b` to `a` (a response is known only up to scale).
double shape_difference(const std::array<double, 256>& a, const std::array<double, 256>& b) {
    std::vector<double> ratios;
    for (int level = 16; level <= 240; ++level)
        ratios.push_back(a[std::size_t(level)] / b[std::size_t(level)]);
    std::vector<double> sorted = ratios;
    // The median ratio serves as the scale, so a few levels far off cannot shift it and hide their
    // own error. There are 225 ratios, which makes the middle one exact. If one table were simply
    // twice the other, all ratios would be equal and the result 0.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double scale = sorted[sorted.size() / 2];
    double worst = 0.0;
    for (const double ratio : ratios) worst = std::max(worst, std::abs(ratio / scale - 1.0));
    return worst;
}

TEST(CameraResponse, RecoversAKnownCurveAndAgreesWithOpenCvDebevec) {
    ExposureBracket bracket{BracketConfig{}};
    // Frames are drawn at whatever exposure is pending, so they match the request. The loop also
    // ends if the bracket is refused, which the check on the result then catches.
    while (const std::optional<std::int32_t> pending = bracket.pending_exposure()) {
        bracket.add_frame(SyntheticBracket::frame(*pending * 1e-6));
    }
    const CameraResponseResult result = solve_camera_response(bracket);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_GE(result.grey_levels, 200u);
    // One step holds 1200 samples, so the residual must have been taken over more than a single
    // exposure's worth.
    EXPECT_GT(result.residual_samples, 1200u);
    EXPECT_LT(result.residual, 0.01);
    EXPECT_TRUE(std::is_sorted(result.inverse_response.begin(), result.inverse_response.end()));
    std::array<double, 256> truth{};
    for (int level = 0; level < 256; ++level)
        truth[std::size_t(level)] = SyntheticBracket::true_inverse(level);
    // Fifty alternating rounds leave a ripple of a few per cent, one bump per exposure doubling.
    EXPECT_LT(shape_difference(result.inverse_response, truth), 0.08);

    const test_support::ScratchFolder scratch("zavrin-debevec");
    std::ofstream list(scratch.path() / "images.txt");
    // The config is declared in the loop header so that it outlives the walk over its exposures.
    // One image per exposure is enough here, because the drawn scene has no noise to average out.
    for (const BracketConfig config; const std::int32_t us : config.exposures_us) {
        const camera::CameraFrame frame = SyntheticBracket::frame(us * 1e-6);
        const auto path = scratch.path() / ("step" + std::to_string(us) + ".pgm");
        std::ofstream image(path, std::ios::binary);
        // A binary PGM: a text header, then one grey byte per pixel. The list pairs the image's
        // path with its exposure in seconds.
        image << "P5\n" << frame.width << " " << frame.height << "\n255\n";
        image.write(reinterpret_cast<const char*>(frame.bytes.data()), std::streamsize(frame.bytes.size()));
        list << path.string() << " " << us * 1e-6 << "\n";
    }
    // Closed explicitly so that the buffered lines are on disk before the script reads them; each
    // image closes at the end of its own round.
    list.close();
    const auto output = scratch.path() / "response.txt";
    ASSERT_TRUE(
        test_support::run_command(std::string(ZAVRIN_PYTHON3) + " " + ZAVRIN_SOURCE_DIR +
                                  "/tests/calibration/opencv_debevec_reference.py " +
                                  test_support::shell_quote((scratch.path() / "images.txt").string()) + " " +
                                  test_support::shell_quote(output.string())));
    std::ifstream in(output);
    std::array<double, 256> debevec{};
    for (double& value : debevec) ASSERT_TRUE(in >> value);
    EXPECT_LT(shape_difference(result.inverse_response, debevec), 0.08);
    // Comparing the reference with the truth as well tells which side is wrong when the two
    // solutions disagree.
    EXPECT_LT(shape_difference(debevec, truth), 0.05) << "the reference itself missed the curve";
}

}  // namespace
}  // namespace zavrin::desktop
