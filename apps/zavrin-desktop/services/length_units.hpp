/*
 * Declares the display units and their conversions; callers hold metres and convert at the edge of
 * the display.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavrin::desktop {

enum class LengthUnit : std::uint8_t { Metres = 0, UsSurveyFeet = 1, InternationalFeet = 2 };

struct LengthUnitRow {
    LengthUnit unit;
    // The views of the table's rows point at string literals, so copied rows stay valid.
    std::string_view key;
    std::string_view label;
    // Begins with its own space, so it follows the digits directly.
    std::string_view suffix;
};

LengthUnit parse_length_unit(std::string_view key);
std::string length_unit_key(LengthUnit unit);
std::string length_unit_label(LengthUnit unit);
std::string length_unit_suffix(LengthUnit unit);
std::array<LengthUnitRow, 3> length_unit_options();
double metres_per_unit(LengthUnit unit);
double to_display_length(double metres, LengthUnit unit);
double from_display_length(double value, LengthUnit unit);
// The length in the unit with `decimals` digits after a "." and the unit's suffix.
std::string format_length(double metres, LengthUnit unit, int decimals);

}  // namespace zavrin::desktop
