#pragma once

// Floating-point grey images for the image-processing code, and their pyramids.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavrin::camera {

struct LumaImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<float> values;  // row by row, width x height
};

// Level 0 the full image, each further level half the size of the one before.
using ImagePyramid = std::vector<LumaImage>;

// The 2x2 cell a bilinear sample at (x, y) reads: the base pixel (floor(x), floor(y)) clamped
// into [0, w - 2] x [0, h - 2], so a point past the last column or row extrapolates from the
// edge cell. The image must have at least 2x2 pixels. Inline: the trackers sample in their
// innermost loops.
struct BilinearCell {
    float f00 = 0.0f;  // the base pixel
    float f10 = 0.0f;  // one column to the right
    float f01 = 0.0f;  // one row down
    float f11 = 0.0f;  // both
    double fx = 0.0;   // x less the base column
    double fy = 0.0;   // y less the base row
};
inline BilinearCell bilinear_cell(const LumaImage& image, double x, double y) {
    const int w = image.width;
    const int h = image.height;
    const int column = std::clamp(static_cast<int>(std::floor(x)), 0, std::max(w - 2, 0));
    const int row = std::clamp(static_cast<int>(std::floor(y)), 0, std::max(h - 2, 0));
    const std::size_t i =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(column);
    const std::size_t below = i + static_cast<std::size_t>(w);
    const auto& v = image.values;
    return {v[i], v[i + 1], v[below], v[below + 1], x - column, y - row};
}

// Bilinear value from single-precision weights, as the odometry's tracking and photometric
// rows compute it.
inline float bilinear_sample(const LumaImage& image, double x, double y) {
    const BilinearCell c = bilinear_cell(image, x, y);
    const auto fx = static_cast<float>(c.fx);
    const auto fy = static_cast<float>(c.fy);
    return (1.0f - fx) * (1.0f - fy) * c.f00 + fx * (1.0f - fy) * c.f10 + (1.0f - fx) * fy * c.f01 +
           fx * fy * c.f11;
}

// Bilinear value from double-precision weights, as patch extraction and the calibration's
// appearance check compute it; the two differ in the last bits.
inline double bilinear_sample_double(const LumaImage& image, double x, double y) {
    const BilinearCell c = bilinear_cell(image, x, y);
    return (1.0 - c.fx) * (1.0 - c.fy) * c.f00 + c.fx * (1.0 - c.fy) * c.f10 + (1.0 - c.fx) * c.fy * c.f01 +
           c.fx * c.fy * c.f11;
}

// Half the width and height (an odd last column or row is dropped), each value the average of
// its 2x2 block. A zero width or height keeps the size fields and has no values.
LumaImage downsample_half(const LumaImage& image);

// At most `levels` levels; building stops before a level narrower or lower than 4 pixels.
// Empty for an image without values or a level count of 0 or less.
ImagePyramid build_image_pyramid(const LumaImage& image, int levels);
// The same, taking the image over as level 0 instead of copying it.
ImagePyramid build_image_pyramid(LumaImage&& image, int levels);

}  // namespace zavrin::camera
