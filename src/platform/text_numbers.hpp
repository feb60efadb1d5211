#pragma once

// Numbers in files and read-outs, written and read the same way whatever the process locale says
// (a decimal comma would otherwise corrupt files silently).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::platform {

// The general notation of printf's %.Ng (N = significant_digits) in the C locale: "0.00123457",
// "615.123", "1.5e-07", whole values without a decimal point.
std::string format_general(double value, int significant_digits);

// printf's %.Nf (N = decimals) in the C locale.
std::string format_fixed(double value, int decimals);

// One number filling the whole text: optional minus sign, digits with optional fraction and
// exponent, or inf, infinity, nan in any letter case. A plus sign, blanks, a second token or a
// value outside the double range give nothing.
std::optional<double> parse_number(std::string_view text);

// Decimal digits only (at least one, no sign), at most 18446744073709551615.
std::optional<std::uint64_t> parse_whole(std::string_view text);

// Reads doubles one after another the way a text stream extracts them: leading blanks skipped,
// an optional sign, then digits with an optional fraction and exponent. Reading stops at the
// first thing that is not such a number.
class NumberReader {
public:
    explicit NumberReader(std::string_view text) : rest_(text) {}

    // The next number, or nothing when none reads (the reader then stays where it was).
    std::optional<double> next();

private:
    std::string_view rest_;
};

}  // namespace zavrin::platform
