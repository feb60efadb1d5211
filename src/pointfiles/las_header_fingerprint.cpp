#include "pointfiles/las_header_fingerprint.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/point_stream.hpp"
#include "pointfiles/record_digest.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace zavrin::desktop {

namespace {

// The least header a LAS file has (version 1.0 to 1.2), and where it keeps what places and numbers
// its points.
constexpr std::size_t legacy_header_bytes = 227;
constexpr std::size_t global_encoding_at = 6;
constexpr std::size_t version_minor_at = 25;
constexpr std::size_t layout_at = 94;         // header size, offset to the points, number of records
constexpr std::size_t point_format_at = 104;  // the format, then the record length
constexpr std::size_t counts_at = 107;        // the 32-bit count of points, then five by return
constexpr std::size_t counts_bytes = 24;
constexpr std::size_t grid_at = 131;  // three scales, then three offsets
constexpr std::size_t grid_bytes = 48;
// A LAS 1.4 header, and where it keeps the 64-bit count of points, then fifteen by return.
constexpr std::size_t las14_header_bytes = 375;
constexpr std::size_t wide_counts_at = 247;
constexpr std::size_t wide_counts_bytes = 128;

// As much of the records as the readers take in (their limit on a header's bytes).
const std::uint64_t max_record_bytes = PointStreamLimits{}.max_header_bytes;

// The coordinate-system records (WKT, GeoTIFF keys) and the extra-bytes description by record ID.
constexpr std::uint16_t projection_records[] = {2111, 2112, 34735, 34736, 34737};
constexpr std::uint16_t extra_bytes_record = 4;

bool places_points(const unsigned char* record) {
    const std::uint16_t id = platform::load_le<std::uint16_t>(record + 18);
    if (las_record_user_is(record, "LASF_Spec")) return id == extra_bytes_record;
    return las_record_user_is(record, "LASF_Projection") &&
           std::find(std::begin(projection_records), std::end(projection_records), id) !=
               std::end(projection_records);
}

class Fingerprint {
public:
    void add(const unsigned char* bytes, std::size_t length) {
        sum_ += record_term(pieces_++, bytes, length);
    }
    std::uint64_t value() const { return sum_; }

private:
    std::uint64_t sum_ = 0;
    std::uint64_t pieces_ = 0;
};

// The variable-length records between the header and the points, each taken up to the points:
// all that fit there, as many as the header counts or more, as the LAS reader finds them.
void add_variable_records(std::istream& stream, const unsigned char* header, Fingerprint& print) {
    const std::uint64_t header_size = platform::load_le<std::uint16_t>(header + 94);
    const std::uint64_t point_data = platform::load_le<std::uint32_t>(header + 96);
    if (point_data <= header_size) return;
    std::vector<unsigned char> gap(
        static_cast<std::size_t>(std::min(point_data - header_size, max_record_bytes)));
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(header_size));
    stream.read(reinterpret_cast<char*>(gap.data()), static_cast<std::streamsize>(gap.size()));
    gap.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    for (std::size_t at = 0; gap.size() - at >= las_vlr_header_bytes;) {
        const unsigned char* record = gap.data() + at;
        const std::size_t data = at + las_vlr_header_bytes;
        const std::size_t end =
            std::min<std::size_t>(gap.size(), data + platform::load_le<std::uint16_t>(record + 20));
        if (places_points(record)) {
            print.add(record + 2, 18);  // its user ID and record ID
            print.add(gap.data() + data, end - data);
        }
        at = end;
    }
}

// The same records among the extended ones of a LAS 1.4 file.
void add_extended_records(std::istream& stream, std::uint64_t file_size, Fingerprint& print) {
    for (std::uint16_t id : projection_records) {
        const std::vector<std::uint8_t> data =
            read_las_evlr_data(stream, file_size, "LASF_Projection", id, max_record_bytes);
        print.add(data.data(), data.size());
    }
    const std::vector<std::uint8_t> descriptions =
        read_las_evlr_data(stream, file_size, "LASF_Spec", extra_bytes_record, max_record_bytes);
    print.add(descriptions.data(), descriptions.size());
}

}  // namespace

std::uint64_t las_header_fingerprint(std::istream& stream, std::uint64_t file_size) {
    if (file_size < legacy_header_bytes) return 0;
    unsigned char header[las14_header_bytes];
    stream.clear();
    stream.seekg(0);
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(file_size, sizeof header));
    stream.read(reinterpret_cast<char*>(header), wanted);
    const std::streamsize got = stream.gcount();
    if (got < static_cast<std::streamsize>(legacy_header_bytes)) return 0;
    Fingerprint print;
    print.add(header + global_encoding_at, 2);
    print.add(header + layout_at, 10);
    print.add(header + point_format_at, 3);
    print.add(header + counts_at, counts_bytes);
    print.add(header + grid_at, grid_bytes);
    // A LAS 1.4 reader takes its points by the 64-bit count whenever it is set.
    if (header[version_minor_at] >= 4 && got == static_cast<std::streamsize>(las14_header_bytes))
        print.add(header + wide_counts_at, wide_counts_bytes);
    add_variable_records(stream, header, print);
    add_extended_records(stream, file_size, print);
    stream.clear();
    return print.value();
}

std::uint64_t las_header_fingerprint(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    return stream && !error ? las_header_fingerprint(stream, size) : 0;
}

}  // namespace zavrin::desktop
