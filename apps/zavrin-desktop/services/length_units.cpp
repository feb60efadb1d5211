/*
 * Converts lengths between metres and the display unit and formats them as text. One table
 * supplies the key, label and suffix of a unit, and metres_per_unit() supplies the factor that
 * both conversions share. Values outside the table fall back to metres throughout.
 */
#include "services/length_units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zavrin::desktop {
namespace {

constexpr std::array<LengthUnitRow, 3> kUnits{{
    {LengthUnit::Metres, "metres", "Metres", " m"},
    {LengthUnit::UsSurveyFeet, "us_survey_feet", "US survey feet", " ftUS"},
    {LengthUnit::InternationalFeet, "international_feet", "International feet", " ft"},
}};

const LengthUnitRow& row_of(LengthUnit unit) {
    for (const auto& row : kUnits) {
        if (row.unit == unit) return row;
    }
    // The fallback relies on metres staying the first row.
    return kUnits[0];
}

}  // namespace

LengthUnit parse_length_unit(std::string_view key) {
    for (const auto& row : kUnits) {
        if (row.key == key) return row.unit;
    }
    // Keys match exactly, case included; an empty or unknown key gives metres.
    return LengthUnit::Metres;
}

std::string length_unit_key(LengthUnit unit) {
    return std::string(row_of(unit).key);
}
std::string length_unit_label(LengthUnit unit) {
    return std::string(row_of(unit).label);
}
std::string length_unit_suffix(LengthUnit unit) {
    return std::string(row_of(unit).suffix);
}
std::array<LengthUnitRow, 3> length_unit_options() {
    return kUnits;
}

double metres_per_unit(LengthUnit unit) {
    switch (unit) {
    case LengthUnit::UsSurveyFeet:
        // The survey foot is about two parts per million longer than 0.3048 m. That shows in large
        // coordinates: 500000 m is 1640416.67 survey feet but 1640419.95 international feet.
        return 1200.0 / 3937.0;
    case LengthUnit::InternationalFeet:
        return 0.3048;
    default:
        return 1.0;
    }
}

double to_display_length(double metres, LengthUnit unit) {
    return metres / metres_per_unit(unit);
}

double from_display_length(double value, LengthUnit unit) {
    return metres_per_unit(unit) * value;
}

std::string format_length(double metres, LengthUnit unit, int decimals) {
    const std::string_view suffix = row_of(unit).suffix;
    // printf's "%f" follows LC_NUMERIC, which the application keeps at "C"; the buffer bounds the
    // text at 63 characters whatever the value.
    char buffer[64];
    // printf treats a negative precision as absent and would print six decimals, so it is raised
    // to 0. As an example, 100 m in survey feet with 2 decimals gives "328.08 ftUS".
    const int precision = std::clamp(decimals, 0, 20);
    const int written =
        std::snprintf(buffer, sizeof buffer, "%.*f%.*s", precision, to_display_length(metres, unit),
                      static_cast<int>(suffix.size()), suffix.data());
    if (written < 0) return {};
    std::string text(buffer);
    // Whatever the locale, the decimal separator shown is ".".
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

}  // namespace zavrin::desktop
