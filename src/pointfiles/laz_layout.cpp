#include "pointfiles/laz_layout.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/laz_chunk_table.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zavrin::desktop {

namespace {

constexpr std::size_t legacy_header_bytes = 227;
constexpr std::size_t extended_header_bytes = 375;
constexpr std::uint16_t laszip_record_id = 22204;
constexpr std::int64_t chunk_table_at_end = -1;
constexpr std::uint32_t variable_chunk_size = 0xFFFFFFFFu;

bool read_at(std::istream& stream, std::uint64_t at, unsigned char* out, std::size_t count) {
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)));
}

// Whether [at, at + count) lies inside [0, end).
bool fits(std::uint64_t at, std::uint64_t count, std::uint64_t end) {
    return at <= end && count <= end - at;
}

struct Declared {
    std::uint16_t header_size = 0;
    std::uint32_t point_data = 0;
    std::uint32_t vlr_count = 0;
    std::uint16_t record_length = 0;
    std::uint64_t point_count = 0;
    std::uint64_t evlr_start = 0;
    std::uint32_t evlr_count = 0;
    bool chunked = false;  // a compressed body that starts with the offset of its chunk table
    bool compressed = false;
    bool compression_record = false;  // a "laszip encoded" record is among the records LASzip reads
    std::uint32_t chunk_points = 0;
    // What the chunk table's check needs from the compression record.
    bool layered = false;
    std::uint32_t raw_point_bytes = 0;
    std::uint32_t layer_count = 0;
    std::uint16_t compressor = 0;
    std::vector<LazItem> items;
    std::uint8_t point_format = 0;
    std::vector<LazChunkEntry> chunks;
};

// LASzip refuses an item kind, size or version it cannot decode only after it has set up its
// reader, and then leaks that reader: such items are refused before LASzip sees the file.
// Point-wise items (byte, point 1.0, GPS time, RGB, wave packet) come in versions up to 2, layered
// ones (point 1.4, RGB, RGB and near infrared, wave packet, byte) in versions up to 4 but never 1;
// version 0 is only for a body stored raw. Every kind but the extra bytes has the one size its
// fields take.
bool decodable_item(std::uint16_t type, std::uint16_t size, std::uint16_t version, bool compressed) {
    constexpr std::uint16_t first_layered_kind = 10;
    struct Kind {
        std::uint16_t type;
        std::uint16_t size;  // 0: any size of at least one byte
        std::uint16_t last_version;
    };
    static constexpr Kind kinds[] = {
        {0, 0, 2},    // extra bytes
        {6, 20, 2},   // point 1.0
        {7, 8, 2},    // GPS time
        {8, 6, 2},    // RGB
        {9, 29, 2},   // wave packet
        {10, 30, 4},  // point 1.4
        {11, 6, 4},   // RGB
        {12, 8, 4},   // RGB and near infrared
        {13, 29, 4},  // wave packet
        {14, 0, 4},   // extra bytes
    };
    for (const Kind& kind : kinds) {
        if (kind.type != type) continue;
        const bool size_fits = kind.size == 0 ? size >= 1 : size == kind.size;
        const bool no_such_layered_version = type >= first_layered_kind && version == 1;
        const bool raw_version_coded = compressed && version == 0;
        return size_fits && version <= kind.last_version && !no_such_layered_version && !raw_version_coded;
    }
    return false;
}

// The byte counts a layered chunk gives for an item: one per field group of a point 1.4, one for
// colour, two for colour and near infrared, one for a wave packet, one per extra byte.
std::uint32_t item_layers(std::uint16_t type, std::uint16_t size) {
    switch (type) {
    case 10:
        return 9;
    case 11:
        return 1;
    case 12:
        return 2;
    case 13:
        return 1;
    case 14:
        return size;
    default:
        return 0;
    }
}

// Point-wise compressors (1, 2) code items of kinds up to 9, the layered one (3) kinds 10 and up;
// LASzip decodes a layered item in a point-wise body with layers it never read, and dereferences
// null. An uncompressed body (0) stores any kind raw.
bool item_fits_compressor(std::uint16_t type, std::uint16_t compressor) {
    constexpr std::uint16_t first_layered_kind = 10;
    constexpr std::uint16_t layered_compressor = 3;
    if (compressor == 0) return true;
    return (type >= first_layered_kind) == (compressor == layered_compressor);
}

// The items LASzip's writers list for a point format, in their order, before any extra bytes.
// LASzip lays each item it decodes into its point by kind, with room only for the header's
// format: a record whose items lay out another format made it write past the point's fields.
bool items_fit_format(const std::vector<LazItem>& items, unsigned format) {
    constexpr std::uint16_t point10 = 6, gps_time = 7, rgb = 8, wave_packet = 9, extra_bytes = 0;
    constexpr std::uint16_t point14 = 10, rgb14 = 11, rgb_nir14 = 12, wave_packet14 = 13, extra_bytes14 = 14;
    std::vector<std::uint16_t> wanted;
    std::uint16_t extra = extra_bytes;
    if (format <= 5) {
        wanted.push_back(point10);
        if (format != 0 && format != 2) wanted.push_back(gps_time);
        if (format == 2 || format == 3 || format == 5) wanted.push_back(rgb);
        if (format >= 4) wanted.push_back(wave_packet);
    } else {
        wanted.push_back(point14);
        if (format == 7) wanted.push_back(rgb14);
        if (format == 8 || format == 10) wanted.push_back(rgb_nir14);
        if (format == 9 || format == 10) wanted.push_back(wave_packet14);
        extra = extra_bytes14;
    }
    if (items.size() != wanted.size() && items.size() != wanted.size() + 1) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].type != (i < wanted.size() ? wanted[i] : extra)) return false;
    }
    return true;
}

// LASzip believes the compression record: an unknown compressor, or an item count the record's
// length cannot hold, made it read past the record and then free memory it never allocated. An
// unknown coder, or items that do not add up to the header's point size, it refuses only after
// making the record's reader, which it then leaks.
std::string check_laszip_record(std::istream& stream, std::uint64_t data_at, std::uint16_t length,
                                Declared& file) {
    constexpr std::size_t items_at = 32;   // after compressor, coder, version, options, chunk and counts
    constexpr std::size_t item_bytes = 6;  // type, size, version
    constexpr std::uint16_t last_compressor = 3;
    constexpr std::uint16_t arithmetic_coder = 0;
    unsigned char fields[items_at + 2];
    if (length < sizeof fields || !read_at(stream, data_at, fields, sizeof fields)) {
        return "LAZ compression record is too short to describe its items; the file is damaged";
    }
    const std::uint16_t compressor = platform::load_le<std::uint16_t>(fields);
    if (compressor > last_compressor) {
        return "LAZ compression record names an unknown compressor; the file is damaged";
    }
    if (platform::load_le<std::uint16_t>(fields + 2) != arithmetic_coder) {
        return "LAZ compression record names an unknown coder; the file is damaged";
    }
    const std::uint16_t items = platform::load_le<std::uint16_t>(fields + items_at);
    if (length != sizeof fields + std::size_t{items} * item_bytes) {
        return "LAZ compression record lists " + std::to_string(items) +
               " items, which do not fit its length; the file is damaged";
    }
    file.raw_point_bytes = 0;
    file.layer_count = 0;
    file.compressor = compressor;
    file.items.clear();
    for (std::uint16_t i = 0; i < items; ++i) {
        unsigned char item[item_bytes];
        if (!read_at(stream, data_at + sizeof fields + std::size_t{i} * item_bytes, item, sizeof item)) {
            return "LAZ compression record is too short to describe its items; the file is damaged";
        }
        const std::uint16_t type = platform::load_le<std::uint16_t>(item);
        const std::uint16_t size = platform::load_le<std::uint16_t>(item + 2);
        const std::uint16_t version = platform::load_le<std::uint16_t>(item + 4);
        if (!decodable_item(type, size, version, compressor != 0)) {
            return "LAZ compression record gives item " + std::to_string(i + 1) +
                   " a kind, size or version that cannot be decoded; the file is damaged";
        }
        if (!item_fits_compressor(type, compressor)) {
            return "LAZ compression record gives item " + std::to_string(i + 1) +
                   " a kind its compressor does not lay out; the file is damaged";
        }
        file.raw_point_bytes += size;
        file.layer_count += item_layers(type, size);
        file.items.push_back(LazItem{type, size, version});
    }
    if (!items_fit_format(file.items, file.point_format)) {
        return "LAZ compression record lists items that do not make up a point of format " +
               std::to_string(file.point_format) + "; the file is damaged";
    }
    if (file.raw_point_bytes != file.record_length) {
        return "LAZ compression record gives points of " + std::to_string(file.raw_point_bytes) +
               " bytes, but the header gives " + std::to_string(file.record_length) + "; the file is damaged";
    }
    return {};
}

// Walks the variable-length records and notes the compressor and chunk size of the "laszip
// encoded" one. Like
// LASzip, the walk ends where no whole record header fits before the point data; a record's data
// may overlap the point data but not run past the end of the file.
std::string check_vlrs(std::istream& stream, Declared& file, std::uint64_t file_size) {
    // LASzip makes room for every declared record before it reads one.
    if (std::uint64_t{file.vlr_count} * las_vlr_header_bytes > file.point_data - file.header_size) {
        return "LAZ header declares " + std::to_string(file.vlr_count) +
               " variable-length records, more than fit before the point data; the file is damaged";
    }
    std::uint64_t at = file.header_size;
    for (std::uint32_t i = 0; i < file.vlr_count; ++i) {
        unsigned char record[las_vlr_header_bytes];
        if (!fits(at, sizeof record, file.point_data)) break;
        if (!read_at(stream, at, record, sizeof record)) return "cannot read LAZ variable-length records";
        const std::uint16_t length = platform::load_le<std::uint16_t>(record + 20);
        const std::uint64_t data_at = at + sizeof record;
        if (!fits(data_at, length, file_size)) {
            return "LAZ variable-length record " + std::to_string(i + 1) +
                   " runs past the end of the file; the file is truncated";
        }
        const bool laszip = std::memcmp(record + 2, "laszip encoded", 15) == 0 &&
                            platform::load_le<std::uint16_t>(record + 18) == laszip_record_id;
        if (laszip) {
            if (std::string problem = check_laszip_record(stream, data_at, length, file); !problem.empty())
                return problem;
            file.compression_record = true;
        }
        // Compressor at byte 0 and chunk size at byte 12 of the record's data.
        unsigned char fields[16];
        if (laszip && length >= 2 &&
            read_at(stream, data_at, fields, std::min<std::size_t>(length, sizeof fields))) {
            const std::uint16_t kind = platform::load_le<std::uint16_t>(fields);
            file.compressed = kind != 0;
            file.chunked = kind == 2 || kind == 3;
            const std::uint32_t chunk =
                length >= sizeof fields ? platform::load_le<std::uint32_t>(fields + 12) : 0;
            // LASzip takes a chunk size of 0, like the marked one, for chunks whose points vary and
            // that the table counts.
            file.chunk_points = file.chunked && chunk != variable_chunk_size ? chunk : 0;
            file.layered = kind == 3;
        }
        at = data_at + length;
    }
    return {};
}

// The chunk table of a chunked body: its offset at the start of the point data (or, when the
// writer could not go back, in the last eight bytes of the file) and its count of chunks.
std::string check_chunk_table(std::istream& stream, Declared& file, std::uint64_t file_size) {
    const std::string truncated = "LAZ chunk table lies past the end of the file; the file is truncated";
    unsigned char bytes[8];
    if (!fits(file.point_data, sizeof bytes, file_size) ||
        !read_at(stream, file.point_data, bytes, sizeof bytes)) {
        return "LAZ point data is truncated before its chunk table offset";
    }
    std::int64_t table_at = platform::load_le<std::int64_t>(bytes);
    if (table_at == chunk_table_at_end) {
        if (file_size < file.point_data + 2 * sizeof bytes ||
            !read_at(stream, file_size - 8, bytes, sizeof bytes)) {
            return truncated;
        }
        table_at = platform::load_le<std::int64_t>(bytes);
    }
    const std::uint64_t body_start = file.point_data + sizeof bytes;
    if (table_at < 0 || static_cast<std::uint64_t>(table_at) < body_start) {
        return "LAZ chunk table offset points before the point data; the file is damaged";
    }
    const auto table = static_cast<std::uint64_t>(table_at);
    const std::uint64_t end = file.evlr_count != 0 ? std::min(file.evlr_start, file_size) : file_size;
    unsigned char head[8];
    if (!fits(table, sizeof head, end) || !read_at(stream, table, head, sizeof head)) return truncated;
    // LASzip reads on past a table of another version as if it had none and then fails to decode.
    if (platform::load_le<std::uint32_t>(head) != 0)
        return "LAZ chunk table has an unknown version; the file is damaged";
    // Every chunk holds at least one point and one byte.
    const std::uint32_t chunks = platform::load_le<std::uint32_t>(head + 4);
    if (chunks > table - body_start + 1 || chunks > file.point_count + 1) {
        return "LAZ chunk table declares " + std::to_string(chunks) +
               " chunks, more than the point data can hold; the file is damaged";
    }
    LazChunkTableShape shape;
    shape.body_start = body_start;
    shape.table_at = table;
    shape.table_end = end;
    shape.chunk_count = chunks;
    shape.point_count = file.point_count;
    shape.chunk_points = file.chunk_points;
    shape.layered = file.layered;
    shape.raw_point_bytes = file.raw_point_bytes;
    shape.layer_count = file.layer_count;
    return check_laz_chunk_table(stream, shape, &file.chunks);
}

// Records said to start beyond the end of the file are left unread, by LASzip as by this reader;
// records that start inside it must end inside it.
std::string check_evlrs(std::istream& stream, const Declared& file, std::uint64_t file_size) {
    if (file.evlr_count == 0 || file.evlr_start > file_size) return {};
    if (file.evlr_start < file.point_data) {
        return "LAZ extended variable-length records begin before the point data; the file is damaged";
    }
    std::uint64_t at = file.evlr_start;
    for (std::uint32_t i = 0; i < file.evlr_count; ++i) {
        unsigned char record[las_evlr_header_bytes];
        if (!fits(at, sizeof record, file_size) || !read_at(stream, at, record, sizeof record) ||
            !fits(at + sizeof record, platform::load_le<std::uint64_t>(record + 20), file_size)) {
            return "LAZ extended variable-length record " + std::to_string(i + 1) +
                   " runs past the end of the file; the file is truncated";
        }
        at += sizeof record + platform::load_le<std::uint64_t>(record + 20);
    }
    return {};
}

// LASzip refuses records shorter than their format's fields only after making the reader of the
// compression record, which it then leaks. The top bit marks a compressed body.
std::string check_point_format(std::uint8_t format_byte, std::uint16_t record_length) {
    const unsigned format = format_byte & 0x7Fu;
    const auto layout = las_point_layout(format);
    if (!layout) return "unsupported LAS point data record format " + std::to_string(format);
    if (record_length < layout->minimum_length) {
        return "LAZ header gives point format " + std::to_string(format) + " records of " +
               std::to_string(record_length) + " bytes, fewer than its fields take; the file is damaged";
    }
    return {};
}

std::string layout_problem(std::istream& stream, std::uint64_t file_size, Declared& file) {
    unsigned char header[extended_header_bytes] = {};
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, sizeof header));
    if (file_size < legacy_header_bytes || !read_at(stream, 0, header, head))
        return "LAZ header is truncated";
    if (std::memcmp(header, "LASF", 4) != 0) return "LAZ file does not start with the LAS signature";
    file.header_size = platform::load_le<std::uint16_t>(header + 94);
    file.point_data = platform::load_le<std::uint32_t>(header + 96);
    file.vlr_count = platform::load_le<std::uint32_t>(header + 100);
    file.record_length = platform::load_le<std::uint16_t>(header + 105);
    file.point_count = platform::load_le<std::uint32_t>(header + 107);
    if (file.header_size < legacy_header_bytes || file.header_size > file_size)
        return "LAZ header is truncated";
    if (std::string problem = check_point_format(header[104], file.record_length); !problem.empty())
        return problem;
    file.point_format = header[104] & 0x7Fu;
    if (file.point_data < file.header_size || file.point_data > file_size) {
        return "LAZ point data begins past the end of the file; the file is truncated";
    }
    const bool extended = header[24] == 1 && header[25] >= 4 && file.header_size >= extended_header_bytes;
    if (extended) {
        if (head < extended_header_bytes) return "LAZ header is truncated";
        file.evlr_start = platform::load_le<std::uint64_t>(header + 235);
        file.evlr_count = platform::load_le<std::uint32_t>(header + 243);
        const std::uint64_t count = platform::load_le<std::uint64_t>(header + 247);
        if (count != 0) file.point_count = count;
    }
    if (std::string problem = check_vlrs(stream, file, file_size); !problem.empty()) return problem;
    // LASzip refuses points marked compressed without the record that says how only after making
    // its reader of the file, which it then leaks.
    if ((header[104] & 0xC0) != 0 && !file.compression_record) {
        return "LAZ header marks its points compressed but holds no compression record; the file is damaged";
    }
    if (std::string problem = check_evlrs(stream, file, file_size); !problem.empty()) return problem;
    if (file.chunked) return check_chunk_table(stream, file, file_size);
    if (!file.compressed && file.record_length != 0) {
        const std::uint64_t end = std::min(file.evlr_count != 0 ? file.evlr_start : file_size, file_size);
        if (file.point_count > (end - file.point_data) / file.record_length) {
            return "LAZ point data is shorter than its own header declares";
        }
    }
    return {};
}

}  // namespace

LazLayout check_laz_layout(std::istream& stream, std::uint64_t file_size) {
    Declared file;
    LazLayout layout;
    layout.problem = layout_problem(stream, file_size, file);
    if (!layout.problem.empty()) return layout;
    layout.chunk_points = file.chunk_points;
    layout.compressor = file.compressed ? file.compressor : 0;
    layout.items = std::move(file.items);
    layout.point_format = file.point_format;
    layout.point_count = file.point_count;
    layout.chunks = std::move(file.chunks);
    layout.point_data = file.point_data;
    layout.point_data_end = file.evlr_count != 0 && file.evlr_start >= file.point_data
                                ? std::min(file.evlr_start, file_size)
                                : file_size;
    return layout;
}

}  // namespace zavrin::desktop
