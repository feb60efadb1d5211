#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavrin::desktop {

// What else needs the processors while mapping runs. Live mapping (capture, playback) shares
// them with the window that draws what it maps; a session processed to files draws nothing, so
// its remap may take every processor.
enum class MappingLoad : int {
    Interactive = 0,
    Batch = 1,
};

// Worker threads of a mapping scheduler: all usable processors but one (at least one) for
// interactive mapping, all of them for batch mapping, or the value of ZAVRIN_MAPPING_PROCESSORS
// capped at the usable processor count. The variable is read as the decimal integer at the start
// of its text (after blanks and a sign); zero, a negative number or text without leading digits
// leaves the default.
std::uint32_t mapping_processor_count(std::uint32_t hardware_threads,
                                      std::optional<std::string_view> variable,
                                      MappingLoad load = MappingLoad::Interactive);

// The same from the processors this process may use (its affinity mask and CPU quota) and
// its environment.
std::uint32_t mapping_processor_count(MappingLoad load = MappingLoad::Interactive);

}  // namespace zavrin::desktop
