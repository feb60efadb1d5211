#include "cloud_edit/export_source_check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t fnv_prime = 0x0000'0100'0000'01B3ULL;

// FNV-1a over the value's eight bytes.
std::uint64_t mix(std::uint64_t digest, std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
        digest = (digest ^ (value & 0xFF)) * fnv_prime;
        value >>= 8;
    }
    return digest;
}

}  // namespace

std::optional<std::int32_t> quantise(double value, double scale, double offset) {
    const double scaled = std::round((value - offset) / scale);
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return std::nullopt;
    return static_cast<std::int32_t>(scaled);
}

void KeptTally::add(const Vec3d& position, std::uint8_t returns,
                    const std::optional<CoordinateGrid>& source_grid) {
    ++count;
    const unsigned r = returns & 0x0Fu;
    if (r >= 1) ++by_return[r - 1];
    for (std::size_t a = 0; a < 3; ++a) {
        const std::optional<std::int32_t> stored =
            source_grid ? quantise(position[a], source_grid->scale[a], source_grid->offset[a]) : std::nullopt;
        digest = mix(digest, stored ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(*stored))
                                    : std::bit_cast<std::uint64_t>(position[a]));
    }
    digest = mix(digest, returns);
}

void IntegerExtent::add(std::int32_t x, std::int32_t y, std::int32_t z) {
    const std::array<std::int64_t, 3> stored{x, y, z};
    for (std::size_t a = 0; a < 3; ++a) {
        min[a] = std::min(min[a], stored[a]);
        max[a] = std::max(max[a], stored[a]);
    }
}

std::optional<IntegerExtent> IntegerExtent::of_corners(const Vec3d& least, const Vec3d& greatest,
                                                       const ExportGrid& grid) {
    IntegerExtent extent;
    for (std::size_t a = 0; a < 3; ++a) {
        // Rounding is monotonic, so the corners' integers bound every point's; a negative scale
        // turns them round.
        const auto one = quantise(least[a], grid.scale[a], grid.offset[a]);
        const auto other = quantise(greatest[a], grid.scale[a], grid.offset[a]);
        if (!one || !other) return std::nullopt;
        extent.min[a] = std::min(*one, *other);
        extent.max[a] = std::max(*one, *other);
    }
    return extent;
}

std::array<Vec3d, 2> IntegerExtent::corners(const ExportGrid& grid) const {
    std::array<Vec3d, 2> corners{};
    for (std::size_t a = 0; a < 3; ++a) {
        const double one = static_cast<double>(min[a]) * grid.scale[a] + grid.offset[a];
        const double other = static_cast<double>(max[a]) * grid.scale[a] + grid.offset[a];
        corners[0][a] = std::min(one, other);
        corners[1][a] = std::max(one, other);
    }
    return corners;
}

SourceWatch::SourceWatch(const std::filesystem::path& path)
    : path_(path), first_(platform::file_stamp(path)) {}

bool SourceWatch::unchanged() const {
    return first_.has_value() && platform::file_stamp(path_) == first_;
}

}  // namespace zavrin::desktop
