#include "viewer_cache/display_levels.hpp"

#include <algorithm>

namespace zavrin::desktop {

namespace {

std::uint64_t points_up_to(const DisplayLevelItem& item, std::uint64_t level) {
    std::uint64_t sum = 0;
    for (std::uint64_t l = 0; l <= level; ++l) sum += item.level_points[l];
    return sum;
}

}  // namespace

std::vector<DisplayLevelChoice> select_display_levels(std::span<const DisplayLevelItem> items,
                                                      double base_spacing, double min_pixel_spacing,
                                                      std::uint64_t budget, bool& limited) {
    limited = false;
    std::vector<DisplayLevelChoice> choices;
    choices.reserve(items.size());
    std::uint64_t remaining = budget;
    for (const DisplayLevelItem& item : items) {
        std::uint64_t wanted = 0;
        for (std::uint64_t i = 3; i >= 1; --i) {
            const double spacing = static_cast<double>(1u << (3 - i)) * base_spacing * item.scale;
            if (spacing >= min_pixel_spacing) {
                wanted = i;
                break;
            }
        }
        DisplayLevelChoice choice;
        choice.level = wanted;
        choice.points = points_up_to(item, wanted);
        while (choice.points > remaining && choice.level > 0) {
            --choice.level;
            choice.points = points_up_to(item, choice.level);
        }
        if (choice.points > remaining) {
            const std::uint64_t n = item.level_points[0];
            if (remaining > 0 && n > 0) {
                choice.stride = (n + remaining - 1) / remaining;
                choice.points = (n + choice.stride - 1) / choice.stride;
            } else {
                choice.draw = false;
                choice.points = 0;
            }
            limited = true;
        }
        if (choice.level < wanted) limited = true;
        remaining -= std::min(remaining, choice.points);
        choices.push_back(choice);
    }
    return choices;
}

std::uint64_t gpu_point_budget(std::uint64_t mib) {
    if (mib == 0) return 8'000'000;
    const std::uint64_t v = mib > 6'000 ? 60'000'000 : mib * 10'000;
    return std::clamp<std::uint64_t>(v, 2'000'000, 60'000'000);
}

}  // namespace zavrin::desktop
