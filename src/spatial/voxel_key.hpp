#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zavrin::slam {

// Integer cell of a point: per axis floor(coordinate / voxel size).
struct VoxelKey {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    friend bool operator==(const VoxelKey&, const VoxelKey&) = default;
};

// Largest cell index (in magnitude) a key may hold; keeps key arithmetic such as key + radius
// far from signed overflow.
inline constexpr std::int64_t kMaxVoxelKey = std::int64_t{1} << 60;

// 64-bit FNV-1a over the little-endian bytes of one key component. Inline, as is the rest of
// the key arithmetic: the map hashes up to 27 keys per point of every scan, and out of line the
// three components' multiply chains run one after the other instead of side by side.
[[gnu::always_inline]] inline std::uint64_t fnv1a_little_endian(std::uint64_t bits, int byte_count) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
#pragma GCC unroll 8
    for (int i = 0; i < byte_count; ++i) {
        hash ^= (bits >> (8 * i)) & 0xffU;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
[[gnu::always_inline]] inline std::uint64_t hash_key_component(std::int64_t component) {
    return fnv1a_little_endian(static_cast<std::uint64_t>(component), 8);
}
inline std::uint64_t hash_key_component(std::int32_t component) {
    return fnv1a_little_endian(static_cast<std::uint32_t>(component), 4);
}
// Folds the hash of a further component into the running key hash.
inline std::uint64_t fold_key_hash(std::uint64_t running, std::uint64_t component_hash) {
    return running ^ (component_hash + 0x9e3779b97f4a7c15ULL + (running << 6) + (running >> 2));
}

struct VoxelKeyHash {
    std::size_t operator()(const VoxelKey& key) const noexcept {
        std::uint64_t hash = hash_key_component(key.x);
        hash = fold_key_hash(hash, hash_key_component(key.y));
        hash = fold_key_hash(hash, hash_key_component(key.z));
        return static_cast<std::size_t>(hash);
    }
};

// The cell index of one coordinate, or nothing when the value is not finite or the cell would
// lie outside +-kMaxVoxelKey. A non-finite value is never converted to an integer.
[[gnu::always_inline]] inline std::optional<std::int64_t> voxel_index_of(double coordinate,
                                                                         double voxel_size) {
    const double cell = std::floor(coordinate / voxel_size);
    constexpr double kLimit = static_cast<double>(kMaxVoxelKey);
    if (!std::isfinite(cell) || cell > kLimit || cell < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(cell);
}

// The key of a point, or nothing when any axis has no valid index (see voxel_index_of).
inline std::optional<VoxelKey> voxel_key_of(const Eigen::Vector3d& point, double voxel_size) {
    const auto x = voxel_index_of(point.x(), voxel_size);
    const auto y = voxel_index_of(point.y(), voxel_size);
    const auto z = voxel_index_of(point.z(), voxel_size);
    if (!x || !y || !z) {
        return std::nullopt;
    }
    return VoxelKey{*x, *y, *z};
}

}  // namespace zavrin::slam
