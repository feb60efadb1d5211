#include "viewer_cache/display_levels.hpp"

#include <algorithm>

namespace zavrin::desktop {

namespace {

std::uint64_t points_up_to(const DisplayLevelItem& item, std::uint64_t level) {
    std::uint64_t sum = 0;
    for (std::uint64_t l = 0; l <= level; ++l) sum += item.level_points[l];
    return sum;
}

std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) {
    return n / d + (n % d != 0 ? 1 : 0);
}

std::uint64_t wanted_level(const DisplayLevelItem& item, double base_spacing, double min_pixel_spacing) {
    for (std::uint64_t i = 3; i >= 1; --i) {
        const double spacing = static_cast<double>(1u << (3 - i)) * base_spacing * item.scale;
        if (spacing >= min_pixel_spacing) return i;
    }
    return 0;
}

std::uint64_t thinned_sum(std::span<const DisplayLevelItem> items, std::uint64_t stride) {
    std::uint64_t sum = 0;
    for (const DisplayLevelItem& item : items) sum += ceil_div(item.level_points[0], stride);
    return sum;
}

// The smallest stride that brings every item's level 0, thinned by it, within the budget (the
// thinned sum only falls as the stride grows); at most the largest level 0, one point per item.
std::uint64_t common_stride(std::span<const DisplayLevelItem> items, std::uint64_t level0_total,
                            std::uint64_t budget) {
    std::uint64_t high = 1;
    for (const DisplayLevelItem& item : items) high = std::max(high, item.level_points[0]);
    std::uint64_t low = std::min(high, ceil_div(level0_total, budget));
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (thinned_sum(items, middle) <= budget) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// Every item at level 0 with one stride, so that a cloud over the budget is thinned evenly
// rather than shown as its nearest chunks whole and its farther ones missing. Only when there are
// more chunks than points to spend are the farthest left out.
std::vector<DisplayLevelChoice> thin_level_zero(std::span<const DisplayLevelItem> items,
                                                std::uint64_t level0_total, std::uint64_t budget) {
    std::vector<DisplayLevelChoice> choices(items.size());
    const std::uint64_t stride = budget > 0 ? common_stride(items, level0_total, budget) : 1;
    std::uint64_t remaining = budget;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::uint64_t n = items[k].level_points[0];
        DisplayLevelChoice& choice = choices[k];
        choice.stride = stride;
        choice.points = n == 0 ? 0 : ceil_div(n, stride);
        if (choice.points > remaining) {
            choice.draw = false;
            choice.points = 0;
            choice.stride = 1;
        }
        remaining -= choice.points;
    }
    return choices;
}

// The coarsest levels fit together: each item in turn takes the finest wanted level the rest of
// the budget allows, nearest first, and a farther item that finds too little left has its level 0
// thinned or is left out.
std::vector<DisplayLevelChoice> spend_nearest_first(std::span<const DisplayLevelItem> items,
                                                    double base_spacing, double min_pixel_spacing,
                                                    std::uint64_t budget, bool& limited) {
    std::vector<DisplayLevelChoice> choices;
    choices.reserve(items.size());
    std::uint64_t remaining = budget;
    for (const DisplayLevelItem& item : items) {
        const std::uint64_t wanted = wanted_level(item, base_spacing, min_pixel_spacing);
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
                choice.stride = ceil_div(n, remaining);
                choice.points = ceil_div(n, choice.stride);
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

}  // namespace

std::vector<DisplayLevelChoice> select_display_levels(std::span<const DisplayLevelItem> items,
                                                      double base_spacing, double min_pixel_spacing,
                                                      std::uint64_t budget, bool& limited) {
    limited = false;
    std::uint64_t level0_total = 0;
    for (const DisplayLevelItem& item : items) level0_total += item.level_points[0];
    if (level0_total > budget) {
        limited = true;
        return thin_level_zero(items, level0_total, budget);
    }
    return spend_nearest_first(items, base_spacing, min_pixel_spacing, budget, limited);
}

std::uint64_t gpu_point_budget(std::uint64_t mib) {
    if (mib == 0) return 8'000'000;
    const std::uint64_t v = mib > 6'000 ? 60'000'000 : mib * 10'000;
    return std::clamp<std::uint64_t>(v, 2'000'000, 60'000'000);
}

}  // namespace zavrin::desktop
