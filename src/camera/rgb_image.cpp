#include "camera/rgb_image.hpp"

#include <cmath>
#include <cstddef>

namespace zavrin::camera {

std::optional<std::array<float, 3>> RgbImage::sample_bilinear(double x, double y) const {
    if (width < 2 || height < 2 || bytes.size() != static_cast<std::size_t>(width) * height * 3) {
        return std::nullopt;
    }
    if (!(x >= 0.0 && y >= 0.0 && x <= static_cast<double>(width - 1) - 1.0 &&
          y <= static_cast<double>(height - 1) - 1.0)) {
        return std::nullopt;
    }
    const double x_floor = std::floor(x);
    const double y_floor = std::floor(y);
    const auto x0 = static_cast<std::size_t>(x_floor);
    const auto y0 = static_cast<std::size_t>(y_floor);
    const auto fx = static_cast<float>(x - x_floor);
    const auto fy = static_cast<float>(y - y_floor);
    auto at = [this](std::size_t col, std::size_t row, std::size_t c) {
        return static_cast<float>(bytes[(row * width + col) * 3 + c]);
    };
    std::array<float, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        out[c] = (1.0f - fx) * (1.0f - fy) * at(x0, y0, c) + fx * (1.0f - fy) * at(x0 + 1, y0, c) +
                 (1.0f - fx) * fy * at(x0, y0 + 1, c) + fx * fy * at(x0 + 1, y0 + 1, c);
    }
    return out;
}

}  // namespace zavrin::camera
