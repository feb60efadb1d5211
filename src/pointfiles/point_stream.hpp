#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

// Every file format read here is little-endian, and records are decoded by copying bytes.
static_assert(std::endian::native == std::endian::little);

using Vec3d = std::array<double, 3>;
using Vec3f = std::array<float, 3>;

// The largest absolute coordinate any reader hands out; beyond it the renderer loses precision.
inline constexpr double render_safe_coordinate_limit = 1e12;

// The integer grid a file stores its coordinates on: its reader computes each coordinate as
// integer * scale + offset.
struct CoordinateGrid {
    Vec3d scale{1, 1, 1};
    Vec3d offset{};
};

// One batch of points; the six lists run in parallel (entry i of each filled list is point i).
struct PointChunk {
    std::vector<Vec3d> positions;
    std::vector<float> intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint8_t> returns;
    std::vector<double> gps_times;
    // The digest of the records these points were read from (record_digest.hpp); 0 from a reader
    // that keeps none.
    std::uint64_t record_digest = 0;

    void clear() noexcept {
        positions.clear();
        intensities.clear();
        colours.clear();
        classes.clear();
        returns.clear();
        gps_times.clear();
        record_digest = 0;
    }
};

// The least and greatest corner of a file's points as its header declares them.
struct DeclaredBounds {
    Vec3d min{};
    Vec3d max{};
};

// Declared bounds from a header, or none unless every value is finite, no minimum exceeds its
// maximum and the box spans something: a writer that left them unset (zeros) must not frame a view.
inline std::optional<DeclaredBounds> usable_declared_bounds(const Vec3d& min, const Vec3d& max) {
    bool spans = false;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(min[axis]) || !std::isfinite(max[axis]) || min[axis] > max[axis])
            return std::nullopt;
        spans = spans || min[axis] < max[axis];
    }
    if (!spans) return std::nullopt;
    return DeclaredBounds{min, max};
}

struct PointStreamLimits {
    std::uint64_t max_points = 5'000'000'000ULL;
    std::uint64_t max_bytes = 68'719'476'736ULL;    // 64 GiB
    std::uint64_t max_header_bytes = 4'194'304ULL;  // 4 MiB
    // Decoded points a reader may hold beyond the chunk it hands out (blocks that decoders on
    // other threads finished ahead of the caller).
    std::uint64_t max_decoded_bytes = 67'108'864ULL;  // 64 MiB
};

// A point file read in file order, in chunks, for as many passes as the caller wants.
class PointStreamSource {
public:
    PointStreamSource() = default;
    PointStreamSource(const PointStreamSource&) = delete;
    PointStreamSource& operator=(const PointStreamSource&) = delete;
    virtual ~PointStreamSource() = default;

    virtual std::uint64_t point_count() const = 0;
    virtual bool has_intensity() const = 0;
    virtual bool has_rgb() const = 0;
    virtual bool has_classification() const { return false; }
    virtual bool has_returns() const { return false; }
    virtual bool has_gps_time() const { return false; }
    virtual bool gps_time_is_adjusted() const { return false; }
    virtual const std::string& format_name() const = 0;
    virtual const std::filesystem::path& path() const = 0;
    virtual const std::string& crs_wkt() const;
    // The GeoTIFF keys a file gives its coordinate system in, named with their values ("GTModelTypeGeoKey
    // 1, ProjectedCSTypeGeoKey 3598"); empty when it has none. They are not read as a coordinate
    // system: only a WKT text is.
    virtual const std::string& geotiff_keys() const;
    // Why a coordinate-system record the file holds could not be read ("its WKT record after the
    // points is longer than the 4 MiB this version reads"); empty when it was read or there is none.
    virtual const std::string& crs_problem() const;
    virtual std::optional<Vec3d> coordinate_offset() const { return std::nullopt; }
    // The fingerprint of what the file's header says places and means its points beside their
    // records (las_header_fingerprint.hpp); 0 where the records say it all (PLY, PCD).
    virtual std::uint64_t header_fingerprint() const { return 0; }
    // Whether the chunks' digest of the records (PointChunk::record_digest) is taken over the
    // compressed chunks that hold them, as a LAZ reader takes it of a layered body whose fields it
    // decodes only in part, rather than record by record. A reading through LASzip matches it
    // with LaszipObject::digest_chunks.
    virtual bool digests_records_by_chunks() const { return false; }
    // What the header says the points span, before any point is read; none where the format
    // keeps no such record. Nothing checks it against the points.
    virtual std::optional<DeclaredBounds> declared_bounds() const { return std::nullopt; }
    // The grid of a file whose coordinates are integers on one; none for other files.
    virtual std::optional<CoordinateGrid> coordinate_grid() const { return std::nullopt; }
    // The stored channel value that a colour of 1 stands for (255 or 65535) in a file that keeps
    // its colours as integers read on that scale; none for other files.
    virtual std::optional<std::uint16_t> colour_full_scale() const { return std::nullopt; }
    // Fills chunk with the next points (at most max_points, which must be at least 1).
    // True with an empty chunk is the end of the data; false means failure, see error().
    virtual bool read_chunk(PointChunk& chunk, std::uint64_t max_points) = 0;
    virtual bool rewind() = 0;
    virtual const std::string& error() const = 0;
    // Readers of `parts` consecutive ranges of this source's points, each with a stream of its
    // own, so that the ranges can be read on several threads at once; in order, together they
    // read what this source reads. None where the format cannot start reading in the middle of
    // its points (compressed and text files) or the source has fewer points than parts.
    virtual std::vector<std::unique_ptr<PointStreamSource>> split(std::size_t /*parts*/) const { return {}; }
};

struct PointStreamOpenResult {
    std::unique_ptr<PointStreamSource> stream;
    std::string error;
};

// Coordinate rule shared by every reader: null when fine, else the failure sentence for the format.
inline const char* check_point_coordinates(const Vec3d& position, const char* finite_error,
                                           const char* limit_error) {
    for (double v : position) {
        if (!std::isfinite(v)) return finite_error;
    }
    for (double v : position) {
        if (v < -render_safe_coordinate_limit || v > render_safe_coordinate_limit) return limit_error;
    }
    return nullptr;
}

}  // namespace zavrin::desktop
