/*
 * Gives the export the means to tell whether two passes over a source saw the same points. Each
 * pass adds its kept points to a tally of counts and an order-independent digest, and tallies of
 * separate ranges can be summed before comparing. Extents are worked out on the integer grid and
 * turned back into coordinates, while the watch compares file stamps with the one taken at its
 * construction.
 */
#include "cloud_edit/export_source_check.hpp"

#include "pointfiles/record_digest.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zavrin::desktop {

std::optional<std::int32_t> quantise(double value, double scale, double offset) {
    const double scaled = std::round((value - offset) / scale);
    // Checked before the cast, which is undefined for a double out of range. The negated form also
    // refuses NaN, and a zero scale ends here as infinity or NaN. For example, 12.34 with offset
    // 10 and scale 0.01 is stored as 234.
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return std::nullopt;
    return static_cast<std::int32_t>(scaled);
}

void KeptTally::add(std::uint64_t index, const Vec3d& position, std::uint8_t returns) {
    ++count;
    // The mask keeps r at 15 or less, so r - 1 stays inside the array. A byte of 0x21 counts as
    // return 1, yet the digest takes the whole byte.
    const unsigned r = returns & 0x0Fu;
    if (r >= 1) ++by_return[r - 1];
    // Each word through a multiplication by an odd constant and the whole through a bijection, so
    // a point that differs in one coordinate or its return byte always changes its term.
    const std::uint64_t point =
        std::bit_cast<std::uint64_t>(position[0]) * 0x9E37'79B9'7F4A'7C15ULL ^
        std::rotl(std::bit_cast<std::uint64_t>(position[1]) * 0xC2B2'AE3D'27D4'EB4FULL, 21) ^
        std::rotl(std::bit_cast<std::uint64_t>(position[2]) * 0x1656'67B1'9E37'79F9ULL, 42) ^
        std::rotl(index * 0xD6E8'FEB8'6659'FD93ULL, 11) ^ returns;
    // Unsigned addition wraps and ignores order, which lets ranges be tallied separately.
    digest += spread_bits(point);
}

void KeptTally::add(const KeptTally& other) {
    count += other.count;
    for (std::size_t r = 0; r < by_return.size(); ++r) by_return[r] += other.by_return[r];
    digest += other.digest;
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
        // With scale -0.01 and offset 0, corners 1 and 2 become -100 and -200, so the extent is
        // -200 to -100.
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
        // A negative scale reverses the ends here too: -200 and -100 at -0.01 give 2 and 1, put
        // back in order.
        corners[0][a] = std::min(one, other);
        corners[1][a] = std::max(one, other);
    }
    return corners;
}

SourceWatch::SourceWatch(const std::filesystem::path& path)
    : path_(path), first_(platform::file_stamp(path)) {}

bool SourceWatch::unchanged() const {
    const std::optional<platform::FileStamp> now = platform::file_stamp(path_);
    // A stamp missing at either time counts as a change.
    return first_ && now && now->same_contents_as(*first_);
}

bool SourceWatch::untouched() const {
    // Two empty optionals compare equal, so without the first test a file that could never be
    // stamped would pass as untouched.
    return first_.has_value() && platform::file_stamp(path_) == first_;
}

}  // namespace zavrin::desktop
