#include "camera/luma_image.hpp"

#include <cstddef>

namespace zavrin::camera {
namespace {

constexpr std::int32_t kSmallestLevel = 4;

}  // namespace

LumaImage downsample_half(const LumaImage& image) {
    LumaImage half;
    half.width = image.width / 2;
    half.height = image.height / 2;
    // A value list shorter than its size fields would be read past its end.
    if (half.width <= 0 || half.height <= 0 ||
        image.values.size() <
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        return half;
    }
    const auto stride = static_cast<std::size_t>(image.width);
    half.values.resize(static_cast<std::size_t>(half.width) * static_cast<std::size_t>(half.height));
    for (std::int32_t row = 0; row < half.height; ++row) {
        const float* top = image.values.data() + static_cast<std::size_t>(2 * row) * stride;
        const float* bottom = top + stride;
        float* out =
            half.values.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(half.width);
        for (std::int32_t col = 0; col < half.width; ++col) {
            const std::size_t left = static_cast<std::size_t>(2 * col);
            out[col] = ((top[left + 1] + top[left]) + bottom[left] + bottom[left + 1]) * 0.25f;
        }
    }
    return half;
}

ImagePyramid build_image_pyramid(const LumaImage& image, int levels) {
    if (image.values.empty() || levels <= 0) {
        return {};
    }
    return build_image_pyramid(LumaImage(image), levels);
}

ImagePyramid build_image_pyramid(LumaImage&& image, int levels) {
    ImagePyramid pyramid;
    if (image.values.empty() || levels <= 0) {
        return pyramid;
    }
    pyramid.reserve(static_cast<std::size_t>(levels));
    pyramid.push_back(std::move(image));
    for (int level = 1; level < levels; ++level) {
        LumaImage half = downsample_half(pyramid.back());
        if (half.width < kSmallestLevel || half.height < kSmallestLevel || half.values.empty()) {
            break;
        }
        pyramid.push_back(std::move(half));
    }
    return pyramid;
}

}  // namespace zavrin::camera
