#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

namespace zavrin::platform {

// Float-to-integer conversions that never hit undefined behaviour: NaN, infinities and values
// outside the target's range give no value instead.

// Rounds to the nearest integer, halves away from zero.
template <std::integral T>
std::optional<T> round_to(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double rounded = std::round(value);
    // Both limits are exact powers of two (or zero) in double, so the comparison is exact.
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double beyond_max = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (rounded < lowest || rounded >= beyond_max) {
        return std::nullopt;
    }
    return static_cast<T>(rounded);
}

// Truncates toward zero.
template <std::integral T>
std::optional<T> truncate_to(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(value);
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double beyond_max = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (truncated < lowest || truncated >= beyond_max) {
        return std::nullopt;
    }
    return static_cast<T>(truncated);
}

// Truncates toward zero and clamps to the target's range; NaN gives `if_nan`.
template <std::integral T>
T truncate_saturating(double value, T if_nan = T{}) {
    if (std::isnan(value)) {
        return if_nan;
    }
    if (auto result = truncate_to<T>(value)) {
        return *result;
    }
    return value < 0 ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
}

// Narrows a double to float; values beyond float's range become the infinity of their sign
// instead of an undefined conversion, NaN stays NaN.
inline float narrow_to_float(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -largest) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace zavrin::platform
