#pragma once

// The LAS/LAZ export reads its source twice: once for the header's count, counts by return and
// bounds, which LASzip writes before the first point, and once to write the points. The second
// pass tallies what it writes in the terms of the first, and the source's stamp is taken before,
// between and after the passes, so that a source that changed meanwhile is refused rather than
// written under a header that does not describe its points.

#include "platform/file_stamp.hpp"
#include "pointfiles/point_stream.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zavrin::desktop {

inline constexpr const char* source_changed_sentence = "the source changed while it was exported";

// The integer grid the written file stores its coordinates on.
struct ExportGrid {
    Vec3d scale{};
    Vec3d offset{};
};

// The stored integer of one coordinate, rounded to nearest with halves away from zero as LASzip
// rounds; none when it does not fit the 32-bit field.
std::optional<std::int32_t> quantise(double value, double scale, double offset);

// What a pass saw of the points it kept, in order. Coordinates enter the digest as the integers
// of the source's own grid, on which both passes agree whichever reader computed them, or as
// their bits for a source without a grid, which both passes read through the same reader.
struct KeptTally {
    std::uint64_t count = 0;
    // Points by return number 1 to 15, as the header counts them: a point whose writer numbered
    // no return (0) is counted under none.
    std::array<std::uint64_t, 15> by_return{};
    std::uint64_t digest = 0xCBF2'9CE4'8422'2325ULL;
    bool operator==(const KeptTally&) const = default;

    // One kept point and its return byte (return number in the low four bits).
    void add(const Vec3d& position, std::uint8_t returns, const std::optional<CoordinateGrid>& source_grid);
};

// The least and greatest stored integer of each axis over the points written.
struct IntegerExtent {
    std::array<std::int64_t, 3> min{INT64_MAX, INT64_MAX, INT64_MAX};
    std::array<std::int64_t, 3> max{INT64_MIN, INT64_MIN, INT64_MIN};
    bool operator==(const IntegerExtent&) const = default;

    void add(std::int32_t x, std::int32_t y, std::int32_t z);
    // The extent of points that lie between least and greatest corner on the grid; none when a
    // corner does not fit it.
    static std::optional<IntegerExtent> of_corners(const Vec3d& least, const Vec3d& greatest,
                                                   const ExportGrid& grid);
    // The least and greatest corner as a reader of the written file computes them (integer ×
    // scale + offset).
    std::array<Vec3d, 2> corners(const ExportGrid& grid) const;
};

// The source's stamp as the export found it before its first pass; checked again before the
// second pass opens the file and after it has read it.
class SourceWatch {
public:
    explicit SourceWatch(const std::filesystem::path& path);
    // True while the file is the one the first pass read: same file, size, times.
    bool unchanged() const;

private:
    std::filesystem::path path_;
    std::optional<platform::FileStamp> first_;
};

}  // namespace zavrin::desktop
