/*
 * Builds raw 8-bit grey frames in memory from a function giving each pixel's level; the flat
 * variant passes a constant.
 */
#pragma once

// Raw grey camera frames for the photometric tests.

#include "camera/camera_frame.hpp"

#include <cstdint>
#include <functional>

namespace zavrin::desktop::test {

inline camera::CameraFrame grey_frame(
    std::uint32_t width, std::uint32_t height, double exposure_s,
    const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& level) {
    camera::CameraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixel_format = camera::PixelFormat::Grey8;
    frame.exposure_time_s = exposure_s;
    // One byte per pixel, rows without padding, so a flat frame holds 64 * 48 = 3072 bytes.
    // Widening before the multiplication avoids 32-bit overflow.
    frame.bytes.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            frame.bytes[std::size_t(y) * width + x] = level(x, y);
        }
    }
    return frame;
}

inline camera::CameraFrame flat_frame(double exposure_s, std::uint8_t level = 100) {
    return grey_frame(64, 48, exposure_s, [level](std::uint32_t, std::uint32_t) { return level; });
}

}  // namespace zavrin::desktop::test
