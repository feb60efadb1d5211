/*
 * Checks the photometric model, the solver that recovers a camera's inverse response from an
 * exposure bracket, and the halving of luma images into a pyramid. Models are built from a known
 * curve or solved from synthetic samples, then compared with values worked out by hand or from the
 * generating formula. The solver tests share small_bracket, a clean input that single cases spoil
 * in one respect.
 */
#include "camera/photometric_model.hpp"
#include "camera/luma_image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zavrin::camera {
namespace {

// Without a size there is no radius to evaluate the falloff at, so the vignetting set here must be
// ignored and the position, though far outside any image, must not matter.
TEST(PhotometricModelIrradiance, SizeLessModelReturnsTheTable) {
    PhotometricModel model = PhotometricModel::from_gamma(2.2, 0, 0);
    EXPECT_EQ(model.half_diagonal, 0.0);
    model.set_vignetting(0.5, -0.3, 0.1);
    EXPECT_DOUBLE_EQ(model.irradiance(128, 1000.0, -5.0), std::pow(128.0 / 255.0, 2.2));
}

// The linear table maps level k to k, so the result shows which entry was read: 256 wraps to 0, -1
// to 255 and 300 to 44. An index outside the table is thereby impossible.
TEST(PhotometricModelIrradiance, UsesOnlyTheLowEightBits) {
    const PhotometricModel model = PhotometricModel::linear(640, 480);
    EXPECT_EQ(model.irradiance(256, 10, 10), 0.0);
    EXPECT_EQ(model.irradiance(-1, 10, 10), 255.0);
    EXPECT_EQ(model.irradiance(300, 10, 10), 44.0);
}

struct FalloffCase {
    const char* name;
    std::array<double, 3> vignetting;
    double u;
    double v;
    double expected;  // for grey level 100 of the linear 640 x 480 model
};

class PhotometricModelFalloff : public ::testing::TestWithParam<FalloffCase> {};

TEST_P(PhotometricModelFalloff, DividesByTheLensFalloff) {
    PhotometricModel model = PhotometricModel::linear(640, 480);
    // Half of 640 x 480 is 320 x 240, whose diagonal is 400. Radii are divided by this, which puts
    // the corners at r = 1.
    EXPECT_DOUBLE_EQ(model.half_diagonal, 400.0);
    const auto [c0, c1, c2] = GetParam().vignetting;
    model.set_vignetting(c0, c1, c2);
    EXPECT_DOUBLE_EQ(model.irradiance(100, GetParam().u, GetParam().v), GetParam().expected);
}

// A falloff of zero would divide by zero, and one of 1e-6 at the centre would turn 100 into 1e8;
// in both cases the level must pass undivided. In the halfway row (160, 120) is 200 pixels from
// the centre, so r = 0.5 and the falloff is 1 - 0.4 * 0.25 = 0.9.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhotometricModelFalloff,
    ::testing::Values(FalloffCase{"FreshModelIsFlat", {1, 0, 0}, 0.0, 0.0, 100.0},
                      FalloffCase{"ZeroFalloffIsIgnored", {0, 0, 0}, 100.0, 100.0, 100.0},
                      FalloffCase{"TinyFalloffIsIgnored", {1e-6, 0, 0}, 320.0, 240.0, 100.0},
                      // The corner lies at r = 1: falloff 1 - 0.3 + 0.05 = 0.75.
                      FalloffCase{"CornerFalloff", {1, -0.3, 0.05}, 0.0, 0.0, 100.0 / 0.75},
                      // r = 0.5 halfway to the corner along the diagonal.
                      FalloffCase{"HalfwayFalloff", {1, -0.4, 0.0}, 160.0, 120.0, 100.0 / 0.9},
                      FalloffCase{"CentreIsUnvignetted", {1, -0.9, 0.2}, 320.0, 240.0, 100.0}),
    [](const ::testing::TestParamInfo<FalloffCase>& info) { return std::string(info.param.name); });

// A camera with gamma 1 / 2.2 (grey = 255 (E t)^(1/2.2)) looks at 1000 patches of random
// irradiance through a bracket of seven exposures 10 % of full scale apart, none saturating.
// The solve recovers g(k) = (k / 255)^2.2 up to the scale that maps the most frequent grey
// level to exactly 1. (Alternating least squares chains neighbouring exposures: brackets with
// widely spaced exposures need far more than the calibration's 50 passes.)
TEST(ResponseSolve, RecoversAGammaCurve) {
    constexpr double kGamma = 2.2;
    // A fixed seed keeps the patches the same from run to run, so the error bound below is not met
    // by luck.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> radiance(0.01, 1.0);
    std::vector<double> irradiance(1000);
    for (double& e : irradiance) e = radiance(random);
    std::vector<BracketSamples> frames;
    for (double exposure : {0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}) {
        BracketSamples frame;
        frame.exposure = exposure;
        for (double e : irradiance) {
            // Irradiance and exposure are at most 1, so the grey value is at most 255 and the
            // rounded result fits a byte.
            const double grey = 255.0 * std::pow(e * exposure, 1.0 / kGamma);
            frame.values.push_back(std::uint8_t(std::lround(grey)));
        }
        frames.push_back(frame);
    }
    // One default position per sample. The solve takes a flat lens here, so where a patch lies has
    // no influence, but the count still has to match the values.
    const std::vector<SamplePosition> positions(irradiance.size());
    const std::optional<PhotometricModel> model =
        solve_inverse_response(frames, positions, 640, 480, ResponseSolveOptions{50, 0.05});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->width, 640u);
    EXPECT_DOUBLE_EQ(model->half_diagonal, 400.0);
    EXPECT_EQ(model->vignetting, (std::array<double, 3>{1.0, 0.0, 0.0}));
    // The reference level is the most frequent one, where the table is exactly 1.
    std::array<int, 256> histogram{};
    for (const BracketSamples& f : frames)
        for (std::uint8_t v : f.values) ++histogram[v];
    // On a tie max_element gives the first, so the lowest of the most frequent levels is taken as
    // the reference.
    const int reference = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    EXPECT_EQ(model->inverse_response[std::size_t(reference)], 1.0);
    // Against the true curve scaled to the same reference, over the levels the bracket covers
    // well (below 40 the rounding to whole grey levels dominates).
    const double truth_scale = std::pow(reference / 255.0, kGamma);
    double worst = 0.0;
    for (int k = 40; k <= 240; ++k) {
        const double truth = std::pow(k / 255.0, kGamma) / truth_scale;
        // The error is relative, so dark levels with small table values count as much as bright
        // ones.
        worst = std::max(worst, std::abs(model->inverse_response[std::size_t(k)] - truth) / truth);
    }
    EXPECT_LT(worst, 0.05);
    // And monotonic: a brighter grey level never means less light.
    for (int k = 30; k < 250; ++k) {
        EXPECT_LT(model->inverse_response[std::size_t(k)], model->inverse_response[std::size_t(k + 1)]) << k;
    }
}

// Two frames of a linear camera, the second exposed twice as long: sample 200 reads 100 and then
// 200. The second frame contains each level from 0 to 255 once, so no level lacks data. Callers
// must pass 256 positions, one per sample.
std::vector<BracketSamples> small_bracket() {
    std::vector<BracketSamples> frames(2);
    frames[0].exposure = 1.0;
    frames[1].exposure = 2.0;
    for (int i = 0; i < 256; ++i) {
        frames[0].values.push_back(std::uint8_t(i / 2));
        frames[1].values.push_back(std::uint8_t(i));
    }
    return frames;
}

// A plain function pointer is enough because the lambdas in the table capture nothing.
struct RefusalCase {
    const char* name;
    void (*spoil)(std::vector<BracketSamples>&);
};

class ResponseSolveRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The bracket is valid until spoil changes it, so the one change is what must cause the refusal.
TEST_P(ResponseSolveRefusal, GivesNothing) {
    std::vector<BracketSamples> frames = small_bracket();
    GetParam().spoil(frames);
    const std::vector<SamplePosition> positions(256);
    EXPECT_FALSE(solve_inverse_response(frames, positions, 64, 48, ResponseSolveOptions{3, 0.05}));
}

// A NaN compares false with everything, so a test such as exposure <= 0 would let it through; it
// therefore has a row of its own beside zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseSolveRefusal,
    ::testing::Values(
        RefusalCase{"OneFrame", [](std::vector<BracketSamples>& f) { f.pop_back(); }},
        RefusalCase{"ValueMissing", [](std::vector<BracketSamples>& f) { f[1].values.pop_back(); }},
        RefusalCase{"ZeroExposure", [](std::vector<BracketSamples>& f) { f[0].exposure = 0.0; }},
        RefusalCase{"NaNExposure", [](std::vector<BracketSamples>& f) { f[0].exposure = std::nan(""); }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(ResponseSolve, NoPositionsIsRefused) {
    EXPECT_FALSE(solve_inverse_response(small_bracket(), {}, 64, 48, ResponseSolveOptions{}));
}

// With no pass made, the starting table k -> k must come back as it is. Had the scaling to a
// reference level run, some entry other than level 1 would normally be 1.
TEST(ResponseSolve, ZeroIterationsKeepTheIdentityUnnormalised) {
    const std::vector<SamplePosition> positions(256);
    const std::optional<PhotometricModel> model =
        solve_inverse_response(small_bracket(), positions, 64, 48, ResponseSolveOptions{0, 0.05});
    ASSERT_TRUE(model);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(model->inverse_response[std::size_t(k)], double(k));
}

// Grey level 200 never occurs: without smoothing its row of the normal equations is empty.
TEST(ResponseSolve, UnseenLevelNeedsSmoothing) {
    std::vector<BracketSamples> frames = small_bracket();
    // Only the second frame holds a 200, since the first stops at 127. Moving it to 199 leaves the
    // number of samples unchanged.
    for (BracketSamples& f : frames)
        for (std::uint8_t& v : f.values)
            if (v == 200) v = 199;
    const std::vector<SamplePosition> positions(256);
    EXPECT_FALSE(solve_inverse_response(frames, positions, 64, 48, ResponseSolveOptions{2, 0.0}));
    const std::optional<PhotometricModel> smoothed =
        solve_inverse_response(frames, positions, 64, 48, ResponseSolveOptions{2, 0.05});
    ASSERT_TRUE(smoothed);
    const auto& g = smoothed->inverse_response;
    // With smoothing the neighbours determine the empty level, which must fall strictly between
    // them.
    EXPECT_GT(g[200], g[199]);
    EXPECT_LT(g[200], g[201]);
}

struct PyramidCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    int levels;
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
};

class ImagePyramidLevels : public ::testing::TestWithParam<PyramidCase> {};

TEST_P(ImagePyramidLevels, HalveUntilBelowFour) {
    const PyramidCase& c = GetParam();
    // A constant image will do, as only sizes and value counts are checked.
    LumaImage image{c.width, c.height,
                    std::vector<float>(std::size_t(c.width) * std::size_t(c.height), 1.0f)};
    const ImagePyramid pyramid = build_image_pyramid(image, c.levels);
    // Fatal, because the loop indexes the expected sizes by pyramid level.
    ASSERT_EQ(pyramid.size(), c.sizes.size());
    for (std::size_t i = 0; i < pyramid.size(); ++i) {
        EXPECT_EQ(pyramid[i].width, c.sizes[i].first) << i;
        EXPECT_EQ(pyramid[i].height, c.sizes[i].second) << i;
        EXPECT_EQ(pyramid[i].values.size(), std::size_t(c.sizes[i].first) * std::size_t(c.sizes[i].second))
            << i;
    }
}

// A level is added only while both sides stay at 4 or more: 7 x 5 would halve to 3 x 2 and stays
// alone, while 9 halves to 4 by integer division. The asked number is an upper limit, so 8 x 8
// gives two levels of three.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImagePyramidLevels,
    ::testing::Values(PyramidCase{"SevenByFive", 7, 5, 3, {{7, 5}}},
                      PyramidCase{"EightSquare", 8, 8, 3, {{8, 8}, {4, 4}}},
                      PyramidCase{"SixteenSquare", 16, 16, 3, {{16, 16}, {8, 8}, {4, 4}}},
                      PyramidCase{"NineSquare", 9, 9, 3, {{9, 9}, {4, 4}}},
                      PyramidCase{"SixSquare", 6, 6, 3, {{6, 6}}},
                      PyramidCase{"OneLevelAsked", 64, 64, 1, {{64, 64}}},
                      PyramidCase{"NoLevelAsked", 64, 64, 0, {}}, PyramidCase{"EmptyImage", 0, 0, 3, {}}),
    [](const ::testing::TestParamInfo<PyramidCase>& info) { return std::string(info.param.name); });

// The 2x2 averages of a 5 x 3 image; its last column and row are dropped.
TEST(ImagePyramidHalving, AveragesBlocksAndDropsTheOddEdge) {
    // The left block is (1 + 2 + 5 + 6) / 4 = 3.5 and the next (3 + 4 + 7 + 8) / 4 = 5.5. The 100s
    // fill the dropped edge, so any of them leaking into an average would be obvious.
    const LumaImage image{5, 3, {1, 2, 3, 4, 100, 5, 6, 7, 8, 100, 100, 100, 100, 100, 100}};
    const LumaImage half = downsample_half(image);
    EXPECT_EQ(half.width, 2);
    EXPECT_EQ(half.height, 1);
    EXPECT_EQ(half.values, (std::vector<float>{3.5f, 5.5f}));
    // Width 1 halves to 0 while height 8 still halves to 4, so the result keeps a height but has
    // no values.
    const LumaImage thin = downsample_half(LumaImage{1, 8, std::vector<float>(8, 1.0f)});
    EXPECT_EQ(thin.width, 0);
    EXPECT_EQ(thin.height, 4);
    EXPECT_TRUE(thin.values.empty());
    // Fewer values than the size promises are not read past their end.
    EXPECT_TRUE(downsample_half(LumaImage{4, 4, std::vector<float>(10, 1.0f)}).values.empty());
}

}  // namespace
}  // namespace zavrin::camera
