/*
 * Turns a point LASzip has decoded back into the bytes of its LAS record, and that record into its
 * digest term. The term is taken over a buffer sized by the length function and then filled by the
 * writer, which checks no bounds. Both work from the same layout and extra byte count, so a caller
 * that writes directly must size its room with the same point and format.
 */
#include "pointfiles/laszip_record.hpp"

#include "pointfiles/las_format.hpp"
#include "pointfiles/record_digest.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zavrin::desktop {

namespace {

// Copies by memcpy because a field may start at an unaligned offset; the type of value alone
// decides how many bytes are written.
template <typename T>
void put(unsigned char* record, std::size_t at, T value) {
    std::memcpy(record + at, &value, sizeof value);
}

// A null pointer counts as no extra bytes, and a negative count is raised to 0 before the cast,
// which would otherwise make it a huge size.
std::size_t extra_bytes_of(const laszip_point_struct& p) {
    return p.extra_bytes != nullptr ? static_cast<std::size_t>(std::max(0, p.num_extra_bytes)) : 0;
}

}  // namespace

std::size_t laszip_record_length(const void* laszip_point, unsigned format) {
    const auto minimum =
        static_cast<std::size_t>(las_point_layout(format).value_or(LasPointLayout{}).minimum_length);
    // The floor of 20 covers the legacy block when the format has no known layout. A minimum of 20
    // with 4 extra bytes gives 24.
    return std::max<std::size_t>(minimum, 20) +
           extra_bytes_of(*static_cast<const laszip_point_struct*>(laszip_point));
}

void laszip_write_record(const void* laszip_point, unsigned format, unsigned char* record) {
    const auto& p = *static_cast<const laszip_point_struct*>(laszip_point);
    const LasPointLayout layout = las_point_layout(format).value_or(LasPointLayout{});
    const std::size_t extra = extra_bytes_of(p);
    // Every byte but a wave packet's is written below.
    put(record, 0, p.X);
    put(record, 4, p.Y);
    put(record, 8, p.Z);
    put(record, 12, p.intensity);
    if (layout.extended) {
        // The return number takes the low four bits: return 2 of 5 gives 0x52.
        record[14] =
            static_cast<unsigned char>(p.extended_return_number | (p.extended_number_of_returns << 4));
        // Flags 1, channel 2 and scan direction 1, off the edge, give 1 + 32 + 64 = 0x61.
        record[15] =
            static_cast<unsigned char>(p.extended_classification_flags | (p.extended_scanner_channel << 4) |
                                       (p.scan_direction_flag << 6) | (p.edge_of_flight_line << 7));
        record[16] = p.extended_classification;
        record[17] = p.user_data;
        put(record, 18, p.extended_scan_angle);
        put(record, 20, p.point_source_ID);
    } else {
        // LASzip keeps a legacy record's first 20 bytes in its point as the file lays them out.
        static_assert(offsetof(laszip_point_struct, point_source_ID) == 18);
        // Bytes 0 to 13 are written again with the same values; 14 to 19 are new.
        std::memcpy(record, &p, 20);
    }
    if (layout.has_gps_time) put(record, static_cast<std::size_t>(layout.gps_time_offset), p.gps_time);
    // Offset 0 can stand for no colour, since X lies there.
    if (layout.rgb_offset != 0) {
        const auto at = static_cast<std::size_t>(layout.rgb_offset);
        for (std::size_t c = 0; c < 3; ++c) put(record, at + 2 * c, p.rgb[c]);
        // Formats 8 and 10 keep near infrared right after the colour.
        if (format == 8 || format == 10) put(record, at + 6, p.rgb[3]);
    }
    // Starts where laszip_record_length ends the fixed part, so the extra bytes finish exactly at
    // the record's end.
    if (extra > 0)
        std::memcpy(record + std::max<std::size_t>(static_cast<std::size_t>(layout.minimum_length), 20),
                    p.extra_bytes, extra);
}

void laszip_record_bytes(const void* laszip_point, unsigned format, std::vector<unsigned char>& record) {
    record.resize(laszip_record_length(laszip_point, format));
    laszip_write_record(laszip_point, format, record.data());
}

// Reusing one buffer across points spares an allocation per record; resizing keeps its size, and
// so the bytes digested, exact for this point.
std::uint64_t laszip_record_term(const void* laszip_point, unsigned format, std::uint64_t place,
                                 std::vector<unsigned char>& record) {
    laszip_record_bytes(laszip_point, format, record);
    return las_record_term(place, record.data(), record.size(), format);
}

}  // namespace zavrin::desktop
