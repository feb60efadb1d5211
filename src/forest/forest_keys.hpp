#pragma once

// Voxel and column keys of the forest stages: floor(coordinate / cell) per axis.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zavrin::forest {

// floor(value / cell) as a 32-bit index; values beyond its range are clamped, NaN gives 0.
inline std::int32_t cell_index_32(double value, double cell) {
    const double c = std::floor(value / cell);
    if (std::isnan(c)) return 0;
    return static_cast<std::int32_t>(std::clamp(c, -2147483648.0, 2147483647.0));
}

struct VoxelKey {
    std::int32_t ix = 0;
    std::int32_t iy = 0;
    std::int32_t iz = 0;
    friend bool operator==(const VoxelKey&, const VoxelKey&) = default;
};

struct VoxelKeyHash {
    std::size_t operator()(const VoxelKey& k) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{static_cast<std::uint32_t>(k.ix)} * 73856093u) ^
                                        (std::uint64_t{static_cast<std::uint32_t>(k.iy)} * 19349663u) ^
                                        (std::uint64_t{static_cast<std::uint32_t>(k.iz)} * 83492791u));
    }
};

struct ColumnKey {
    std::int32_t ix = 0;
    std::int32_t iy = 0;
    friend bool operator==(const ColumnKey&, const ColumnKey&) = default;
};

struct ColumnKeyHash {
    std::size_t operator()(const ColumnKey& k) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{static_cast<std::uint32_t>(k.ix)} * 73856093u) ^
                                        (std::uint64_t{static_cast<std::uint32_t>(k.iy)} * 19349663u));
    }
};

}  // namespace zavrin::forest
