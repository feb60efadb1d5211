#pragma once

// Writes a large synthetic LAS 1.4 (point format 6) terrain file in a streaming pass, for the
// streamed-scene scenario and the cache benchmarks: 2 km x 2 km of rolling ground with 10 %
// vegetation above it, in UTM-like coordinates. In scan order the points come as a mobile
// scanner records them, lane by lane along 40 m swaths; otherwise in uniformly random order
// (the worst case for any spatial index).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zavrin::desktop::testing {

inline constexpr double synthetic_origin_x = 500'000.0;
inline constexpr double synthetic_origin_y = 5'400'000.0;
inline constexpr double synthetic_extent = 2000.0;

inline double synthetic_ground(double x, double y) {
    return 100.0 + 10.0 * std::sin(x / 50.0) * std::cos(y / 70.0);
}

inline bool write_synthetic_las(const std::filesystem::path& path, std::uint64_t points,
                                std::uint64_t seed = 1, bool scan_order = true) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<std::uint8_t> header(375, 0);
    auto put = [&](std::size_t at, auto value) { std::memcpy(header.data() + at, &value, sizeof value); };
    std::memcpy(header.data(), "LASF", 4);
    header[24] = 1;
    header[25] = 4;
    put(94, std::uint16_t{375});
    put(96, std::uint32_t{375});
    header[104] = 6;
    put(105, std::uint16_t{30});
    const double scale = 0.001;
    const double offsets[3] = {synthetic_origin_x, synthetic_origin_y, 0.0};
    for (int a = 0; a < 3; ++a) {
        put(131 + 8 * a, scale);
        put(155 + 8 * a, offsets[a]);
    }
    put(179, synthetic_origin_x + synthetic_extent);
    put(187, synthetic_origin_x);
    put(195, synthetic_origin_y + synthetic_extent);
    put(203, synthetic_origin_y);
    put(211, 140.0);
    put(219, 80.0);
    put(247, points);
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto unit = [&]() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); };
    std::vector<std::uint8_t> buffer;
    buffer.reserve(30 * 65'536);
    for (std::uint64_t i = 0; ok && i < points; ++i) {
        double x = unit() * synthetic_extent;
        double y = unit() * synthetic_extent;
        if (scan_order) {
            constexpr double swath = 40.0;
            const double lanes = synthetic_extent / swath;
            const double progress = static_cast<double>(i) / static_cast<double>(points) * lanes;
            const double lane = std::floor(progress);
            const double along = (progress - lane) * synthetic_extent;
            x = std::clamp(along + (unit() - 0.5) * 4.0, 0.0, synthetic_extent);
            y = std::min(lane * swath + unit() * swath, synthetic_extent);
        }
        const bool vegetation = (next() % 10) == 0;
        const double z = synthetic_ground(x, y) + (vegetation ? 2.0 + unit() * 15.0 : (unit() - 0.5) * 0.05);
        std::uint8_t record[30] = {};
        const std::int32_t qx = static_cast<std::int32_t>(std::lround(x / scale));
        const std::int32_t qy = static_cast<std::int32_t>(std::lround(y / scale));
        const std::int32_t qz = static_cast<std::int32_t>(std::lround(z / scale));
        const std::uint16_t intensity =
            static_cast<std::uint16_t>(vegetation ? 2000 + next() % 5000 : 20000 + next() % 20000);
        std::memcpy(record + 0, &qx, 4);
        std::memcpy(record + 4, &qy, 4);
        std::memcpy(record + 8, &qz, 4);
        std::memcpy(record + 12, &intensity, 2);
        record[14] = vegetation ? 0x21 : 0x11;
        record[16] = vegetation ? 5 : 2;
        buffer.insert(buffer.end(), record, record + 30);
        if (buffer.size() >= 30 * 65'536) {
            ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
            buffer.clear();
        }
    }
    if (ok && !buffer.empty()) ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    return std::fclose(file) == 0 && ok;
}

// Where a LAS file's records lie, from its own header: the bytes before them (header and
// variable-length records) are kept as they are, and so are those after them.
struct LasRecordSpan {
    std::uint64_t offset = 0, record_bytes = 0, count = 0;
};

inline bool las_record_span(const std::vector<std::uint8_t>& file, LasRecordSpan& span) {
    if (file.size() < 227 || std::memcmp(file.data(), "LASF", 4) != 0) return false;
    const auto read = [&](std::size_t at, auto value) {
        std::memcpy(&value, file.data() + at, sizeof value);
        return static_cast<std::uint64_t>(value);
    };
    span.offset = read(96, std::uint32_t{});
    span.record_bytes = read(105, std::uint16_t{});
    span.count = read(107, std::uint32_t{});
    if (file[25] >= 4 && file.size() >= 255) span.count = std::max(span.count, read(247, std::uint64_t{}));
    return span.record_bytes > 0 && span.offset <= file.size() &&
           span.count <= (file.size() - span.offset) / span.record_bytes;
}

// Writes the points of a LAS file to another in a shuffled order (the same seed, the same order):
// the same cloud as an exporting tool that does not keep scan order would give it. False, and no
// file, where the header does not describe the records the file holds.
inline bool write_shuffled_las(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::uint64_t seed = 1) {
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(from, error);
    if (error) return false;
    std::vector<std::uint8_t> file(size);
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    const bool read = std::fread(file.data(), 1, file.size(), in) == file.size();
    std::fclose(in);
    LasRecordSpan span;
    if (!read || !las_record_span(file, span)) return false;
    const std::size_t length = span.record_bytes;
    const auto record = [&](std::uint64_t i) {
        return file.begin() + static_cast<std::ptrdiff_t>(span.offset + i * length);
    };
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 7;
    for (std::uint64_t i = span.count; i > 1; --i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::uint64_t j = state % i;
        std::swap_ranges(record(i - 1), record(i), record(j));
    }
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) == 0 && ok) return true;
    std::filesystem::remove(to, error);
    return false;
}

}  // namespace zavrin::desktop::testing
