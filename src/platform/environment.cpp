/*
 * Turns text into range-checked numbers and flags, and reads environment variables through the
 * same parsers. The environment readers get their text from environment_text, which treats an
 * empty variable like an unset one, and pass it on. A number must fill the whole trimmed text, so
 * a partly numeric value is refused and not cut short.
 */
#include "platform/environment.hpp"
#include "platform/text_trim.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zavrin::platform {

// With a range of 0 to 100, " +42 " gives 42, while "42x" (text left over) and "101" (out of
// range) give no value.
std::optional<std::int64_t> parse_integer_in_range(std::string_view text, std::int64_t minimum,
                                                   std::int64_t maximum) {
    const std::string_view value = trim_whitespace(text);
    std::string_view digits = value;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);  // from_chars takes no plus sign
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Comparing the end pointer catches trailing text, which from_chars accepts without an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (number < minimum || number > maximum) {
        return std::nullopt;
    }
    return number;
}

std::optional<double> parse_number_in_range(std::string_view text, double minimum, double maximum) {
    std::string_view digits = trim_whitespace(text);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    double number = 0.0;
    // from_chars is locale-independent: "1.5" reads the same under every locale.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // from_chars also reads "inf" and "nan". A NaN compares false with both bounds, so the range
    // test alone would let it through.
    if (!std::isfinite(number) || number < minimum || number > maximum) {
        return std::nullopt;
    }
    return number;
}

// Case and surrounding blanks do not matter: " Off " is false, while "2" or any other word is
// true.
bool parse_flag(std::string_view text) {
    std::string value(trim_whitespace(text));
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !(value.empty() || value == "0" || value == "false" || value == "off" || value == "no");
}

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // Copied out, since a later change of the environment may invalidate the pointer getenv
    // returned.
    return std::string(value);
}

std::optional<std::int64_t> environment_integer(const char* name, std::int64_t minimum,
                                                std::int64_t maximum) {
    const auto text = environment_text(name);
    return text ? parse_integer_in_range(*text, minimum, maximum) : std::nullopt;
}

std::optional<double> environment_number(const char* name, double minimum, double maximum) {
    const auto text = environment_text(name);
    return text ? parse_number_in_range(*text, minimum, maximum) : std::nullopt;
}

// An unset variable reads as false, the same as one set to "0".
bool environment_flag(const char* name) {
    const auto text = environment_text(name);
    return text && parse_flag(*text);
}

}  // namespace zavrin::platform
