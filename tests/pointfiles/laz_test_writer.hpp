/*
 * Builds LASzip test input in two steps that share the LasLayout type. TiledCloud generates a
 * layout of points with predictable positions and attributes, and the writer function passes such
 * a layout, point by point, to a LASzip writer that it creates and destroys itself. The header,
 * chunk size and variable-length records must be in place before the writer is opened, and points
 * can follow only after that. tile_of reverses the layout's geometry, so a test can tell which
 * tile a decoded position came from.
 */
#pragma once

// Writes LAS or LAZ files through LASzip's own writer, for the LAZ reader tests and benchmark.

#include "cloud_test_files.hpp"

#include <laszip/laszip_api.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

namespace zavrin::desktop::test {

struct LazWriteOptions {
    bool compress = true;
    std::uint32_t chunk_size = 0;  // 0: LASzip's default
    std::string wkt;               // written as a LASF_Projection 2112 record when not empty
    bool empty_wkt_record_first = false;
};

// Writes file's points; legacy_count, extended_count, scale and offset are taken from file.
inline bool write_laszip_file(const std::filesystem::path& path, const LasLayout& file,
                              const LazWriteOptions& options) {
    laszip_POINTER writer = nullptr;
    if (laszip_create(&writer) != 0) return false;
    laszip_header_struct* header = nullptr;
    laszip_get_header_pointer(writer, &header);
    header->version_major = 1;
    header->version_minor = file.minor;
    header->header_size = file.minor == 4 ? 375 : (file.minor == 3 ? 235 : 227);
    // Starts with no room for records; laszip_add_vlr moves the offset on as records are added, so
    // this has to be set before those calls.
    header->offset_to_point_data = header->header_size;
    header->point_data_format = file.format;
    header->point_data_record_length = static_cast<laszip_U16>(las_minimum_length(file.format));
    header->global_encoding = file.global_encoding;
    const std::uint64_t count = file.points.size();
    // All bits set means "derive from the points". A format 6 file of 100 points then gets 0 here
    // and 100 in the extended count, while any other value is declared as given, even if it
    // disagrees with the points.
    header->number_of_point_records = file.legacy_count != 0xFFFFFFFF
                                          ? file.legacy_count
                                          : (file.format >= 6 ? 0 : static_cast<laszip_U32>(count));
    if (file.minor == 4) {
        header->extended_number_of_point_records =
            file.extended_count != 0xFFFFFFFFFFFFFFFF ? file.extended_count : count;
    }
    header->x_scale_factor = file.scale[0];
    header->y_scale_factor = file.scale[1];
    header->z_scale_factor = file.scale[2];
    header->x_offset = file.offset[0];
    header->y_offset = file.offset[1];
    header->z_offset = file.offset[2];
    header->max_x = file.declared_bounds[0];
    header->min_x = file.declared_bounds[1];
    header->max_y = file.declared_bounds[2];
    header->min_y = file.declared_bounds[3];
    header->max_z = file.declared_bounds[4];
    header->min_z = file.declared_bounds[5];
    if (options.chunk_size != 0) laszip_set_chunk_size(writer, options.chunk_size);
    if (options.empty_wkt_record_first) laszip_add_vlr(writer, "LASF_Projection", 2112, 0, "empty", nullptr);
    if (!options.wkt.empty()) {
        // The length counts the terminating NUL that c_str() supplies, and text plus NUL has to
        // fit in 16 bits.
        laszip_add_vlr(writer, "LASF_Projection", 2112, static_cast<laszip_U16>(options.wkt.size() + 1),
                       "wkt", reinterpret_cast<const laszip_U8*>(options.wkt.c_str()));
    }
    if (laszip_open_writer(writer, path.string().c_str(), options.compress ? 1 : 0) != 0) {
        laszip_destroy(writer);
        return false;
    }
    laszip_point_struct* point = nullptr;
    laszip_get_point_pointer(writer, &point);
    for (const LasPoint& p : file.points) {
        // These are raw integers; scale and offset reach the file only through the header.
        point->X = p.x;
        point->Y = p.y;
        point->Z = p.z;
        point->intensity = p.intensity;
        if (file.format >= 6) {
            point->extended_point_type = 1;
            point->extended_return_number = p.byte14 & 0x0F;
            point->extended_number_of_returns = p.byte14 >> 4;
            point->extended_classification = p.byte16;
            // The older fields have three bits for returns and five for the class, so larger
            // values are clamped or zeroed: byte14 0xA9 is return 9 of 10 in the extended fields
            // and 7 of 7 here, and class 40 becomes 0.
            point->return_number = std::min(7, p.byte14 & 0x0F);
            point->number_of_returns = std::min(7, p.byte14 >> 4);
            point->classification = p.byte16 < 32 ? p.byte16 : 0;
        } else {
            point->return_number = p.byte14 & 0x07;
            point->number_of_returns = (p.byte14 >> 3) & 0x07;
            point->classification = p.byte15 & 0x1F;
        }
        point->gps_time = p.gps_time;
        for (int c = 0; c < 3; ++c) point->rgb[c] = p.rgb[c];
        if (laszip_write_point(writer) != 0) {
            laszip_close_writer(writer);
            laszip_destroy(writer);
            return false;
        }
    }
    // Closing still writes pending data, so its result decides success.
    const bool closed = laszip_close_writer(writer) == 0;
    laszip_destroy(writer);
    return closed;
}

// A cloud of tiles_per_side x tiles_per_side square tiles of 20 m with 10 m between them, stored
// tile after tile as a scan stores its strips: any part of the file's points covers some tiles
// only. Scale 0.01; every point differs in height, intensity and time, each tile in class.
struct TiledCloud {
    static constexpr int tile_units = 2000;   // 20 m
    static constexpr int pitch_units = 3000;  // 30 m
    int tiles_per_side = 4;
    std::uint64_t points_per_tile = 75'000;

    // The tile a position lies in, or -1 in the gaps.
    int tile_of(double x, double y) const {
        // At 0.01 scale and zero offset, 35 m is 3500 units: tile 1, remainder 500, inside. 25 m
        // leaves 2500, past the 2000 edge, so it is a gap. floor keeps positions just below zero
        // out of tile 0, which truncation would put there.
        const auto along = [](double v) {
            const double units = v * 100.0;
            const int tile = static_cast<int>(std::floor(units / pitch_units));
            return units - tile * pitch_units <= tile_units ? tile : -1;
        };
        const int tx = along(x), ty = along(y);
        if (tx < 0 || ty < 0 || tx >= tiles_per_side || ty >= tiles_per_side) return -1;
        return ty * tiles_per_side + tx;
    }

    LasLayout layout(std::uint8_t format) const {
        LasLayout file;
        file.minor = 4;
        file.format = format;
        const int columns = 250;
        for (int tile = 0; tile < tiles_per_side * tiles_per_side; ++tile) {
            // Row by row, matching tile_of: with four per side, tile 6 is column 2, row 1,
            // starting at 6000, 3000.
            const int x0 = (tile % tiles_per_side) * pitch_units, y0 = (tile / tiles_per_side) * pitch_units;
            for (std::uint64_t i = 0; i < points_per_tile; ++i) {
                LasPoint p;
                // Columns lie 8 units apart, so the last is at 1992, inside the tile. The row
                // count below is a divisor, so points_per_tile must be at least 250.
                p.x = x0 + static_cast<std::int32_t>(i % columns) * tile_units / columns;
                p.y =
                    y0 + static_cast<std::int32_t>((i / columns) * tile_units / (points_per_tile / columns));
                p.z = static_cast<std::int32_t>((i * 7) % 500 + 10 * tile);
                p.intensity = static_cast<std::uint16_t>((i * 31 + tile) % 65'536);
                p.byte14 = format >= 6 ? 0x11 : 0x09;  // first of one return
                // The writer takes the class from byte15 below format 6 and from byte16 otherwise,
                // so both are filled. Classes run from 1 to 10, and tile 10 gets 1 again.
                p.byte15 = static_cast<std::uint8_t>(1 + tile % 10);
                p.byte16 = static_cast<std::uint8_t>(1 + tile % 10);
                // The size before push_back is this point's index, so time keeps rising across
                // tiles.
                p.gps_time = static_cast<double>(file.points.size()) * 1e-5;
                file.points.push_back(p);
            }
        }
        return file;
    }
};

}  // namespace zavrin::desktop::test
