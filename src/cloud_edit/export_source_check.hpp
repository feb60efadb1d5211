#pragma once

// The LAS/LAZ export reads its source twice: once for the header's count, counts by return and
// bounds, which LASzip writes before the first point, and once to write the points. The second
// pass tallies what it writes in the terms of the first, and the source's stamp is taken before,
// between and after the passes, so that a source whose contents changed meanwhile is refused
// rather than written under a header that does not describe its points. Only a change of the
// contents is refused: a source whose mode, owner or access time was touched is the same source.

#include "platform/file_stamp.hpp"
#include "pointfiles/point_stream.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zavrin::desktop {

inline constexpr const char* source_changed_sentence = "the source changed while it was exported";
inline constexpr const char* source_changed_since_opened_sentence =
    "the source file changed since it was opened; reopening it shows what it now holds";
// The same for a cloud shown through the viewer cache, which is then marked as outdated.
inline constexpr const char* cache_outdated_sentence =
    "the viewer cache was built from an earlier version of the source file; the next open rebuilds it "
    "and shows what the file now holds";

// The integer grid the written file stores its coordinates on.
struct ExportGrid {
    Vec3d scale{};
    Vec3d offset{};
};

// The stored integer of one coordinate, rounded to nearest with halves away from zero as LASzip
// rounds; none when it does not fit the 32-bit field.
std::optional<std::int32_t> quantise(double value, double scale, double offset);

// What a pass saw of the points it kept. The digest is the sum of a hash of each kept point with
// its place among the source's points, so that a pass may tally the ranges of a source side by
// side and add their tallies up. Coordinates enter it as the bits of the doubles the pass read:
// every reader of a file on a grid computes them as integer × scale + offset, so both passes agree
// on them whichever reader computed them, even on a grid too fine for its offset to give its
// integers back; a file without a grid is read through the same reader both times.
struct KeptTally {
    std::uint64_t count = 0;
    // Points by return number 1 to 15, as the header counts them: a point whose writer numbered
    // no return (0) is counted under none.
    std::array<std::uint64_t, 15> by_return{};
    std::uint64_t digest = 0;
    bool operator==(const KeptTally&) const = default;

    // The kept point at place `index` of the source, and its return byte (return number in the
    // low four bits).
    void add(std::uint64_t index, const Vec3d& position, std::uint8_t returns);
    // The tally of another range of the source's points added to this one.
    void add(const KeptTally& other);
};

// The least and greatest stored integer of each axis of the points written.
struct IntegerExtent {
    std::array<std::int64_t, 3> min{};
    std::array<std::int64_t, 3> max{};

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
    // True while the file's contents are those the first pass read: same file, size and
    // modification time.
    bool unchanged() const;
    // True while nothing at all about the file changed, its mode, owner and times included. A
    // pass that fails on a file that was touched, even with its modification time kept, is told
    // as a change of the source rather than as a fault of the file.
    bool untouched() const;

private:
    std::filesystem::path path_;
    std::optional<platform::FileStamp> first_;
};

// Refuses a source that no longer holds what the editor opened. Left untouched since the export
// began, it changed before: the view shows what the file no longer holds, and reopening it shows
// what it does. Otherwise it changed while it was exported.
template <typename Outcome>
void refuse_as_not_opened(const SourceWatch& watch, Outcome& outcome) {
    outcome.source_changed_since_opened = watch.untouched();
    outcome.message =
        outcome.source_changed_since_opened ? source_changed_since_opened_sentence : source_changed_sentence;
}

}  // namespace zavrin::desktop
