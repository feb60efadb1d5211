#pragma once

// LAS public header, point layouts and coordinate-system records, shared by the LAS and LAZ
// readers and the LAS header fuzz target.

#include "pointfiles/point_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct LasPointLayout {
    std::uint64_t minimum_length = 0;
    bool has_gps_time = false;
    std::uint64_t gps_time_offset = 0;
    std::uint64_t rgb_offset = 0;  // 0: the format has no colour
    bool extended = false;
};

std::optional<LasPointLayout> las_point_layout(unsigned format);

// Formats 4, 5, 9 and 10 give each point a wave packet: a descriptor index and where its waveform
// lies, in the file's own waveform record or a file of its own.
inline bool las_format_has_wave_packets(unsigned format) {
    return format == 4 || format == 5 || format == 9 || format == 10;
}

struct LasHeader {
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint16_t header_size = 0;
    std::uint32_t offset_to_point_data = 0;
    std::uint8_t point_format = 0;
    std::uint16_t point_record_length = 0;
    std::uint64_t point_count = 0;
    double scale[3] = {0, 0, 0};
    double offset[3] = {0, 0, 0};
    std::optional<DeclaredBounds> declared_bounds;
    LasPointLayout layout;
    std::string crs_wkt;
    std::string geotiff_keys;
    std::string crs_problem;  // why a coordinate-system record could not be read; empty when none
    bool gps_time_adjusted = false;
    bool gps_time_present = false;
    std::uint64_t evlr_start = 0;  // LAS 1.4: where the extended variable-length records begin
    std::uint32_t evlr_count = 0;
    std::uint64_t fingerprint = 0;  // las_header_fingerprint.hpp
};

inline constexpr std::size_t las_header_read_bytes = 1024;
inline constexpr std::size_t las_vlr_header_bytes = 54;
inline constexpr std::size_t las_evlr_header_bytes = 60;

// Whether a variable-length or extended record's header names this user ID.
bool las_record_user_is(const unsigned char* record, const char* user_id);

// Parses the first min(file size, 1024) bytes of a LAS file; false with error set on refusal.
bool parse_las_header(const unsigned char* bytes, std::size_t size, LasHeader& header, std::string& error);

// The text of a coordinate-system record's data: up to its first NUL, and empty when that holds
// nothing but blanks, which declares no coordinate system.
std::string las_wkt_text(const unsigned char* data, std::size_t size);

// The first "LASF_Projection" record 2112 among the variable-length records in gap: its text
// (las_wkt_text), of a record that runs on past the gap up to the gap's end. Empty when there is
// none.
std::string find_las_wkt(const unsigned char* gap, std::size_t size);

// The keys of the first GeoTIFF key directory ("LASF_Projection" record 34735) among the
// variable-length records in gap, named as `PointStreamSource::geotiff_keys` names them.
std::string find_las_geotiff_keys(const unsigned char* gap, std::size_t size);
// The keys of one GeoTIFF key directory's bytes: each key by its name (or "key N" for one this
// list does not know), with its value when the directory holds it itself.
std::string describe_geotiff_keys(const unsigned char* directory, std::size_t size);

// The same record among the count extended variable-length records that a LAS 1.4 file keeps
// from start on. Empty when there is none, when start lies before earliest (the end of what
// precedes the records) or a record runs past file_size, or when the matching record holds more
// than max_bytes. problem, when given, is set to why the matching record could not be read, and
// emptied when it was or there is none.
std::string read_las_evlr_wkt(std::istream& stream, std::uint64_t file_size, std::uint64_t earliest,
                              std::uint64_t start, std::uint64_t count, std::uint64_t max_bytes,
                              std::string* problem = nullptr);

// A byte limit as an operator reads it: "4 MiB".
std::string byte_limit_text(std::uint64_t bytes);

// The data of every extended variable-length record with this user ID and record ID of the LAS 1.4
// file that stream reads (file_size bytes), joined in file order; the walk stops at a record that
// runs past the file or would take the data past max_bytes, and finds none when the records begin
// before the end of an uncompressed file's points. Empty for other versions.
std::vector<std::uint8_t> read_las_evlr_data(std::istream& stream, std::uint64_t file_size,
                                             const char* user_id, std::uint16_t record_id,
                                             std::uint64_t max_bytes);

// The records of the LAS or LAZ file that stream reads (file_size bytes) that cannot be read where
// its header puts them, as operator sentences: from the variable-length record that has no room
// before the points or runs past the end of the file, and from the extended record that begins
// before the end of an uncompressed file's points, or lies or runs past the end of the file, on.
// Empty when every record is there.
std::vector<std::string> las_records_left_out(std::istream& stream, std::uint64_t file_size);

// The records a colour or GPS-time probe looks at: up to las_probe_points records spread over
// the whole file in a few runs, each run starting on a multiple of alignment (a LAZ chunk size,
// so that seeking there is cheap).
struct ProbeWindow {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
inline constexpr std::uint64_t las_probe_points = 200'000;
inline constexpr std::uint64_t las_probe_windows = 16;
std::vector<ProbeWindow> probe_sample_windows(std::uint64_t point_count, std::uint64_t alignment);

// Legacy return byte (return in bits 0-2, count in bits 3-5) in the extended layout (count in 4-7).
inline std::uint8_t las_legacy_returns(std::uint8_t byte14) {
    return static_cast<std::uint8_t>((byte14 & 0x07) | ((byte14 & 0x38) << 1));
}

}  // namespace zavrin::desktop
