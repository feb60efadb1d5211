/*
 * Writes a point cloud to disk in the format that the path's extension selects. PLY and PCD are
 * encoded here, while LAS, LAZ and E57 go to their own writers. Both local encoders take the same
 * path: check the input, build a text header, open a staged file, append the header, append
 * fixed-size records in blocks, then commit. Input is checked before the file is opened, and
 * commit is reached only after the appends have succeeded. The header text and the record encoder
 * depend on the same two conditions, so they must change together.
 */
#include "pointfiles/map_writers.hpp"

#include "platform/staged_file.hpp"
#include "pointfiles/e57_writer.hpp"
#include "pointfiles/las_writer.hpp"
#include "pointfiles/map_export_format.hpp"

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr std::size_t kPointsPerBlock = 65536;

// PLY and PCD store 32-bit floats: a position that is not finite or does not fit one would
// make a file that no reader accepts.
bool positions_fit_float(std::span<const Vec3d> points) {
    for (const Vec3d& p : points) {
        for (double v : p) {
            // The range test is negated so that NaN, which fails both comparisons, is refused
            // along with the infinities. A value such as 1e39 is finite as a double but lies
            // beyond FLT_MAX, about 3.4e38, so it is refused too.
            if (!(v >= -static_cast<double>(FLT_MAX) && v <= static_cast<double>(FLT_MAX))) return false;
        }
    }
    return true;
}

// An empty intensity or colour list means the attribute is left out. Otherwise 100 points need
// exactly 100 entries, because the encoders index these lists by point number without a bounds
// check.
bool plain_cloud_input_is_valid(std::span<const Vec3d> points, std::span<const std::uint8_t> intensities,
                                std::span<const Vec3f> colours) {
    return !points.empty() && is_absent_or_per_point(intensities, points.size()) &&
           is_absent_or_per_point(colours, points.size()) && positions_fit_float(points);
}

// Moves the caller's cursor past the four bytes written. memcpy is used because the one-byte
// intensity can leave a later record at an odd offset, where a direct float store would be
// misaligned.
void put_float(std::uint8_t*& out, double value) {
    const float narrowed = static_cast<float>(value);
    std::memcpy(out, &narrowed, 4);
    out += 4;
}

// Writes records of `record_size` bytes block by block; `encode` fills one record.
template <typename Encode>
bool write_records(platform::StagedFile& file, std::size_t count, std::size_t record_size, Encode encode) {
    std::vector<std::uint8_t> block(std::min(count, kPointsPerBlock) * record_size);
    for (std::size_t first = 0; first < count; first += kPointsPerBlock) {
        // 150000 records go out as blocks of 65536, 65536 and 18928. The encoder must advance the
        // cursor by exactly record_size for each record, or the following records shift inside the
        // block.
        const std::size_t n = std::min(kPointsPerBlock, count - first);
        std::uint8_t* out = block.data();
        for (std::size_t i = first; i < first + n; ++i) encode(i, out);
        if (!file.append(block.data(), n * record_size)) return false;
    }
    return true;
}

}  // namespace

bool write_ply_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours) {
    if (!plain_cloud_input_is_valid(points, intensities, colours)) return false;
    const bool with_intensity = !intensities.empty();
    const bool with_colour = !colours.empty();
    std::string header = "ply\nformat binary_little_endian 1.0\ncomment Obrelle Capture accumulated map\n";
    header += "element vertex " + std::to_string(points.size()) + "\n";
    header += "property float x\nproperty float y\nproperty float z\n";
    if (with_intensity) header += "property uchar intensity\n";
    if (with_colour) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    header += "end_header\n";

    platform::StagedFile file;
    if (!file.open(path) || !file.append(header.data(), header.size())) return false;
    // With both attributes a record is 12 + 1 + 3 = 16 bytes. This sum must match what the encoder
    // below writes, in the order in which the header lists the properties.
    const std::size_t record_size = 12 + (with_intensity ? 1 : 0) + (with_colour ? 3 : 0);
    const bool written =
        write_records(file, points.size(), record_size, [&](std::size_t i, std::uint8_t*& out) {
            for (double v : points[i]) put_float(out, v);
            if (with_intensity) *out++ = intensities[i];
            if (with_colour) {
                for (float c : colours[i]) *out++ = rounded_colour_byte(c);
            }
        });
    return written && file.commit();
}

bool write_pcd_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours) {
    if (!plain_cloud_input_is_valid(points, intensities, colours)) return false;
    const bool with_intensity = !intensities.empty();
    const bool with_colour = !colours.empty();
    const std::string count = std::to_string(points.size());
    // Colour is one packed `rgb` field (a float whose bytes are 0x00RRGGBB), the form PCL and
    // our reader take; intensity stays a uchar.
    std::string header = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n";
    // The next four lines are parallel columns. With both attributes they read "x y z intensity
    // rgb", "4 4 4 1 4", "F F F U F" and "1 1 1 1 1".
    header += std::string("FIELDS x y z") + (with_intensity ? " intensity" : "") +
              (with_colour ? " rgb" : "") + "\n";
    header += std::string("SIZE 4 4 4") + (with_intensity ? " 1" : "") + (with_colour ? " 4" : "") + "\n";
    header += std::string("TYPE F F F") + (with_intensity ? " U" : "") + (with_colour ? " F" : "") + "\n";
    header += std::string("COUNT 1 1 1") + (with_intensity ? " 1" : "") + (with_colour ? " 1" : "") + "\n";
    header += "WIDTH " + count + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + count + "\nDATA binary\n";

    platform::StagedFile file;
    if (!file.open(path) || !file.append(header.data(), header.size())) return false;
    const std::size_t record_size = 12 + (with_intensity ? 1 : 0) + (with_colour ? 4 : 0);
    const bool written =
        write_records(file, points.size(), record_size, [&](std::size_t i, std::uint8_t*& out) {
            for (double v : points[i]) put_float(out, v);
            if (with_intensity) *out++ = intensities[i];
            if (with_colour) {
                // Red 255, green 128 and blue 0 pack to 0x00FF8000. The bits are copied as they
                // are; converting the integer to a float would change the stored pattern.
                const std::uint32_t packed = (std::uint32_t{rounded_colour_byte(colours[i][0])} << 16) |
                                             (std::uint32_t{rounded_colour_byte(colours[i][1])} << 8) |
                                             std::uint32_t{rounded_colour_byte(colours[i][2])};
                std::memcpy(out, &packed, 4);
                out += 4;
            }
        });
    return written && file.commit();
}

bool write_map_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                     std::span<const std::uint8_t> flags, std::span<const std::uint8_t> classes,
                     std::span<const ExtraAttribute> extra_attributes, std::span<const double> gps_times,
                     bool times_are_adjusted_standard) {
    if (points.empty()) return false;
    const std::optional<MapExportFormat> format = map_export_format_from_path(path);
    if (!format) return false;
    switch (*format) {
    case MapExportFormat::Ply:
        return write_ply_cloud(path, points, intensities, colours);
    case MapExportFormat::Pcd:
        return write_pcd_cloud(path, points, intensities, colours);
    case MapExportFormat::Las:
    case MapExportFormat::Laz:
        return write_las_cloud(path, points, intensities, colours, flags, classes, std::string(),
                               extra_attributes, {}, gps_times, times_are_adjusted_standard);
    case MapExportFormat::E57:
        return write_e57_cloud(path, points, intensities, colours, std::string());
    }
    // Each enumerator returns inside the switch, so only a value outside the enum gets here.
    return false;
}

}  // namespace zavrin::desktop
