#pragma once

// Small helpers the cloud tests share: a private temporary folder and a builder of LAS bytes.

#include "pointfiles/point_stream.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavrin-cloud-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    if (bytes.size() < at + sizeof value) bytes.resize(at + sizeof value, '\0');
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
void append_value(std::string& bytes, T value) {
    put(bytes, bytes.size(), value);
}

struct LasPoint {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t byte14 = 0x11, byte15 = 0, byte16 = 0;
    double gps_time = 0.0;
    std::uint16_t rgb[3] = {0, 0, 0};
};

struct LasLayout {
    std::uint8_t minor = 2;
    std::uint8_t format = 0;
    std::uint8_t format_byte_extra = 0;       // ORed into the format byte
    std::uint16_t header_size = 0;            // 0: the version's own size
    std::uint16_t record_length = 0;          // 0: the format's minimum
    std::uint32_t legacy_count = 0xFFFFFFFF;  // 0xFFFFFFFF: the number of points
    std::uint64_t extended_count = 0xFFFFFFFFFFFFFFFF;
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
    std::uint16_t global_encoding = 0;
    // The declared bounds as the header stores them: max x, min x, max y, min y, max z, min z.
    double declared_bounds[6] = {0, 0, 0, 0, 0, 0};
    std::string vlrs;  // raw variable-length records
    std::vector<LasPoint> points;
};

inline std::string las_vlr(const char* user_id, std::uint16_t record_id, const std::string& data) {
    std::string record(54, '\0');
    std::memcpy(record.data() + 2, user_id, std::min<std::size_t>(16, std::strlen(user_id)));
    put(record, 18, record_id);
    put(record, 20, static_cast<std::uint16_t>(data.size()));
    return record + data;
}

// An extended variable-length record; length_field replaces the true data length when given.
inline std::string las_evlr(const char* user_id, std::uint16_t record_id, const std::string& data,
                            std::uint64_t length_field = ~std::uint64_t{0}) {
    std::string record(60, '\0');
    std::memcpy(record.data() + 2, user_id, std::min<std::size_t>(16, std::strlen(user_id)));
    put(record, 18, record_id);
    put(record, 20, length_field != ~std::uint64_t{0} ? length_field : std::uint64_t{data.size()});
    return record + data;
}

// Appends extended records to the bytes of a LAS 1.4 file and points its header at them
// (start: where the header says they begin; ~0 for the end of the given bytes).
inline void append_las_evlrs(std::string& bytes, const std::string& records, std::uint32_t count,
                             std::uint64_t start = ~std::uint64_t{0}) {
    put(bytes, 235, start != ~std::uint64_t{0} ? start : std::uint64_t{bytes.size()});
    put(bytes, 243, count);
    bytes += records;
}

// The bytes of a LAS file whose variable-length record `index` (from 0) declares its data to run on
// `past` bytes into the points: its length field grows by the room of the records after it and
// past.
inline std::string las_record_run_into_points(std::string bytes, unsigned index, std::uint16_t past) {
    std::uint16_t header_size = 0;
    std::uint32_t point_data = 0;
    std::memcpy(&header_size, bytes.data() + 94, 2);
    std::memcpy(&point_data, bytes.data() + 96, 4);
    std::size_t at = header_size;
    for (unsigned i = 0; i < index; ++i) {
        std::uint16_t length = 0;
        std::memcpy(&length, bytes.data() + at + 20, 2);
        at += 54 + length;
    }
    put(bytes, at + 20, static_cast<std::uint16_t>(point_data - (at + 54) + past));
    return bytes;
}

inline std::uint64_t las_minimum_length(unsigned format) {
    static const std::uint64_t lengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format <= 10 ? lengths[format] : 20;
}

inline std::string las_bytes(const LasLayout& file) {
    const std::uint16_t header_size =
        file.header_size != 0 ? file.header_size : (file.minor == 4 ? 375 : (file.minor == 3 ? 235 : 227));
    const auto length = static_cast<std::uint16_t>(file.record_length != 0 ? file.record_length
                                                                           : las_minimum_length(file.format));
    std::string bytes(std::max<std::size_t>(header_size, 227), '\0');
    std::memcpy(bytes.data(), "LASF", 4);
    put(bytes, 6, file.global_encoding);
    bytes[24] = 1;
    bytes[25] = static_cast<char>(file.minor);
    put(bytes, 94, header_size);
    put(bytes, 96, static_cast<std::uint32_t>(header_size + file.vlrs.size()));
    bytes[104] = static_cast<char>(file.format | file.format_byte_extra);
    put(bytes, 105, length);
    const std::uint32_t legacy =
        file.legacy_count != 0xFFFFFFFF ? file.legacy_count : static_cast<std::uint32_t>(file.points.size());
    put(bytes, 107, legacy);
    for (int axis = 0; axis < 3; ++axis) {
        put(bytes, 131 + 8 * axis, file.scale[axis]);
        put(bytes, 155 + 8 * axis, file.offset[axis]);
    }
    for (int i = 0; i < 6; ++i) put(bytes, 179 + 8 * i, file.declared_bounds[i]);
    if (file.minor == 4 && bytes.size() >= 255) {
        const std::uint64_t extended =
            file.extended_count != 0xFFFFFFFFFFFFFFFF ? file.extended_count : file.points.size();
        put(bytes, 247, extended);
    }
    bytes.resize(header_size);
    bytes += file.vlrs;
    const bool extended_format = file.format >= 6;
    const std::size_t gps_at = extended_format ? 22 : 20;
    const std::size_t rgb_at = extended_format ? 30 : (file.format == 2 ? 20 : 28);
    const bool has_gps = file.format != 0 && file.format != 2;
    const bool has_rgb = file.format == 2 || file.format == 3 || file.format == 5 || file.format == 7 ||
                         file.format == 8 || file.format == 10;
    for (const LasPoint& p : file.points) {
        std::string record(length, '\0');
        put(record, 0, p.x);
        put(record, 4, p.y);
        put(record, 8, p.z);
        put(record, 12, p.intensity);
        record[14] = static_cast<char>(p.byte14);
        record[15] = static_cast<char>(p.byte15);
        if (extended_format) record[16] = static_cast<char>(p.byte16);
        if (has_gps) put(record, gps_at, p.gps_time);
        if (has_rgb) {
            for (int c = 0; c < 3; ++c) put(record, rgb_at + 2 * c, p.rgb[c]);
        }
        bytes += record;
    }
    return bytes;
}

// Reads the whole stream in chunks of chunk_points; false with the reader's error otherwise.
inline bool read_all(PointStreamSource& source, PointChunk& all, std::uint64_t chunk_points = 65'536) {
    all.clear();
    PointChunk chunk;
    for (;;) {
        if (!source.read_chunk(chunk, chunk_points)) return false;
        if (chunk.positions.empty()) return true;
        all.positions.insert(all.positions.end(), chunk.positions.begin(), chunk.positions.end());
        all.intensities.insert(all.intensities.end(), chunk.intensities.begin(), chunk.intensities.end());
        all.colours.insert(all.colours.end(), chunk.colours.begin(), chunk.colours.end());
        all.classes.insert(all.classes.end(), chunk.classes.begin(), chunk.classes.end());
        all.returns.insert(all.returns.end(), chunk.returns.begin(), chunk.returns.end());
        all.gps_times.insert(all.gps_times.end(), chunk.gps_times.begin(), chunk.gps_times.end());
    }
}

// One row of a reader's table of malformed and edge-case files: the open error it gives, or the
// point count and the read error (empty when the whole file reads).
struct ReaderCase {
    const char* name;
    std::string bytes;
    std::string open_error;
    std::string read_error;
    std::uint64_t points = 0;
};

// Checks an opened stream against its table row.
inline void expect_as_the_table_says(const PointStreamOpenResult& opened, const ReaderCase& c) {
    if (!c.open_error.empty()) {
        EXPECT_EQ(opened.stream, nullptr);
        EXPECT_EQ(opened.error, c.open_error);
        return;
    }
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    EXPECT_EQ(opened.stream->point_count(), c.points);
    PointChunk all;
    const bool ok = read_all(*opened.stream, all);
    if (c.read_error.empty()) {
        EXPECT_TRUE(ok) << opened.stream->error();
        EXPECT_EQ(all.positions.size(), c.points);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(opened.stream->error(), c.read_error);
    }
}

}  // namespace zavrin::desktop::test
