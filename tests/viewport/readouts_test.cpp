// Measurement and inspection read-outs, and the display options' clamps and run-only overrides.
#include "viewport/readouts.hpp"
#include "viewport/display_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zavrin::desktop {
namespace {

// Pins down the exact text shown for measured and picked points, and the parsing and limits of the
// display options. The text tests pass render-space points together with a conversion or an
// already converted position, and compare whole strings, so decimals, separators and line order
// are all part of the contract. The option tests need no state: a list of overrides goes in and
// optional values come out, and each clamp is probed on and beyond its limits. The function here
// is the conversion that changes nothing.
Eigen::Vector3d same(const Eigen::Vector3d& p) {
    return p;
}

// The number of points selects the text: none gives an empty string, one a prompt with two
// decimals, two the distance with three. The 3-4-5 triangle makes the expected distance exact.
TEST(MeasurementText, ReadsTheStartPointThenTheDistance) {
    EXPECT_EQ(measurement_text({}, "m", same), "");
    EXPECT_EQ(measurement_text({{1.234, 5.678, 9.1011}}, "m", same),
              "1.23, 5.68, 9.10 m  \u2014 click a second point");
    EXPECT_EQ(measurement_text({{0, 0, 0}, {3, 4, 0}}, "m", same), "5.000 m   (dx 3.00, dy 4.00, dz 0.00)");
}

TEST(MeasurementText, TheStartPointIsInSourceSpaceButTheDistanceInRenderSpace) {
    // The return type is spelled out because an Eigen sum is a lazy expression. Deduced, the
    // lambda would return an object still referring to the temporary offset, which is gone by the
    // time it is read.
    const ToSourceSpace shifted = [](const Eigen::Vector3d& p) -> Eigen::Vector3d {
        return p + Eigen::Vector3d(100, 200, 0);
    };
    EXPECT_EQ(measurement_text({{1, 2, 3}}, "ft", shifted),
              "101.00, 202.00, 3.00 ft  \u2014 click a second point");
    // Adding the offset to a difference would show up here at once: dx would read 100 instead of
    // 0.
    EXPECT_EQ(measurement_text({{1, 2, 3}, {1, 2, 4}}, "ft", shifted),
              "1.000 ft   (dx 0.00, dy 0.00, dz 1.00)");
}

// Each attribute has its own flag, so a stored zero can be told from an attribute that was never
// there. Lines follow a fixed order, with the position first.
TEST(InspectionText, ListsOnlyTheAttributesTheDetailCarries) {
    PickedPointDetail detail;
    detail.position = {1, 2, 3};
    EXPECT_EQ(inspection_text(detail, "m", detail.position, ""), "1.000, 2.000, 3.000 m");

    detail.intensity = 17;
    detail.hasIntensity = true;
    // Colour channels are scaled by 255 and rounded: 0.5 gives 127.5 and is shown as 128.
    detail.rgb = {1.0f, 0.5f, 0.0f};
    detail.hasRgb = true;
    EXPECT_EQ(inspection_text(detail, "m", detail.position, ""),
              "1.000, 2.000, 3.000 m\nintensity 17\nrgb 255, 128, 0");

    PickedPointDetail full;
    full.classification = 6;
    full.hasClassification = true;
    // Two numbers share this byte: the low four bits hold the return, 1, and the high four the
    // number of returns, 2.
    full.returnInfo = 0x21;
    full.hasReturn = true;
    full.nearestWithin = 0.0078125;
    // The coordinates come from the position argument, not from the detail, whose own position was
    // left unset here. The search radius 0.0078125 is shown with three significant digits.
    EXPECT_EQ(inspection_text(full, "m", {101, 202, 3}, "52.1 N, 4.3 E"),
              "101.000, 202.000, 3.000 m\n52.1 N, 4.3 E\nclass 6\nreturn 1 of 2\n"
              "nearest stored point, within 0.00781 m");
}

// An optional without a value means the list did not mention that key, which is different from
// switching it off.
struct OverrideCase {
    const char* name;
    const char* list;
    std::optional<bool> lod, fixed_pixels, edl;
};

class DisplayOverrideParsing : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(DisplayOverrideParsing, FirstExactKeyDecides) {
    const OverrideCase& c = GetParam();
    const DisplayOverrides overrides = parse_display_overrides(c.list);
    EXPECT_EQ(overrides.lod, c.lod);
    EXPECT_EQ(overrides.fixed_pixels, c.fixed_pixels);
    EXPECT_EQ(overrides.edl, c.edl);
}

// Only the value 0 switches an option off; any other text, even an empty one, switches it on. The
// key ends at the first equals sign, so edl=0=1 has the value 0=1, which is not 0 and therefore
// on. Items without an equals sign, or with an unknown key, are passed over without stopping the
// rest.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayOverrideParsing,
    ::testing::Values(OverrideCase{"LodAndEdlOff", "lod=0,edl=0", false, std::nullopt, false},
                      OverrideCase{"AnyOtherValueIsOn", "lod=off", true, std::nullopt, std::nullopt},
                      OverrideCase{"EmptyValueIsOn", "fixedPixels=", std::nullopt, true, std::nullopt},
                      OverrideCase{"KeysAreCaseSensitive", "LOD=0", std::nullopt, std::nullopt, std::nullopt},
                      OverrideCase{"BlanksAreNotTrimmed", " lod=0,edl =0", std::nullopt, std::nullopt,
                                   std::nullopt},
                      OverrideCase{"FirstMatchWins", "lod=0,lod=1", false, std::nullopt, std::nullopt},
                      OverrideCase{"MalformedItemsSkipped", ",,lod,x=1,=0,fixedPixels=0,", std::nullopt,
                                   false, std::nullopt},
                      OverrideCase{"ValueMayHoldEquals", "edl=0=1", std::nullopt, std::nullopt, true},
                      OverrideCase{"Empty", "", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Values outside a limit move to that limit and are not refused, so a bad stored setting still
// yields a usable one.
TEST(DisplayClamps, KeepEveryOptionInItsRange) {
    EXPECT_EQ(clamp_point_size_px(0), 1);
    EXPECT_EQ(clamp_point_size_px(12), 8);
    EXPECT_EQ(clamp_point_size_px(3), 3);
    EXPECT_EQ(clamp_edl_strength(3), 2.0);
    EXPECT_EQ(clamp_edl_strength(-1), 0.0);
    EXPECT_EQ(clamp_point_size(1), 5.0);
    EXPECT_EQ(clamp_point_size(1000), 600.0);
    EXPECT_EQ(clamp_point_budget(1), 2'000'000);
    EXPECT_EQ(clamp_point_budget(100'000'000), 60'000'000);
    EXPECT_EQ(clamp_decay_seconds(-3), 0.0);
    // The tolerance is relative to the size of the numbers, which is why nothing but zero can
    // match zero: any share of zero is zero.
    EXPECT_TRUE(fuzzy_equal(1.0, 1.0 + 1e-13));
    EXPECT_FALSE(fuzzy_equal(1.0, 1.0 + 1e-11));
    EXPECT_FALSE(fuzzy_equal(0.0, 1e-300));  // zero equals only zero
    EXPECT_TRUE(fuzzy_equal(0.0, 0.0));
}

TEST(ColourRange, UnitsModesAndFixableRanges) {
    EXPECT_EQ(colour_range_unit(0), "reflectivity");
    EXPECT_EQ(colour_range_unit(1), "m elevation");
    EXPECT_EQ(colour_range_unit(2), "m range");
    EXPECT_EQ(colour_range_unit(3), "s into session");
    EXPECT_EQ(colour_range_unit(4), "");
    EXPECT_EQ(colour_range_unit(5), "");
    EXPECT_EQ(colour_range_unit(9), "reflectivity");
    // Having a unit and having a range that can be fixed are separate questions: mode 9 has a unit
    // but is not among the modes 0 to 3 accepted here.
    for (int mode = -1; mode <= 9; ++mode)
        EXPECT_EQ(colour_range_applies(mode), mode >= 0 && mode <= 3) << mode;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A range needs two finite ends, the first strictly below the second. Equal ends would leave a
    // width of zero to divide by when values are mapped to colours.
    EXPECT_FALSE(valid_colour_range(5, 5));
    EXPECT_FALSE(valid_colour_range(6, 2));
    EXPECT_FALSE(valid_colour_range(nan, 2));
    EXPECT_FALSE(valid_colour_range(0, inf));
    EXPECT_TRUE(valid_colour_range(0, 100));
}

}  // namespace
}  // namespace zavrin::desktop
