#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::platform {

// Environment variables are optional tuning and trace switches. Each reader gives no value
// when the variable is unset, empty, not entirely a number, or outside [minimum, maximum], so
// callers fall back to their default instead of running with a nonsensical value.

std::optional<std::string> environment_text(const char* name);

std::optional<std::int64_t> environment_integer(const char* name, std::int64_t minimum, std::int64_t maximum);

std::optional<double> environment_number(const char* name, double minimum, double maximum);

// True when the variable is set to anything other than "", "0", "false", "off" or "no".
bool environment_flag(const char* name);

// The parsers behind the readers (surrounding blanks are allowed).
std::optional<std::int64_t> parse_integer_in_range(std::string_view text, std::int64_t minimum,
                                                   std::int64_t maximum);
std::optional<double> parse_number_in_range(std::string_view text, double minimum, double maximum);
bool parse_flag(std::string_view text);

}  // namespace zavrin::platform
