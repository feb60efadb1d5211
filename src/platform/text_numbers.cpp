/*
 * Converts numbers to text and back with std::to_chars and std::from_chars. parse_number() and
 * parse_whole() accept a text only when the number fills it, while NumberReader takes one number
 * at a time and moves its view past it. Unreadable or out-of-range input gives nullopt.
 */
#include "platform/text_numbers.hpp"

#include <array>
#include <charconv>
#include <system_error>

namespace zavrin::platform {
namespace {

// The six characters that isspace() accepts in the C locale, tested without asking the current
// one.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string format_general(double value, int significant_digits) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, significant_digits);
    if (result.ec != std::errc{}) {
        return {};  // cannot happen with 64 bytes and at most 17 digits
    }
    // to_chars() writes no terminating zero, so the length comes from its end pointer.
    return std::string(buffer.data(), result.ptr);
}

std::string format_fixed(double value, int decimals) {
    std::array<char, 400> buffer{};  // room for the largest double in fixed notation
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    // The largest double has 309 digits before the point; with sign and point, 89 decimals still
    // fit, and more give an empty string.
    if (result.ec != std::errc{}) {
        return {};
    }
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> parse_number(std::string_view text) {
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
    // For "1.5 m" from_chars() stops after "1.5", and the pointer check rejects the rest.
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> parse_whole(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // Digits alone can still overflow: 18446744073709551616 is one too many.
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> NumberReader::next() {
    std::string_view text = rest_;
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    bool negative = false;
    // from_chars() takes no plus sign, so the sign is removed here and applied at the end. "+-5"
    // fails the next check.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only digits or a decimal point may follow: a stream does not read inf or nan words.
    if (text.empty() || !(is_digit(text.front()) || text.front() == '.')) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc{}) {
        return std::nullopt;
    }
    // From " 12,7" the first call gives 12 and leaves ",7", where the next call stops.
    rest_ = std::string_view(result.ptr, static_cast<std::size_t>(text.data() + text.size() - result.ptr));
    return negative ? -value : value;
}

}  // namespace zavrin::platform
