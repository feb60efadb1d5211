#pragma once

#include "georef/georeferencer.hpp"

#include <array>
#include <string>

namespace zavrin::replay {

// The mapped position while the mapping tracks, else "—".
std::string mapping_position_text(bool tracking, const std::array<double, 3>& position);

// How far the replayed map is tied to the earth: the alignment's figures once aligned, else
// how many of the replayed fixes were accepted.
std::string georeference_text(const gnss::GeoreferenceStatus& status);

}  // namespace zavrin::replay
