#pragma once

// The view's display options as values: their ranges, the run-only override list and the colour
// range rules. The item stores and persists them; these say what a value becomes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavrin::desktop {

inline constexpr std::int64_t kMinPointBudget = 2'000'000;
inline constexpr std::int64_t kMaxPointBudget = 60'000'000;
inline constexpr std::int64_t kDefaultPointBudget = 8'000'000;

double clamp_point_size(double value);
int clamp_point_size_px(std::int64_t value);
double clamp_edl_strength(double value);
std::int64_t clamp_point_budget(std::int64_t value);
double clamp_decay_seconds(double value);

// Doubles count as equal when |a - b| x 10^12 <= min(|a|, |b|).
bool fuzzy_equal(double a, double b);

// The setting named by key in a comma-separated list of key=value items: the first item whose key
// matches exactly decides, "0" giving false and anything else (empty too) true; none when no
// item matches. Empty items and items without "=" are skipped.
std::optional<bool> display_override_flag(std::string_view list, std::string_view key);

struct DisplayOverrides {
    std::optional<bool> lod;
    std::optional<bool> fixed_pixels;
    std::optional<bool> edl;
};
DisplayOverrides parse_display_overrides(std::string_view list);

// The unit the legend names for a colour mode, and whether the mode shades along a numeric ramp.
std::string_view colour_range_unit(int colour_mode);
bool colour_range_applies(int colour_mode);
// A range the operator may fix: both finite and low < high.
bool valid_colour_range(double low, double high);

}  // namespace zavrin::desktop
