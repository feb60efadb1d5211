#pragma once

#include <cstdint>

namespace zavrin::gnss {

// Which receiver fixes are good enough to place the map on the earth.
struct FixPolicy {
    std::uint8_t min_fix_type = 3;          // fix-type code, compared by rank
    std::uint8_t min_carrier_solution = 0;  // 0 none, 1 float, 2 fixed
    bool require_differential = false;
    double max_horizontal_accuracy_m = 2.0;
    double max_pdop = 5.0;
    std::int32_t min_satellites = 6;
    bool require_fix_ok = true;
    bool require_accuracy = true;
};

}  // namespace zavrin::gnss
