#pragma once

#include <Eigen/Core>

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

// 64-bit FNV-1a over the little-endian bytes of one key component.
std::uint64_t hash_key_component(std::int64_t component);
std::uint64_t hash_key_component(std::int32_t component);
// Folds the hash of a further component into the running key hash.
std::uint64_t fold_key_hash(std::uint64_t running, std::uint64_t component_hash);

struct VoxelKeyHash {
    std::size_t operator()(const VoxelKey& key) const noexcept;
};

// The cell index of one coordinate, or nothing when the value is not finite or the cell would
// lie outside +-kMaxVoxelKey. A non-finite value is never converted to an integer.
std::optional<std::int64_t> voxel_index_of(double coordinate, double voxel_size);

// The key of a point, or nothing when any axis has no valid index (see voxel_index_of).
std::optional<VoxelKey> voxel_key_of(const Eigen::Vector3d& point, double voxel_size);

}  // namespace zavrin::slam
