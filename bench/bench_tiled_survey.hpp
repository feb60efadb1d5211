#pragma once

// A real aerial survey (the Autzen LAS of tests/data) laid side by side as tiles into a cloud of
// the size a benchmark needs, and LASzip's own conversion of such a file, for the benchmarks of
// the editor's open and export.

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

namespace zavrin::bench {

namespace fs = std::filesystem;

// Converts a LAS or LAZ file through LASzip alone, point by point, compressing when asked: what a
// conversion with the library's own tools costs.
inline bool laszip_convert(const fs::path& from, const fs::path& to, bool compress) {
    laszip_POINTER reader = nullptr, writer = nullptr;
    if (laszip_create(&reader) != 0 || laszip_create(&writer) != 0) return false;
    laszip_BOOL compressed = 0;
    bool ok = laszip_open_reader(reader, from.c_str(), &compressed) == 0;
    laszip_header* header = nullptr;
    laszip_point* point = nullptr;
    ok = ok && laszip_get_header_pointer(reader, &header) == 0 &&
         laszip_get_point_pointer(reader, &point) == 0;
    ok = ok && laszip_set_header(writer, header) == 0 &&
         laszip_open_writer(writer, to.c_str(), compress ? 1 : 0) == 0;
    // A LAS file before 1.4 counts its points in the legacy field only.
    const laszip_U64 count = !ok ? 0
                             : header->extended_number_of_point_records
                                 ? header->extended_number_of_point_records
                                 : header->number_of_point_records;
    for (laszip_U64 i = 0; ok && i < count; ++i) {
        ok = laszip_read_point(reader) == 0 && laszip_set_point(writer, point) == 0 &&
             laszip_write_point(writer) == 0;
    }
    ok = laszip_close_writer(writer) == 0 && ok;
    laszip_close_reader(reader);
    laszip_destroy(writer);
    laszip_destroy(reader);
    return ok;
}

inline bool convert_to_laz(const fs::path& las, const fs::path& laz) {
    return laszip_convert(las, laz, true);
}

// A LAS header's facts this program needs, by the header's own offsets.
struct LasLayout {
    std::uint32_t point_offset = 0;
    std::uint16_t record_bytes = 0;
    std::uint64_t count = 0;
    double scale[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
    double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
};

inline std::optional<LasLayout> las_layout(const std::vector<char>& header) {
    if (header.size() < 227 || std::memcmp(header.data(), "LASF", 4) != 0) return std::nullopt;
    LasLayout layout;
    std::memcpy(&layout.point_offset, header.data() + 96, 4);
    std::memcpy(&layout.record_bytes, header.data() + 105, 2);
    std::uint32_t legacy_count = 0;
    std::memcpy(&legacy_count, header.data() + 107, 4);
    layout.count = legacy_count;
    if (header[25] >= 4 && header.size() >= 255) std::memcpy(&layout.count, header.data() + 247, 8);
    std::memcpy(layout.scale, header.data() + 131, 24);
    std::memcpy(layout.offset, header.data() + 155, 24);
    for (int axis = 0; axis < 3; ++axis) {
        std::memcpy(&layout.max[axis], header.data() + 179 + 16 * axis, 8);
        std::memcpy(&layout.min[axis], header.data() + 187 + 16 * axis, 8);
    }
    if (layout.record_bytes < 14) return std::nullopt;
    return layout;
}

inline std::vector<char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real survey's points laid out as `tiles` copies side by side, row after row, each moved by a
// whole number of its own extents (a step of its integer coordinates, so every point keeps its
// quantised position within its tile): the survey's own header, records and variable-length
// records, with the count, the counts by return and the bounds of the whole.
inline bool write_tiled_las(const fs::path& survey, const fs::path& out_path, std::uint64_t tiles) {
    const std::vector<char> file = read_file(survey);
    const auto layout = las_layout(file);
    if (!layout || file[25] >= 4 || layout->count == 0 ||
        file.size() < layout->point_offset + layout->count * layout->record_bytes) {
        return false;
    }
    const double extent_x = layout->max[0] - layout->min[0], extent_y = layout->max[1] - layout->min[1];
    const auto step_x = static_cast<std::int32_t>(std::ceil(extent_x / layout->scale[0])) + 1;
    const auto step_y = static_cast<std::int32_t>(std::ceil(extent_y / layout->scale[1])) + 1;
    // About as many tiles across as make the whole square.
    const auto columns = static_cast<std::uint64_t>(std::max(
        1.0, std::ceil(std::sqrt(static_cast<double>(tiles) * extent_y / std::max(extent_x, 1e-9)))));
    const std::uint64_t rows = (tiles + columns - 1) / columns;
    std::vector<char> header(file.begin(), file.begin() + layout->point_offset);
    const std::uint64_t total = layout->count * tiles;
    if (total > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto put_u32 = [&](std::size_t at, std::uint64_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(header.data() + at, &v, 4);
    };
    put_u32(107, total);
    for (int r = 0; r < 5; ++r) {
        std::uint32_t by_return = 0;
        std::memcpy(&by_return, header.data() + 111 + 4 * r, 4);
        put_u32(111 + 4 * r, static_cast<std::uint64_t>(by_return) * tiles);
    }
    const double max_x =
        layout->max[0] + static_cast<double>(std::min(columns, tiles) - 1) * step_x * layout->scale[0];
    const double max_y = layout->max[1] + static_cast<double>(rows - 1) * step_y * layout->scale[1];
    std::memcpy(header.data() + 179, &max_x, 8);
    std::memcpy(header.data() + 195, &max_y, 8);
    std::ofstream out(out_path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    const char* records = file.data() + layout->point_offset;
    std::vector<char> tile(records, records + layout->count * layout->record_bytes);
    for (std::uint64_t t = 0; t < tiles && out; ++t) {
        const auto shift_x = static_cast<std::int32_t>(t % columns) * step_x;
        const auto shift_y = static_cast<std::int32_t>(t / columns) * step_y;
        for (std::uint64_t i = 0; i < layout->count; ++i) {
            std::int32_t q[2];
            std::memcpy(q, records + i * layout->record_bytes, 8);
            q[0] += shift_x;
            q[1] += shift_y;
            std::memcpy(tile.data() + i * layout->record_bytes, q, 8);
        }
        out.write(tile.data(), static_cast<std::streamsize>(tile.size()));
    }
    return static_cast<bool>(out.flush());
}

// The survey the clouds are tiled from.
inline fs::path survey_file() {
    return fs::path(ZAVRIN_TESTDATA_DIR) / "las-laz" / "pdal" / "autzen_trim.las";
}

}  // namespace zavrin::bench
