/*
 * Formats a fix for display, testing first whether the fix can give the value, so that the zeros
 * of a default fix are not shown as measurements. Position and heights depend on the fix type,
 * accuracies on their own flag.
 */
#include "domain/gnss_fix_texts.hpp"

#include "platform/text_numbers.hpp"

namespace zavrin::gnss {

namespace {

using platform::format_fixed;

constexpr const char* kNone = "\u2014";
constexpr int kDegreeDecimals = 8;

}  // namespace

bool has_position(const std::optional<GnssFix>& fix) {
    // The presence test must come first, since the fix type can only be read from a fix that
    // exists.
    return fix.has_value() && fix->fix_type != 0;
}

std::string fix_position_text(const std::optional<GnssFix>& fix) {
    if (!has_position(fix)) return kNone;
    return format_fixed(fix->latitude_deg, kDegreeDecimals) + ", " +
           format_fixed(fix->longitude_deg, kDegreeDecimals);
}

std::string fix_heights_text(const std::optional<GnssFix>& fix, int metre_decimals) {
    if (!has_position(fix)) return kNone;
    return format_fixed(fix->height_m, metre_decimals) + " m ellipsoid / " +
           format_fixed(fix->height_msl_m, metre_decimals) + " m MSL";
}

std::string fix_accuracy_text(const std::optional<GnssFix>& fix, int metre_decimals) {
    // Needs a fix but no fix type: a fix of type 0 with valid accuracies still shows its numbers.
    if (!fix) return kNone;
    if (!fix->accuracy_valid) return "not reported by this stream";
    return format_fixed(fix->horizontal_accuracy_m, metre_decimals) + " m H / " +
           format_fixed(fix->vertical_accuracy_m, metre_decimals) + " m V";
}

}  // namespace zavrin::gnss
