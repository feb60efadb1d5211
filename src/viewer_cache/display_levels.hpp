#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

struct DisplayLevelItem {
    double scale = 0.0;  // screen pixels per unit of length at the chunk
    std::array<std::uint64_t, 4> level_points{};
};

struct DisplayLevelChoice {
    std::uint64_t level = 0;
    std::uint64_t stride = 1;
    bool draw = true;
    std::uint64_t points = 0;
};

// Detail levels per chunk, nearest first, within the point budget. When the chunks' coarsest
// levels alone exceed the budget, all of them are thinned by one common stride and none is
// refined; otherwise the nearer chunks take their finer levels first and a farther chunk that
// finds too little budget left has its coarsest level thinned or is left out.
std::vector<DisplayLevelChoice> select_display_levels(std::span<const DisplayLevelItem> items,
                                                      double base_spacing, double min_pixel_spacing,
                                                      std::uint64_t budget, bool& limited);

// Default point budget from the dedicated video memory in MiB (0 = unknown).
std::uint64_t gpu_point_budget(std::uint64_t video_memory_mib);

}  // namespace zavrin::desktop
