/*
 * Reduces a luma image to a sharpness figure and to brightness statistics, each in a single pass
 * and without shared state.
 */
#include "calibration/frame_quality.hpp"

#include <cmath>
#include <cstddef>

namespace zavrin::desktop {

double frame_sharpness(const camera::LumaImage& image) {
    const std::int64_t w = image.width;
    const std::int64_t h = image.height;
    // Also ensures at least one interior pixel, so the divisor at the end cannot be 0.
    if (w < 3 || h < 3 || image.values.size() < static_cast<std::size_t>(w * h)) return 0.0;
    const auto at = [&](std::int64_t x, std::int64_t y) {
        return static_cast<double>(image.values[static_cast<std::size_t>(y * w + x)]);
    };
    // Flat areas and even ramps add nothing, only changes of slope do: a centre of 20 among four
    // neighbours of 10 adds |40 - 80| = 40.
    double sum = 0.0;
    for (std::int64_t y = 1; y <= h - 2; ++y)
        for (std::int64_t x = 1; x <= w - 2; ++x)
            sum += std::abs(at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4.0 * at(x, y));
    return sum / static_cast<double>((w - 2) * (h - 2));
}

// Both levels are inclusive. Values 0, 10, 100, 255 with levels 10 and 250 give mean 91.25, dark
// 0.5 and bright 0.25.
LumaStatistics luma_statistics(const camera::LumaImage& image, double dark_level, double bright_level) {
    LumaStatistics statistics;
    if (image.values.empty()) return statistics;
    double sum = 0.0;
    std::size_t dark = 0;
    std::size_t bright = 0;
    for (const float value : image.values) {
        sum += value;
        if (value <= dark_level) ++dark;
        if (value >= bright_level) ++bright;
    }
    const auto count = static_cast<double>(image.values.size());
    statistics.mean = sum / count;
    statistics.dark_fraction = static_cast<double>(dark) / count;
    statistics.bright_fraction = static_cast<double>(bright) / count;
    return statistics;
}

}  // namespace zavrin::desktop
