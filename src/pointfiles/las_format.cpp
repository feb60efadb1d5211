/*
 * Reads what a LAS file says about itself: its header, its coordinate system, the records that
 * cannot be read, and which points to sample. parse_las_header and the searches before the points
 * work on bytes in memory, while the extended records behind the points are read from a stream.
 * Both kinds of record form a chain in which each length gives the place of the next, so a damaged
 * record ends the walk. The stream functions seek to absolute positions and clear earlier errors
 * first, so they do not depend on where the stream stood, but they leave it moved.
 */
#include "pointfiles/las_format.hpp"

#include "platform/byte_order.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

namespace zavrin::desktop {

namespace {

// The keys of GeoTIFF 1.0 by number, and the datum shift to WGS 84 that GeoTIFF 1.1 added.
const char* geotiff_key_name(std::uint16_t key) {
    struct Named {
        std::uint16_t key;
        const char* name;
    };
    static constexpr Named names[] = {
        {1024, "GTModelTypeGeoKey"},
        {1025, "GTRasterTypeGeoKey"},
        {1026, "GTCitationGeoKey"},
        {2048, "GeographicTypeGeoKey"},
        {2049, "GeogCitationGeoKey"},
        {2050, "GeogGeodeticDatumGeoKey"},
        {2051, "GeogPrimeMeridianGeoKey"},
        {2052, "GeogLinearUnitsGeoKey"},
        {2053, "GeogLinearUnitSizeGeoKey"},
        {2054, "GeogAngularUnitsGeoKey"},
        {2055, "GeogAngularUnitSizeGeoKey"},
        {2056, "GeogEllipsoidGeoKey"},
        {2057, "GeogSemiMajorAxisGeoKey"},
        {2058, "GeogSemiMinorAxisGeoKey"},
        {2059, "GeogInvFlatteningGeoKey"},
        {2060, "GeogAzimuthUnitsGeoKey"},
        {2061, "GeogPrimeMeridianLongGeoKey"},
        {2062, "GeogTOWGS84GeoKey"},
        {3072, "ProjectedCSTypeGeoKey"},
        {3073, "PCSCitationGeoKey"},
        {3074, "ProjectionGeoKey"},
        {3075, "ProjCoordTransGeoKey"},
        {3076, "ProjLinearUnitsGeoKey"},
        {3077, "ProjLinearUnitSizeGeoKey"},
        {3078, "ProjStdParallel1GeoKey"},
        {3079, "ProjStdParallel2GeoKey"},
        {3080, "ProjNatOriginLongGeoKey"},
        {3081, "ProjNatOriginLatGeoKey"},
        {3082, "ProjFalseEastingGeoKey"},
        {3083, "ProjFalseNorthingGeoKey"},
        {3084, "ProjFalseOriginLongGeoKey"},
        {3085, "ProjFalseOriginLatGeoKey"},
        {3086, "ProjFalseOriginEastingGeoKey"},
        {3087, "ProjFalseOriginNorthingGeoKey"},
        {3088, "ProjCenterLongGeoKey"},
        {3089, "ProjCenterLatGeoKey"},
        {3090, "ProjCenterEastingGeoKey"},
        {3091, "ProjCenterNorthingGeoKey"},
        {3092, "ProjScaleAtNatOriginGeoKey"},
        {3093, "ProjScaleAtCenterGeoKey"},
        {3094, "ProjAzimuthAngleGeoKey"},
        {3095, "ProjStraightVertPoleLongGeoKey"},
        {4096, "VerticalCSTypeGeoKey"},
        {4097, "VerticalCitationGeoKey"},
        {4098, "VerticalDatumGeoKey"},
        {4099, "VerticalUnitsGeoKey"},
    };
    // An unknown key gives null, and describe_geotiff_keys then writes its number instead.
    for (const Named& n : names) {
        if (n.key == key) return n.name;
    }
    return nullptr;
}

}  // namespace

// The row index is the point format, so the order of the rows matters and the limit of 10 must
// match the table's length. Each row starts with the shortest record the format allows, and its
// two other numbers are the byte offsets of GPS time and colour, 0 where the format has none:
// format 3 takes 34 bytes, with time at 20 and colour at 28.
std::optional<LasPointLayout> las_point_layout(unsigned format) {
    static const LasPointLayout layouts[] = {
        {20, false, 0, 0, false},  {28, true, 20, 0, false}, {26, false, 0, 20, false},
        {34, true, 20, 28, false}, {57, true, 20, 0, false}, {63, true, 20, 28, false},
        {30, true, 22, 0, true},   {36, true, 22, 30, true}, {38, true, 22, 30, true},
        {59, true, 22, 0, true},   {67, true, 22, 30, true},
    };
    if (format > 10) return std::nullopt;
    return layouts[format];
}

// Checks run from the signature onwards and stop at the first failure, which leaves its reason in
// error and the header only partly filled; use the header only after true. On success error is not
// touched. The bytes passed in must cover the whole declared header, not just the fields read
// here.
bool parse_las_header(const unsigned char* bytes, std::size_t size, LasHeader& header, std::string& error) {
    header = LasHeader{};
    // The last field common to all accepted versions, the minimum z, ends at byte 227, so the
    // reads below stay in bounds.
    if (size <= 226) {
        error = "LAS header is shorter than any valid version";
        return false;
    }
    if (std::memcmp(bytes, "LASF", 4) != 0) {
        error = "file does not begin with the LASF signature";
        return false;
    }
    header.version_major = bytes[24];
    header.version_minor = bytes[25];
    if (header.version_major != 1 || header.version_minor > 4) {
        error = "unsupported LAS version " + std::to_string(header.version_major) + "." +
                std::to_string(header.version_minor);
        return false;
    }
    if (header.version_minor <= 1) {
        error = "LAS 1.0 and 1.1 are not supported; this reader covers 1.2 to 1.4";
        return false;
    }
    header.gps_time_adjusted = (platform::load_le<std::uint16_t>(bytes + 6) & 1) != 0;
    header.header_size = platform::load_le<std::uint16_t>(bytes + 94);
    header.offset_to_point_data = platform::load_le<std::uint32_t>(bytes + 96);
    // The top two bits mark a LASzip-compressed body: 0x86 is format 6, compressed. Testing them
    // before the layout lookup gives such files their own message.
    const std::uint8_t format_byte = bytes[104];
    if ((format_byte & 0xC0) != 0) {
        error = "this is a LAZ-compressed file; open the uncompressed LAS instead";
        return false;
    }
    header.point_format = format_byte & 0x3F;
    const std::optional<LasPointLayout> layout = las_point_layout(header.point_format);
    if (!layout) {
        error = "unsupported LAS point data record format " + std::to_string(header.point_format);
        return false;
    }
    header.layout = *layout;
    header.point_record_length = platform::load_le<std::uint16_t>(bytes + 105);
    // A longer record is accepted, since a file may append extra bytes to each point.
    if (header.point_record_length < layout->minimum_length) {
        error = "LAS point record length is smaller than its own declared format needs";
        return false;
    }
    if (header.header_size < 227 || header.header_size > 1024 || header.header_size > size) {
        error = "LAS header size is not plausible";
        return false;
    }
    if (header.offset_to_point_data < header.header_size) {
        error = "LAS point data begins inside its own header";
        return false;
    }
    // This is the older 32-bit count. Version 1.4 files may leave it 0 and use the 64-bit one, so
    // the test for no points has to wait until that has been read.
    header.point_count = platform::load_le<std::uint32_t>(bytes + 107);
    for (int axis = 0; axis < 3; ++axis) {
        // Three scales are stored from byte 131 and three offsets from 155. A scale of 0 would
        // collapse every point onto the offset.
        header.scale[axis] = platform::load_le<double>(bytes + 131 + 8 * axis);
        header.offset[axis] = platform::load_le<double>(bytes + 155 + 8 * axis);
        if (!std::isfinite(header.scale[axis]) || !std::isfinite(header.offset[axis]) ||
            header.scale[axis] == 0.0) {
            error = "LAS scale or offset is not usable";
            return false;
        }
    }
    // Stored as max x, min x, max y, min y, max z, min z.
    Vec3d least{}, most{};
    // Each axis takes 16 bytes, so the maximum y is at 195 and the minimum y at 203.
    for (int axis = 0; axis < 3; ++axis) {
        most[axis] = platform::load_le<double>(bytes + 179 + 16 * axis);
        least[axis] = platform::load_le<double>(bytes + 187 + 16 * axis);
    }
    header.declared_bounds = usable_declared_bounds(least, most);
    if (header.version_minor == 4) {
        // The first size check only vouched for 227 bytes, while the fields below reach to byte
        // 255 of a 375-byte header.
        if (size < 375) {
            error = "LAS 1.4 header is truncated";
            return false;
        }
        const std::uint64_t extended_count = platform::load_le<std::uint64_t>(bytes + 247);
        // A zero here leaves the 32-bit count in force.
        if (extended_count != 0) header.point_count = extended_count;
        header.evlr_start = platform::load_le<std::uint64_t>(bytes + 235);
        header.evlr_count = platform::load_le<std::uint32_t>(bytes + 243);
    }
    if (header.point_count == 0) {
        error = "LAS file declares no points";
        return false;
    }
    return true;
}

namespace {

// The data of the first LASF_Projection record with this id among the header's records, or an
// empty span when there is none. A record whose data runs on past the gap into the points is taken
// up to them, as LASzip takes it, and ends the walk.
std::span<const unsigned char> find_projection_record(const unsigned char* gap, std::size_t size,
                                                      std::uint16_t wanted_id) {
    std::size_t at = 0;
    // at never passes size, because the walk moves on only when the data lies wholly inside the
    // gap; the unsigned subtraction therefore cannot wrap.
    while (size - at >= las_vlr_header_bytes) {
        const unsigned char* record = gap + at;
        const std::uint16_t record_id = platform::load_le<std::uint16_t>(record + 18);
        const std::uint16_t length = platform::load_le<std::uint16_t>(record + 20);
        const std::size_t data_at = at + las_vlr_header_bytes;
        const std::size_t kept = std::min<std::size_t>(length, size - data_at);
        // Comparing the zero after the 15 characters keeps a longer ID with the same beginning
        // from matching.
        const bool projection = std::memcmp(record + 2, "LASF_Projection", 15) == 0 && record[2 + 15] == 0;
        if (projection && record_id == wanted_id) return {gap + data_at, kept};
        // The cut record was not the wanted one, and nothing can follow it inside the gap.
        if (kept < length) return {};
        at = data_at + length;
    }
    return {};
}

}  // namespace

// The text ends at the first zero byte or at size, so records with a terminator, without one or
// with zero padding all work. Text of blanks alone counts as no coordinate system and comes back
// empty; otherwise leading blanks are kept. The null test serves the empty span that
// find_projection_record returns when it finds nothing.
std::string las_wkt_text(const unsigned char* data, std::size_t size) {
    if (data == nullptr) return {};
    const char* text = reinterpret_cast<const char*>(data);
    std::string wkt(text, strnlen(text, size));
    return wkt.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : wkt;
}

// Record 2112 holds the coordinate system as WKT. A missing, an empty and a blank record all give
// an empty string.
std::string find_las_wkt(const unsigned char* gap, std::size_t size) {
    const auto record = find_projection_record(gap, size, 2112);
    return las_wkt_text(record.data(), record.size());
}

// The directory is a run of 16-bit numbers in groups of four. The first group ends with the number
// of keys; each later one holds a key, the location of its value, a count and the value. An entry
// 3072, 0, 1, 25832 becomes "ProjectedCSTypeGeoKey 25832", while an unlisted key 5000 stored
// elsewhere becomes just "key 5000".
std::string describe_geotiff_keys(const unsigned char* directory, std::size_t size) {
    constexpr std::size_t entry_bytes = 8;
    if (size < entry_bytes) return {};
    // The declared number is capped by what the record can hold: 40 bytes leave room for 4 keys
    // even if 10 are declared. The size test above keeps the subtraction from going below zero.
    const std::size_t keys =
        std::min<std::size_t>(platform::load_le<std::uint16_t>(directory + 6), size / entry_bytes - 1);
    std::string text;
    for (std::size_t k = 0; k < keys; ++k) {
        const unsigned char* entry = directory + entry_bytes * (k + 1);
        const std::uint16_t key = platform::load_le<std::uint16_t>(entry);
        const char* name = geotiff_key_name(key);
        if (!text.empty()) text += ", ";
        text += name != nullptr ? std::string(name) : "key " + std::to_string(key);
        // Location 0: the value is the entry's own last field; otherwise it lies in another record.
        if (platform::load_le<std::uint16_t>(entry + 2) == 0)
            text += " " + std::to_string(platform::load_le<std::uint16_t>(entry + 6));
    }
    return text;
}

// Record 34735 is the GeoTIFF key directory.
std::string find_las_geotiff_keys(const unsigned char* gap, std::size_t size) {
    const auto record = find_projection_record(gap, size, 34735);
    return record.empty() ? std::string() : describe_geotiff_keys(record.data(), record.size());
}

namespace {

// Calls visit(record header, where its data begins, its length) for each of the count extended
// records from start on, while visit returns true. False when start lies before earliest or past
// the end, or a record runs past file_size; then cut(record header) is called for a record whose
// header could be read but whose data runs past the end.
template <typename Visit, typename Cut = void (*)(const unsigned char*)>
bool walk_las_evlrs(
    std::istream& stream, std::uint64_t file_size, std::uint64_t earliest, std::uint64_t start,
    std::uint64_t count, Visit visit, Cut cut = [](const unsigned char*) {}) {
    // A start exactly at the end of the file passes; the loop then does not run and the walk
    // counts as complete.
    if (start < earliest || start > file_size) return false;
    std::uint64_t at = start;
    // Every record takes at least its header's bytes, so the file's size bounds the walk too.
    for (std::uint64_t i = 0; i < count && file_size - at >= las_evlr_header_bytes; ++i) {
        unsigned char record[las_evlr_header_bytes];
        // A read that failed earlier would make the seek fail too, and visit may have moved the
        // stream, so each turn clears it and seeks afresh.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(at));
        if (!stream.read(reinterpret_cast<char*>(record), sizeof record)) return false;
        const std::uint64_t length = platform::load_le<std::uint64_t>(record + 20);
        const std::uint64_t data_at = at + las_evlr_header_bytes;
        // Comparing with the remaining bytes avoids adding a length from the file, which can be
        // close to 2^64, to a position.
        if (length > file_size - data_at) {
            cut(record);
            return false;
        }
        // Stopping at the visitor's request is a success; only an unreadable chain gives false.
        if (!visit(record, data_at, length)) return true;
        at = data_at + length;
    }
    return true;
}

// Record numbers are only unique within one user ID, so both have to match.
bool record_is(const unsigned char* record, const char* user_id, std::uint16_t record_id) {
    return las_record_user_is(record, user_id) && platform::load_le<std::uint16_t>(record + 18) == record_id;
}

}  // namespace

// The user ID up to its NUL, which a 16-byte ID does without.
bool las_record_user_is(const unsigned char* record, const char* user_id) {
    // The user ID starts after two reserved bytes in plain and extended records alike, so this
    // works for the header of either.
    const std::size_t length = std::min<std::size_t>(std::strlen(user_id), 16);
    return std::memcmp(record + 2, user_id, length) == 0 && (length == 16 || record[2 + length] == 0);
}

// Looks for the first WKT record behind the points. An empty result with an empty problem means
// that no usable text was found and no WKT record was seen to fail; a filled problem means there
// is one that could not be read. When problem is given it is overwritten on each call, so text
// from an earlier call does not linger.
std::string read_las_evlr_wkt(std::istream& stream, std::uint64_t file_size, std::uint64_t earliest,
                              std::uint64_t start, std::uint64_t count, std::uint64_t max_bytes,
                              std::string* problem) {
    std::string wkt;
    std::string why;
    const bool walked = walk_las_evlrs(
        stream, file_size, earliest, start, count,
        [&](const unsigned char* record, std::uint64_t data_at, std::uint64_t length) {
            if (!record_is(record, "LASF_Projection", 2112)) return true;
            // Capping the size keeps a huge declared length from deciding how much memory is
            // taken.
            std::string data(static_cast<std::size_t>(std::min(length, max_bytes)), '\0');
            stream.seekg(static_cast<std::streamoff>(data_at));
            if (length > max_bytes) {
                why = "its WKT record after the points is longer than the " + byte_limit_text(max_bytes) +
                      " this version reads";
            } else if (stream.read(data.data(), static_cast<std::streamsize>(data.size()))) {
                wkt = las_wkt_text(reinterpret_cast<const unsigned char*>(data.data()), data.size());
            } else {
                why = "its WKT record after the points could not be read from the file";
            }
            // The walk ends at the first match even if it was too long or unreadable; a later WKT
            // record does not take its place.
            return false;
        },
        [&](const unsigned char* record) {
            if (record_is(record, "LASF_Projection", 2112)) {
                why = "its WKT record after the points runs past the end of the file";
            }
        });
    // A WKT record cut short is unread, not absent; other damaged records are told with the records
    // left out.
    if (problem != nullptr) *problem = why;
    return walked ? wkt : std::string();
}

// Only exact multiples are shortened: 4194304 gives "4 MiB", 1500000 gives "1500000 bytes".
std::string byte_limit_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = 1'048'576;
    if (bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

namespace {

// What a walk over a LAS 1.4 file's extended records needs of its header.
struct ExtendedRecords {
    std::uint64_t earliest = 0;  // where the records may begin: past the points of an uncompressed file
    std::uint64_t start = 0;
    std::uint32_t count = 0;
};

// Gives nothing when the header cannot be read in full, is older than 1.4 or declares fewer than
// 375 bytes, since the fields for extended records would not be there.
std::optional<ExtendedRecords> extended_records_of(std::istream& stream) {
    unsigned char header[375];
    stream.clear();
    stream.seekg(0);
    if (!stream.read(reinterpret_cast<char*>(header), sizeof header) || header[24] != 1 || header[25] < 4 ||
        platform::load_le<std::uint16_t>(header + 94) < sizeof header)
        return std::nullopt;
    ExtendedRecords records;
    // For a compressed body this start of the points remains the only lower bound.
    records.earliest = platform::load_le<std::uint32_t>(header + 96);
    // The top two bits of the format mark a compressed body, whose end only its decoder knows.
    if ((header[104] & 0xC0) == 0) {
        // The count is chosen as in parse_las_header. With points from byte 500 on, 1000 records
        // of 30 bytes put the earliest record at 30500.
        std::uint64_t points = platform::load_le<std::uint64_t>(header + 247);
        if (points == 0) points = platform::load_le<std::uint32_t>(header + 107);
        const std::uint64_t length = platform::load_le<std::uint16_t>(header + 105);
        // A wrapped product or sum could come out small and let the records begin among the
        // points; the largest 64-bit number rules that out.
        if (__builtin_mul_overflow(points, length, &points) ||
            __builtin_add_overflow(records.earliest, points, &records.earliest))
            records.earliest = ~std::uint64_t{0};
    }
    records.start = platform::load_le<std::uint64_t>(header + 235);
    records.count = platform::load_le<std::uint32_t>(header + 243);
    return records;
}

// "The source's <kind> record 2 is left out: it ..." or, with records after it, "The source's
// <kind> records 2 to 5 are left out: record 2 ...".
std::string left_out_sentence(const char* kind, std::uint64_t first, std::uint64_t count, const char* why) {
    const std::string number = std::to_string(first);
    // first counts from 1 and count is the number declared, so equality means the last record. The
    // reason has to read well both after "it" and after "record 2".
    if (first == count)
        return std::string("The source's ") + kind + " record " + number + " is left out: it " + why;
    return std::string("The source's ") + kind + " records " + number + " to " + std::to_string(count) +
           " are left out: record " + number + " " + why;
}

}  // namespace

// Joins the data of all matching records in file order, for content split over several of them.
// max_bytes limits the total: with a limit of 100, records of 60 and 50 bytes give the first 60. A
// damaged or unreadable record also ends the walk, and what was joined before it is still
// returned, so a caller cannot tell a partial result from a complete one.
std::vector<std::uint8_t> read_las_evlr_data(std::istream& stream, std::uint64_t file_size,
                                             const char* user_id, std::uint16_t record_id,
                                             std::uint64_t max_bytes) {
    const std::optional<ExtendedRecords> records = extended_records_of(stream);
    if (!records) return {};
    std::vector<std::uint8_t> joined;
    walk_las_evlrs(stream, file_size, records->earliest, records->start, records->count,
                   [&](const unsigned char* record, std::uint64_t data_at, std::uint64_t length) {
                       if (!record_is(record, user_id, record_id)) return true;
                       // joined never grows past max_bytes, so the subtraction cannot wrap.
                       if (length > max_bytes - joined.size()) return false;
                       const std::size_t at = joined.size();
                       joined.resize(at + static_cast<std::size_t>(length));
                       stream.seekg(static_cast<std::streamoff>(data_at));
                       if (stream.read(reinterpret_cast<char*>(joined.data() + at),
                                       static_cast<std::streamsize>(length)))
                           return true;
                       // Drops the space of the record that failed, leaving only whole records.
                       joined.resize(at);
                       return false;
                   });
    return joined;
}

// Walks both chains again just to report where they break, with at most one sentence for each
// kind, because the place of any later record is unknown after a break. An empty list means no
// break was found or the header could not be read.
std::vector<std::string> las_records_left_out(std::istream& stream, std::uint64_t file_size) {
    std::vector<std::string> left_out;
    unsigned char header[104];
    stream.clear();
    stream.seekg(0);
    if (!stream.read(reinterpret_cast<char*>(header), sizeof header)) return left_out;
    const std::uint64_t point_data = platform::load_le<std::uint32_t>(header + 96);
    const std::uint32_t declared = platform::load_le<std::uint32_t>(header + 100);
    std::uint64_t at = platform::load_le<std::uint16_t>(header + 94);
    for (std::uint32_t i = 0; i < declared; ++i) {
        unsigned char record[las_vlr_header_bytes];
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(at));
        // Only the record's header must lie before the points. With points at 500, a record at 400
        // with 200 bytes of data ends at 654 and is not reported itself, but a record after it is.
        if (at + las_vlr_header_bytes > point_data ||
            !stream.read(reinterpret_cast<char*>(record), sizeof record)) {
            left_out.push_back(
                left_out_sentence("variable-length", i + 1, declared, "has no room before the points"));
            break;
        }
        at += las_vlr_header_bytes + platform::load_le<std::uint16_t>(record + 20);
        if (at > file_size) {
            left_out.push_back(
                left_out_sentence("variable-length", i + 1, declared, "runs past the end of the file"));
            break;
        }
    }
    // A break among the plain records does not matter here, since the extended ones are located
    // from the file header alone.
    const std::optional<ExtendedRecords> records = extended_records_of(stream);
    // Without any records the start field has no meaning, so the count is tested first.
    if (!records || records->count == 0) return left_out;
    if (records->start < records->earliest) {
        left_out.push_back(left_out_sentence("extended variable-length", 1, records->count,
                                             "begins before the end of the points"));
        return left_out;
    }
    at = records->start;
    for (std::uint32_t i = 0; i < records->count; ++i) {
        unsigned char record[las_evlr_header_bytes];
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(at));
        // The order of these tests matters: the subtraction needs at to be inside the file, and
        // the length may be looked at only once the header has been read.
        const bool whole =
            at < file_size && file_size - at >= las_evlr_header_bytes &&
            stream.read(reinterpret_cast<char*>(record), sizeof record) &&
            platform::load_le<std::uint64_t>(record + 20) <= file_size - at - las_evlr_header_bytes;
        if (!whole) {
            left_out.push_back(left_out_sentence(
                "extended variable-length", i + 1, records->count,
                at >= file_size ? "lies past the end of the file" : "runs past the end of the file"));
            break;
        }
        // The record was found whole, so at stays within the file and the sum cannot overflow.
        at += las_evlr_header_bytes + platform::load_le<std::uint64_t>(record + 20);
    }
    return left_out;
}

// Spreads a limited sample over the file as windows in ascending order that do not overlap. A
// small cloud gets one window over all its points, and an empty one a window of zero points. An
// alignment of 0 is taken as 1, meaning none.
std::vector<ProbeWindow> probe_sample_windows(std::uint64_t point_count, std::uint64_t alignment) {
    if (point_count <= las_probe_points) return {ProbeWindow{0, point_count}};
    if (alignment == 0) alignment = 1;
    const std::uint64_t per_window = las_probe_points / las_probe_windows;
    std::vector<ProbeWindow> windows;
    for (std::uint64_t i = 0; i < las_probe_windows; ++i) {
        // i * point_count / windows without overflow for any 64-bit count.
        const std::uint64_t spot = static_cast<std::uint64_t>(
            static_cast<long double>(point_count) * static_cast<long double>(i) / las_probe_windows);
        // Rounds down to a multiple of the alignment: with 50000, spot 123456 becomes 100000.
        std::uint64_t first = spot / alignment * alignment;
        // Rounding down can land in the window before: if that covers 0 to 4999 and the new spot
        // rounds to 0, this window starts at 5000, aligned or not.
        if (!windows.empty() && first < windows.back().first + windows.back().count) {
            first = windows.back().first + windows.back().count;
        }
        // The previous window already reaches the last point, so nothing is left to sample.
        if (first >= point_count) break;
        windows.push_back(ProbeWindow{first, std::min(per_window, point_count - first)});
    }
    return windows;
}

}  // namespace zavrin::desktop
