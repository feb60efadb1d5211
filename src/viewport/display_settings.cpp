/*
 * Turns raw option values into ones the view can use and answers simple questions about them,
 * holding no state. The clamps pull a number into its range, the override functions read switches
 * from a text list without copying it, and the colour functions go by the mode number.
 */
#include "viewport/display_settings.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

double clamp_point_size(double value) {
    return std::clamp(value, 5.0, 600.0);
}

int clamp_point_size_px(std::int64_t value) {
    // Clamped while still 64 bits wide, so a huge value becomes 8 instead of wrapping in the
    // narrowing cast.
    return static_cast<int>(std::clamp<std::int64_t>(value, 1, 8));
}

double clamp_edl_strength(double value) {
    return std::clamp(value, 0.0, 2.0);
}

std::int64_t clamp_point_budget(std::int64_t value) {
    return std::clamp(value, kMinPointBudget, kMaxPointBudget);
}

double clamp_decay_seconds(double value) {
    return value < 0.0 ? 0.0 : value;
}

bool fuzzy_equal(double a, double b) {
    // The tolerance is relative to the smaller magnitude, so zero equals only zero, however small
    // the other value is.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

std::optional<bool> display_override_flag(std::string_view list, std::string_view key) {
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const std::size_t equals = item.find('=');
        if (!item.empty() && equals != std::string_view::npos && item.substr(0, equals) == key) {
            return item.substr(equals + 1) != "0";
        }
        // The last item has no comma, and substr above then took the whole rest. In "lod=0,edl=1"
        // the key edl fails on the first item, which is cut off with its comma, and matches the
        // second.
        if (comma == std::string_view::npos) return std::nullopt;
        list.remove_prefix(comma + 1);
    }
}

DisplayOverrides parse_display_overrides(std::string_view list) {
    return {display_override_flag(list, "lod"), display_override_flag(list, "fixedPixels"),
            display_override_flag(list, "edl")};
}

std::string_view colour_range_unit(int colour_mode) {
    switch (colour_mode) {
    case 1:
        return "m elevation";
    case 2:
        return "m range";
    case 3:
        return "s into session";
    case 4:
    case 5:
        return "";
    default:
        return "reflectivity";
    }
}

bool colour_range_applies(int colour_mode) {
    // Modes 0 to 3 are the ones for which reported_colour_range gives a ramp's ends.
    return colour_mode >= 0 && colour_mode <= 3;
}

bool valid_colour_range(double low, double high) {
    return std::isfinite(low) && std::isfinite(high) && low < high;
}

}  // namespace zavrin::desktop
