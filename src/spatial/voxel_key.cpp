/*
 * Maps points to integer cells and cells to hashes: a point yields a key when all three axes have
 * a valid index, and a key's hash starts from x and folds in y, then z.
 */
#include "spatial/voxel_key.hpp"

#include <cmath>

namespace zavrin::slam {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t fnv1a_little_endian(std::uint64_t bits, int byte_count) {
    std::uint64_t hash = kFnvOffsetBasis;
    for (int i = 0; i < byte_count; ++i) {
        // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's
        // byte order.
        hash ^= (bits >> (8 * i)) & 0xffU;
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

std::uint64_t hash_key_component(std::int64_t component) {
    return fnv1a_little_endian(static_cast<std::uint64_t>(component), 8);
}

std::uint64_t hash_key_component(std::int32_t component) {
    // Going through uint32_t avoids sign extension: -1 feeds four 0xff bytes.
    return fnv1a_little_endian(static_cast<std::uint32_t>(component), 4);
}

std::uint64_t fold_key_hash(std::uint64_t running, std::uint64_t component_hash) {
    // The shifted copies of running make the fold depend on component order.
    return running ^ (component_hash + 0x9e3779b97f4a7c15ULL + (running << 6) + (running >> 2));
}

std::size_t VoxelKeyHash::operator()(const VoxelKey& key) const noexcept {
    std::uint64_t hash = hash_key_component(key.x);
    hash = fold_key_hash(hash, hash_key_component(key.y));
    hash = fold_key_hash(hash, hash_key_component(key.z));
    return static_cast<std::size_t>(hash);
}

std::optional<std::int64_t> voxel_index_of(double coordinate, double voxel_size) {
    // Floor, not truncation: -0.05 at size 0.1 gives cell -1, so cell 0 is not twice as wide.
    const double cell = std::floor(coordinate / voxel_size);
    constexpr double kLimit = static_cast<double>(kMaxVoxelKey);
    // This must precede the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(cell) || cell > kLimit || cell < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(cell);
}

std::optional<VoxelKey> voxel_key_of(const Eigen::Vector3d& point, double voxel_size) {
    const auto x = voxel_index_of(point.x(), voxel_size);
    const auto y = voxel_index_of(point.y(), voxel_size);
    const auto z = voxel_index_of(point.z(), voxel_size);
    if (!x || !y || !z) {
        return std::nullopt;
    }
    return VoxelKey{*x, *y, *z};
}

}  // namespace zavrin::slam
