#pragma once

#include "pointfiles/point_stream.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

// A named per-point value carried into LAS/LAZ as a 32-bit float extra-bytes attribute.
struct ExtraAttribute {
    std::string name;
    std::string description;
    std::vector<float> values;  // one per point
};

// Colour channel on a 0-255 scale to a byte: nearest (halves away from zero), then clamped.
// NaN has no nearest value and becomes 0.
inline std::uint8_t rounded_colour_byte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(value));
}

// The same channel truncated toward zero (the E57 writer's rule).
inline std::uint8_t truncated_colour_byte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value);
}

// An attribute list is usable when it is absent (empty) or has one entry per point.
template <typename T>
bool is_absent_or_per_point(std::span<const T> values, std::size_t point_count) {
    return values.empty() || values.size() == point_count;
}

}  // namespace zavrin::desktop
