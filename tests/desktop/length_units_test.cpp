/*
 * Checks the conversion between metres and display units, the text made from a length, and the
 * fallback to metres for unknown keys or enum values.
 */
#include "services/length_units.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

struct FormatCase {
    double metres;
    LengthUnit unit;
    int decimals;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.text;
}

class LengthFormatting : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LengthFormatting, GivesNumberAndSuffix) {
    EXPECT_EQ(format_length(GetParam().metres, GetParam().unit, GetParam().decimals), GetParam().text);
}

// Five decimals are the first place where the two feet differ for one metre: 3.280833 against
// 3.280840. With four decimals both would read 3.2808.
INSTANTIATE_TEST_SUITE_P(Cases, LengthFormatting,
                         ::testing::Values(FormatCase{1, LengthUnit::UsSurveyFeet, 5, "3.28083 ftUS"},
                                           FormatCase{1, LengthUnit::InternationalFeet, 5, "3.28084 ft"},
                                           FormatCase{1, LengthUnit::Metres, 2, "1.00 m"},
                                           FormatCase{0, LengthUnit::Metres, 2, "0.00 m"}));

TEST(LengthFormattingLimits, TextNeverExceeds63Characters) {
    // 1e300 has 301 digits before the point, so the full text cannot fit and is cut at 63
    // characters, suffix included.
    EXPECT_EQ(format_length(1e300, LengthUnit::Metres, 2).size(), 63u);
}

TEST(LengthUnits, KeysOnlyAndFallbackToMetres) {
    // This is a label, not a key, so it falls back to metres.
    EXPECT_EQ(parse_length_unit("US survey feet"), LengthUnit::Metres);
    EXPECT_EQ(parse_length_unit("international_feet"), LengthUnit::InternationalFeet);
    // 7 names no enumerator, yet label and factor must agree on metres.
    EXPECT_EQ(length_unit_label(static_cast<LengthUnit>(7)), "Metres");
    EXPECT_EQ(metres_per_unit(static_cast<LengthUnit>(7)), 1.0);
    EXPECT_DOUBLE_EQ(
        from_display_length(to_display_length(12.5, LengthUnit::UsSurveyFeet), LengthUnit::UsSurveyFeet),
        12.5);
    EXPECT_NE(metres_per_unit(LengthUnit::UsSurveyFeet), metres_per_unit(LengthUnit::InternationalFeet));
}

}  // namespace
}  // namespace zavrin::desktop
