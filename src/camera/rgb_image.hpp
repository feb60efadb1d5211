#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::camera {

// 8-bit image in red, green, blue order, three bytes per pixel, row by row.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;

    // Bilinear colour at (x, y) on the 0-255 scale; nothing outside [0, W - 2] x [0, H - 2]
    // or when the byte count does not match the size.
    std::optional<std::array<float, 3>> sample_bilinear(double x, double y) const;
};

}  // namespace zavrin::camera
