#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavrin::desktop {

// Worker threads of a mapping scheduler: all usable processors but one (at least one), or the
// value of ZAVRIN_MAPPING_PROCESSORS capped at the usable processor count. The variable is read
// as the decimal integer at the start of its text (after blanks and a sign); zero, a negative
// number or text without leading digits leaves the default.
std::uint32_t mapping_processor_count(std::uint32_t hardware_threads,
                                      std::optional<std::string_view> variable);

// The same from the processors this process may use (its affinity mask and CPU quota) and
// its environment.
std::uint32_t mapping_processor_count();

}  // namespace zavrin::desktop
