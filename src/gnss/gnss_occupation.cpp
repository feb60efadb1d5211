/*
 * Stores a session's antenna height and type as two keyed text lines and reads them back. The
 * writer builds the whole text in memory and hands it over in one call; the reader walks the lines
 * and matches the same two keys. Numbers go through to_chars and from_chars, so both directions
 * use a decimal point whatever the locale is.
 */
#include "gnss/gnss_occupation.hpp"

#include "platform/atomic_file.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

namespace zavrin::gnss {
namespace {

constexpr std::string_view kHeightKey = "antenna_height_m ";
constexpr std::string_view kTypeKey = "antenna_type ";

// The largest double has 309 digits before the point, so with sign, point and six decimals it
// still fits in 400 characters and the conversion cannot run out of room.
std::string fixed_six(double value) {
    std::array<char, 400> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    return std::string(text.data(), result.ptr);
}

// strtod's manner without its locale: skip leading white space, take the longest number prefix.
std::optional<double> leading_double(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\v' ||
                             text.front() == '\f' || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    // from_chars takes a minus sign but no plus, so a leading plus has to go first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text after the number is ignored, so "1.5 m" gives 1.5, while a line without a number or
    // with one too large for a double gives nothing.
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

bool write_gnss_occupation(const std::filesystem::path& path, const GnssSettings& settings) {
    std::string text = "# GNSS occupation for this session. Written when the recording opened.\n";
    text += kHeightKey;
    text += fixed_six(settings.antennaHeight) + "\n";
    text += kTypeKey;
    text += settings.antennaType + "\n";
    std::error_code error;
    return platform::write_file_atomically(path, text, error);
}

std::optional<GnssOccupation> read_gnss_occupation(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    GnssOccupation occupation;
    bool height_seen = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string_view view(line);
        // The key ends in a space, so a longer key with the same beginning does not match. Lines
        // that match neither key, such as the # heading, are skipped, and a repeated key
        // overwrites the earlier value.
        if (view.size() >= kHeightKey.size() && view.substr(0, kHeightKey.size()) == kHeightKey) {
            const auto height = leading_double(view.substr(kHeightKey.size()));
            // One unreadable height refuses the whole file, even when another height line was
            // good.
            if (!height) return std::nullopt;
            occupation.antenna_height_m = *height;
            height_seen = true;
        } else if (view.size() >= kTypeKey.size() && view.substr(0, kTypeKey.size()) == kTypeKey) {
            occupation.antenna_type = std::string(view.substr(kTypeKey.size()));
        }
    }
    if (!height_seen) return std::nullopt;
    return occupation;
}

}  // namespace zavrin::gnss
