#pragma once

// Floating-point grey images for the image-processing code, and their pyramids.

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

// Half the width and height (an odd last column or row is dropped), each value the average of
// its 2x2 block. A zero width or height keeps the size fields and has no values.
LumaImage downsample_half(const LumaImage& image);

// At most `levels` levels; building stops before a level narrower or lower than 4 pixels.
// Empty for an image without values or a level count of 0 or less.
ImagePyramid build_image_pyramid(const LumaImage& image, int levels);
// The same, taking the image over as level 0 instead of copying it.
ImagePyramid build_image_pyramid(LumaImage&& image, int levels);

}  // namespace zavrin::camera
