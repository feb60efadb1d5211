// The LAS/LAZ export read back by LASzip, a reader independent of our own, and compared field for
// field with the source: real files on a geographic 1e-7 degree grid, on odd survey grids, with GPS
// times, 8- and 16-bit colour, flight lines (point source IDs, scan angles, scan directions, user
// data), near infrared and extra bytes, synthetic files with every flag set somewhere, with wave
// packets, with returns numbered 0, with their extra bytes described in an extended record and with
// an empty coordinate-system text, a tenth-millimetre plot and a PLY, each written with no edit,
// through a crop, after a delete and after a classification. The written header must say what its
// points say: their count, counts by return, bounds and whether a coordinate-system text is there.
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <gtest/gtest.h>
#include <laszip/laszip_api.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::LasLayout;
using test::LasPoint;

const fs::path testdata = ZAVRIN_TESTDATA_DIR;

// One point as a file stores it.
struct StoredPoint {
    std::array<std::int32_t, 3> integers{};
    Vec3d position{};
    std::uint16_t intensity = 0;
    std::uint8_t return_number = 0, number_of_returns = 0, classification = 0;
    std::uint64_t gps_bits = 0;  // the time's bits, so that even a NaN compares
    std::array<std::uint16_t, 3> rgb{};
    std::uint16_t nir = 0;
    bool scan_direction = false, edge_of_flight_line = false;
    bool synthetic = false, keypoint = false, withheld = false, overlap = false;
    std::uint8_t scanner_channel = 0, user_data = 0;
    std::uint16_t point_source = 0;
    // A legacy record's scan angle in whole degrees, a LAS 1.4 record's in steps of 0.006 degrees.
    std::int8_t scan_angle_rank = 0;
    std::int16_t extended_scan_angle = 0;
    std::vector<std::uint8_t> extra_bytes;
};

struct StoredCloud {
    std::string error;  // empty when the whole file was read
    bool on_grid = true;
    unsigned format = 0;
    std::uint16_t global_encoding = 0;
    Vec3d scale{}, offset{};
    std::uint16_t extra_bytes = 0;
    // The LASF_Spec records 4, joined: those among the variable-length records, then those among
    // the extended ones.
    std::vector<std::uint8_t> extra_bytes_description;
    bool wkt_text = false;  // a LASF_Projection record 2112 holds a text that is not blank
    // What the header says of the points.
    std::uint64_t header_count = 0;
    std::array<std::uint64_t, 15> header_by_return{};
    Vec3d header_min{}, header_max{};
    std::vector<StoredPoint> points;
};

bool format_has_rgb(unsigned format) {
    return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
}

// The data of the extended variable-length records of a LAS 1.4 file with this user ID and record
// ID, joined, read straight from its bytes: LASzip's reader does not read them.
std::vector<std::uint8_t> extended_records(const fs::path& path, const char* user_id,
                                           std::uint16_t record_id) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> joined;
    if (bytes.size() < 375 || bytes[25] != 4) return joined;
    std::uint64_t at = 0;
    std::uint32_t count = 0;
    std::memcpy(&at, bytes.data() + 235, 8);
    std::memcpy(&count, bytes.data() + 243, 4);
    for (std::uint32_t i = 0; i < count && at + 60 <= bytes.size(); ++i) {
        std::uint16_t id = 0;
        std::uint64_t length = 0;
        std::memcpy(&id, bytes.data() + at + 18, 2);
        std::memcpy(&length, bytes.data() + at + 20, 8);
        if (length > bytes.size() - at - 60) break;
        if (std::strncmp(bytes.data() + at + 2, user_id, 16) == 0 && id == record_id)
            joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 60),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + 60 + length));
        at += 60 + length;
    }
    return joined;
}

StoredCloud read_with_laszip(const fs::path& path) {
    StoredCloud cloud;
    laszip_POINTER reader = nullptr;
    if (laszip_create(&reader) != 0) {
        cloud.error = "LASzip made no reader";
        return cloud;
    }
    laszip_BOOL compressed = 0;
    laszip_header* header = nullptr;
    laszip_point* point = nullptr;
    if (laszip_open_reader(reader, path.c_str(), &compressed) != 0 ||
        laszip_get_header_pointer(reader, &header) != 0 || laszip_get_point_pointer(reader, &point) != 0) {
        cloud.error = "LASzip cannot open " + path.string();
        laszip_destroy(reader);
        return cloud;
    }
    cloud.format = header->point_data_format;
    cloud.global_encoding = header->global_encoding;
    cloud.scale = {header->x_scale_factor, header->y_scale_factor, header->z_scale_factor};
    cloud.offset = {header->x_offset, header->y_offset, header->z_offset};
    const laszip_U64 count =
        std::max<laszip_U64>(header->number_of_point_records, header->extended_number_of_point_records);
    const bool extended = cloud.format >= 6;
    static const std::uint16_t base_length[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    if (cloud.format <= 10) cloud.extra_bytes = header->point_data_record_length - base_length[cloud.format];
    for (laszip_U32 v = 0; v < header->number_of_variable_length_records; ++v) {
        const laszip_vlr& vlr = header->vlrs[v];
        if (std::string(vlr.user_id) == "LASF_Spec" && vlr.record_id == 4) {
            cloud.extra_bytes_description.insert(cloud.extra_bytes_description.end(), vlr.data,
                                                 vlr.data + vlr.record_length_after_header);
        }
        if (std::string(vlr.user_id) == "LASF_Projection" && vlr.record_id == 2112 && vlr.data != nullptr) {
            const std::string text(
                reinterpret_cast<const char*>(vlr.data),
                strnlen(reinterpret_cast<const char*>(vlr.data), vlr.record_length_after_header));
            cloud.wkt_text = cloud.wkt_text || text.find_first_not_of(" \t\r\n") != std::string::npos;
        }
    }
    const std::vector<std::uint8_t> evlr_description = extended_records(path, "LASF_Spec", 4);
    cloud.extra_bytes_description.insert(cloud.extra_bytes_description.end(), evlr_description.begin(),
                                         evlr_description.end());
    cloud.header_count = count;
    std::copy(std::begin(header->extended_number_of_points_by_return),
              std::end(header->extended_number_of_points_by_return), cloud.header_by_return.begin());
    cloud.header_min = {header->min_x, header->min_y, header->min_z};
    cloud.header_max = {header->max_x, header->max_y, header->max_z};
    for (laszip_U64 i = 0; i < count; ++i) {
        if (laszip_read_point(reader) != 0) {
            cloud.error = "LASzip stopped at point " + std::to_string(i);
            break;
        }
        StoredPoint p;
        p.integers = {point->X, point->Y, point->Z};
        double xyz[3] = {};
        laszip_get_coordinates(reader, xyz);
        p.position = {xyz[0], xyz[1], xyz[2]};
        p.intensity = point->intensity;
        p.return_number = extended ? point->extended_return_number : point->return_number;
        p.number_of_returns = extended ? point->extended_number_of_returns : point->number_of_returns;
        p.classification = extended ? point->extended_classification : point->classification;
        p.gps_bits = std::bit_cast<std::uint64_t>(point->gps_time);
        p.rgb = {point->rgb[0], point->rgb[1], point->rgb[2]};
        p.nir = point->rgb[3];
        p.scan_direction = point->scan_direction_flag;
        p.edge_of_flight_line = point->edge_of_flight_line;
        p.synthetic = point->synthetic_flag;
        p.keypoint = point->keypoint_flag;
        p.withheld = point->withheld_flag;
        p.overlap = extended && (point->extended_classification_flags & 8) != 0;
        p.scanner_channel = extended ? point->extended_scanner_channel : 0;
        p.user_data = point->user_data;
        p.point_source = point->point_source_ID;
        p.scan_angle_rank = point->scan_angle_rank;
        p.extended_scan_angle = extended ? point->extended_scan_angle : 0;
        if (point->num_extra_bytes > 0)
            p.extra_bytes.assign(point->extra_bytes, point->extra_bytes + point->num_extra_bytes);
        cloud.points.push_back(p);
    }
    laszip_close_reader(reader);
    laszip_destroy(reader);
    return cloud;
}

// A file without a grid, as our own reader gives it, in the terms of a LAS record: its 8-bit
// colour spread over 16 bits, return 1 of 1, class 0.
StoredCloud read_with_our_reader(const fs::path& path) {
    StoredCloud cloud;
    cloud.on_grid = false;
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    PointChunk all;
    if (!opened.stream || !test::read_all(*opened.stream, all)) {
        cloud.error = opened.stream ? opened.stream->error() : opened.error;
        return cloud;
    }
    for (std::size_t i = 0; i < all.positions.size(); ++i) {
        StoredPoint p;
        p.position = all.positions[i];
        if (i < all.intensities.size()) p.intensity = static_cast<std::uint16_t>(all.intensities[i]);
        p.return_number = p.number_of_returns = 1;
        if (i < all.colours.size()) {
            for (std::size_t c = 0; c < 3; ++c)
                p.rgb[c] = static_cast<std::uint16_t>(std::lround(all.colours[i][c] * 255.0f) * 257);
        }
        cloud.points.push_back(p);
    }
    cloud.format = all.colours.empty() ? 6 : 7;
    return cloud;
}

// A LAS 1.4 format 6 file with this global encoding, points still to add.
LasLayout format6_file(std::uint16_t global_encoding) {
    LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.global_encoding = global_encoding;
    return file;
}

fs::path written(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A survey plot stored on a tenth-millimetre grid far from the origin, in LAS 1.4 format 6 with
// adjusted standard GPS times: every coordinate has digits below the millimetre.
fs::path tenth_millimetre_plot(const fs::path& folder) {
    LasLayout file = format6_file(1);
    file.scale[0] = file.scale[1] = file.scale[2] = 0.0001;
    file.offset[0] = 431'250.0;
    file.offset[1] = 5'921'300.0;
    file.offset[2] = 40.0;
    std::uint32_t state = 12'345;
    const auto next = [&state] {
        state = state * 1'664'525u + 1'013'904'223u;
        return state >> 8;
    };
    for (int i = 0; i < 2'000; ++i) {
        LasPoint p;
        p.x = static_cast<std::int32_t>(next() % 60'001) - 30'000;
        p.y = static_cast<std::int32_t>(next() % 60'001) - 30'000;
        p.z = static_cast<std::int32_t>(next() % 250'001);
        p.intensity = static_cast<std::uint16_t>(next() % 65'536);
        const std::uint8_t returns = static_cast<std::uint8_t>(1 + next() % 3);
        p.byte14 = static_cast<std::uint8_t>((returns << 4) | (1 + next() % returns));
        p.byte16 = p.z > 20'000 ? 5 : 2;
        p.gps_time = 351'234'567.0 + i * 0.000'013'7;
        file.points.push_back(p);
    }
    return written(folder / "plot-0.1mm.las", test::las_bytes(file));
}

// A flight-line survey written by LASzip with every per-point field varied: both flag sets, scan
// angles of both signs, point source IDs, user data, GPS times, and for formats 8 and 10 near
// infrared, scanner channels, the overlap flag, classes above 31 and four extra bytes with their
// description; formats 4 and 10 carry a wave packet per point, described by a wave-packet
// descriptor record, with the waveforms in a file of their own. Half the points of every value
// lie on either side of the cloud's middle.
fs::path flagged_file(const fs::path& path, unsigned format) {
    laszip_POINTER writer = nullptr;
    laszip_create(&writer);
    laszip_header* header = nullptr;
    laszip_get_header_pointer(writer, &header);
    const bool extended = format >= 6;
    const bool near_infrared = format == 8 || format == 10;
    const bool waves = format == 4 || format == 5 || format == 9 || format == 10;
    static const std::uint16_t base_length[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    const int points = 3'000;
    header->version_major = 1;
    header->version_minor = extended ? 4 : (waves ? 3 : 2);
    header->header_size = extended ? 375 : (waves ? 235 : 227);
    header->offset_to_point_data = header->header_size;
    header->point_data_format = static_cast<laszip_U8>(format);
    header->point_data_record_length =
        static_cast<laszip_U16>(base_length[format] + (near_infrared ? 4 : 0));  // the attribute's 4 bytes
    header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.01;
    header->x_offset = 2'483'000.0;
    header->y_offset = 7'120'000.0;
    header->z_offset = 0.0;
    header->global_encoding = waves ? 1 | 4 : 1;  // bit 2: the waveforms lie in a file of their own
    if (extended) {
        header->extended_number_of_point_records = points;
        header->extended_number_of_points_by_return[0] = points;
    } else {
        header->number_of_point_records = points;
        header->number_of_points_by_return[0] = points;
    }
    if (near_infrared) {
        laszip_add_attribute(writer, 5 /* unsigned long */, "echo width", "pulse width in ps", 1.0, 0.0);
    }
    if (waves) {
        // Bits per sample, compression, samples, temporal spacing in ps, digitizer gain and offset.
        std::array<laszip_U8, 26> descriptor{};
        descriptor[0] = 8;
        const std::uint32_t samples = 120, spacing = 1'000;
        const double gain = 0.5, offset = 2.0;
        std::memcpy(descriptor.data() + 2, &samples, 4);
        std::memcpy(descriptor.data() + 6, &spacing, 4);
        std::memcpy(descriptor.data() + 10, &gain, 8);
        std::memcpy(descriptor.data() + 18, &offset, 8);
        EXPECT_EQ(
            laszip_add_vlr(writer, "LASF_Spec", 100 + 1, descriptor.size(), "waveform", descriptor.data()),
            0);
    }
    EXPECT_EQ(laszip_open_writer(writer, path.c_str(), path.extension() == ".laz"), 0);
    laszip_point* point = nullptr;
    laszip_get_point_pointer(writer, &point);
    for (int i = 0; i < points; ++i) {
        const int k = i / 2;  // even points in the west half, odd in the east
        point->X = (i % 2 == 0 ? 0 : 50'000) + (k * 37) % 40'000;
        point->Y = (k * 53) % 90'000;
        point->Z = 10'000 + (k * 7) % 3'000;
        point->intensity = static_cast<laszip_U16>(k * 131);
        point->scan_direction_flag = k % 2;
        point->edge_of_flight_line = k % 7 == 0;
        point->synthetic_flag = k % 3 == 0;
        point->keypoint_flag = k % 5 == 0;
        point->withheld_flag = k % 11 == 0;
        point->user_data = static_cast<laszip_U8>(k % 256);
        point->point_source_ID = static_cast<laszip_U16>(60 + k % 9);
        point->gps_time = 403'551'201.25 + k * 0.000'25;
        const std::uint8_t returns = static_cast<std::uint8_t>(1 + k % 3);
        const std::uint8_t number = static_cast<std::uint8_t>(1 + (k / 3) % returns);
        const std::uint8_t cls =
            static_cast<std::uint8_t>(extended ? (k % 4 == 0 ? 40 + k % 20 : 2 + k % 5) : 1 + k % 18);
        if (extended) {
            point->extended_point_type = 1;
            point->extended_return_number = number;
            point->extended_number_of_returns = returns;
            point->extended_classification = cls;
            point->extended_scanner_channel = k % 4;
            point->extended_classification_flags =
                static_cast<laszip_U8>((k % 13 == 0 ? 8 : 0) | (point->withheld_flag << 2) |
                                       (point->keypoint_flag << 1) | point->synthetic_flag);
            point->extended_scan_angle = static_cast<laszip_I16>(k % 5'001 - 2'500);
            point->scan_angle_rank = static_cast<laszip_I8>(std::lround(point->extended_scan_angle * 0.006));
        } else {
            point->scan_angle_rank = static_cast<laszip_I8>(k % 61 - 30);
        }
        point->return_number = number;
        point->number_of_returns = returns;
        point->classification = cls < 32 ? cls : 0;
        if (format == 8 || format == 10) {
            point->rgb[0] = static_cast<laszip_U16>(k * 17);
            point->rgb[1] = static_cast<laszip_U16>(k * 29);
            point->rgb[2] = static_cast<laszip_U16>(k * 41);
            point->rgb[3] = static_cast<laszip_U16>(k * 97);
            const std::uint32_t width = static_cast<std::uint32_t>(k) * 2'654'435'761u;
            std::memcpy(point->extra_bytes, &width, sizeof width);
        }
        if (waves) {
            // Descriptor index, byte offset into the waveform file, packet size, return point
            // location and the x(t), y(t), z(t) direction.
            point->wave_packet[0] = 1;
            const std::uint64_t at = 60 + static_cast<std::uint64_t>(i) * 120;
            const std::uint32_t size = 120;
            const float location = 1'000.0f + static_cast<float>(k % 50), dx = 0.01f, dy = -0.02f, dz = -1.0f;
            std::memcpy(point->wave_packet + 1, &at, 8);
            std::memcpy(point->wave_packet + 9, &size, 4);
            std::memcpy(point->wave_packet + 13, &location, 4);
            std::memcpy(point->wave_packet + 17, &dx, 4);
            std::memcpy(point->wave_packet + 21, &dy, 4);
            std::memcpy(point->wave_packet + 25, &dz, 4);
        }
        EXPECT_EQ(laszip_write_point(writer), 0);
    }
    EXPECT_EQ(laszip_close_writer(writer), 0);
    laszip_destroy(writer);
    return path;
}

// A LAS 1.2 format 1 file whose writer numbered none of its returns (return 0 of 0, and its header
// counts none), with some points of one return and some of a second one among them.
fs::path unnumbered_returns(const fs::path& folder) {
    LasLayout file;
    file.format = 1;
    for (int i = 0; i < 900; ++i) {
        LasPoint p;
        p.x = (i * 37) % 20'000;
        p.y = (i * 53) % 30'000;
        p.z = 500 + (i * 7) % 900;
        p.intensity = static_cast<std::uint16_t>(i * 71);
        // Legacy byte: return number in bits 0-2, number of returns in bits 3-5.
        p.byte14 = i % 3 == 0 ? 0x00 : (i % 3 == 1 ? 0x09 : 0x12);
        p.byte15 = static_cast<std::uint8_t>(1 + i % 6);
        p.gps_time = 86'400.0 + i * 0.01;
        file.points.push_back(p);
    }
    return written(folder / "unnumbered-returns.las", test::las_bytes(file));
}

// A LAS 1.4 format 6 file with four extra bytes per point whose description (a 32-bit unsigned
// "pulse width") is one of its extended variable-length records, not a variable-length record.
fs::path extra_bytes_in_evlr(const fs::path& folder) {
    LasLayout file = format6_file(1);
    file.record_length = 30 + 4;
    for (int i = 0; i < 700; ++i) {
        LasPoint p;
        p.x = (i * 41) % 10'000;
        p.y = (i * 29) % 12'000;
        p.z = (i * 3) % 700;
        p.byte14 = 0x11;
        p.byte16 = static_cast<std::uint8_t>(2 + i % 4);
        p.gps_time = 351'234'567.0 + i * 0.001;
        file.points.push_back(p);
    }
    std::string bytes = test::las_bytes(file);
    for (std::size_t i = 0; i < file.points.size(); ++i) {
        const std::uint32_t width = static_cast<std::uint32_t>(i) * 2'654'435'761u;
        std::memcpy(bytes.data() + 375 + i * file.record_length + 30, &width, sizeof width);
    }
    std::string description(192, '\0');
    description[2] = 5;  // unsigned long
    std::memcpy(description.data() + 4, "pulse width", 11);
    std::memcpy(description.data() + 160, "pulse width in ps", 17);
    test::append_las_evlrs(bytes, test::las_evlr("LASF_Spec", 4, description), 1);
    return written(folder / "extra-bytes-in-evlr.las", bytes);
}

// A LAS 1.4 format 6 file that sets the coordinate-system bit and holds a WKT record whose text is
// blank: it declares no coordinate system.
fs::path blank_wkt(const fs::path& folder) {
    LasLayout file = format6_file(16);
    file.vlrs = test::las_vlr("LASF_Projection", 2112, std::string(" \r\n\0", 4));
    for (int i = 0; i < 400; ++i) {
        LasPoint p;
        p.x = 100'000 + (i * 17) % 5'000;
        p.y = 200'000 + (i * 23) % 5'000;
        p.z = (i * 5) % 300;
        p.byte14 = 0x11;
        p.byte16 = 2;
        file.points.push_back(p);
    }
    return written(folder / "blank-wkt.las", test::las_bytes(file));
}

struct Fixture {
    const char* name;
    fs::path (*make)(const fs::path& folder);
};

const Fixture fixtures[] = {
    // LAS 1.2 format 0, longitude and latitude on a 1e-7 degree grid.
    {"LonLat", [](const fs::path&) { return testdata / "las-laz/pdal/epsg_4326.las"; }},
    {"TenthMillimetre", tenth_millimetre_plot},
    // LAS 1.4 format 6 with adjusted standard GPS times and a WKT record, on a micrometre-sized
    // grid of odd steps; then its LAZ twin.
    {"Format6Times", [](const fs::path&) { return testdata / "las-laz/laspy/test1_4.las"; }},
    {"Format6TimesLaz", [](const fs::path&) { return testdata / "las-laz/laspy/1_4_w_evlr.laz"; }},
    // LAS 1.4 format 7: 16-bit colour, GPS times.
    {"Colour16", [](const fs::path&) { return testdata / "las-laz/pdal/autzen-bmx-2010.las"; }},
    // LAS 1.2 format 3: 8-bit colour in the 16-bit fields, GPS week times.
    {"Colour8", [](const fs::path&) { return testdata / "las-laz/laspy/simple.las"; }},
    {"Ply", [](const fs::path&) { return testdata / "ply/trimesh/fuze.ply"; }},
    // LAS 1.2 format 1 flight lines: point source IDs, scan angles, scan directions, user data.
    {"FlightLines", [](const fs::path&) { return testdata / "las-laz/lazrs/point-time.las"; }},
    // LAS 1.2 format 3 in LAZ with 27 extra bytes and their description.
    {"ExtraBytesLaz", [](const fs::path&) { return testdata / "las-laz/lazrs/extra-bytes.laz"; }},
    // LAS 1.4 format 8 in LAZ: near infrared, two extra-bytes descriptions, 700,000 points.
    {"NearInfraredLaz",
     [](const fs::path&) { return testdata / "las-laz/pdal/las_with_several_extra_byte_bloc.laz"; }},
    {"FlaggedFormat1", [](const fs::path& folder) { return flagged_file(folder / "flagged-1.las", 1); }},
    {"FlaggedFormat8Laz", [](const fs::path& folder) { return flagged_file(folder / "flagged-8.laz", 8); }},
    // Wave packets: LAS 1.3 format 4 in LAZ, LAS 1.4 format 10 with near infrared and extra bytes,
    // and a LAS 1.3 format 4 survey that keeps its waveforms in its own waveform record.
    {"WavePacketsFormat4Laz", [](const fs::path& folder) { return flagged_file(folder / "waves-4.laz", 4); }},
    {"WavePacketsFormat10", [](const fs::path& folder) { return flagged_file(folder / "waves-10.las", 10); }},
    {"WavePacketsInternal", [](const fs::path&) { return testdata / "las-laz/laspy/simple1_3.las"; }},
    {"UnnumberedReturns", unnumbered_returns},
    {"ExtraBytesInEvlr", extra_bytes_in_evlr},
    {"BlankWkt", blank_wkt},
};

enum class Edit { None, Crop, Delete, Classify };
constexpr std::uint8_t edit_class = 70;

// The source's bounds from its points.
std::array<Vec3d, 2> bounds_of(const StoredCloud& cloud) {
    std::array<Vec3d, 2> box{};
    box[0].fill(INFINITY);
    box[1].fill(-INFINITY);
    for (const StoredPoint& p : cloud.points) {
        for (std::size_t a = 0; a < 3; ++a) {
            box[0][a] = std::min(box[0][a], p.position[a]);
            box[1][a] = std::max(box[1][a], p.position[a]);
        }
    }
    return box;
}

// The western half of the cloud, through a view that maps its extent onto the screen.
CloudSelection western_half(const std::array<Vec3d, 2>& box) {
    CloudSelection selection;
    const double mid_x = (box[0][0] + box[1][0]) / 2, half_x = std::max((box[1][0] - box[0][0]) / 2, 1e-9);
    const double mid_y = (box[0][1] + box[1][1]) / 2, half_y = std::max((box[1][1] - box[0][1]) / 2, 1e-9);
    selection.view_projection[0] = 1 / half_x;
    selection.view_projection[12] = -mid_x / half_x;
    selection.view_projection[5] = 1 / half_y;
    selection.view_projection[13] = -mid_y / half_y;
    selection.polygon = {{-2, -2}, {0, -2}, {0, 2}, {-2, 2}};
    return selection;
}

// The request's crop or edit for the source.
void apply(Edit edit, const StoredCloud& source, ExportRequest& request) {
    const auto box = bounds_of(source);
    if (edit == Edit::Crop) {
        request.crop.enabled = true;
        for (std::size_t a = 0; a < 3; ++a) {
            const double quarter = (box[1][a] - box[0][a]) / 4;
            request.crop.min[a] = a == 2 ? box[0][a] : box[0][a] + quarter;
            request.crop.max[a] = a == 2 ? box[1][a] : box[1][a] - quarter;
        }
    } else if (edit == Edit::Delete || edit == Edit::Classify) {
        CloudEdit e;
        e.kind = edit == Edit::Delete ? CloudEditKind::Delete : CloudEditKind::ClassifyAs;
        e.classification = edit_class;
        e.selection = western_half(box);
        request.edits.push_back(e);
    }
}

// The source's points as the export must write them: those the crop and edits keep, in order,
// with the class the edits leave.
std::vector<StoredPoint> expected_points(const StoredCloud& source, const ExportRequest& request) {
    std::vector<StoredPoint> kept;
    for (StoredPoint p : source.points) {
        if (!request.crop.contains(p.position)) continue;
        bool keep = true;
        for (const CloudEdit& e : request.edits) {
            if (!e.selection.selects(p.position)) continue;
            if (e.kind == CloudEditKind::Delete) keep = false;
            if (e.kind == CloudEditKind::ClassifyAs) p.classification = e.classification;
        }
        if (keep) kept.push_back(p);
    }
    return kept;
}

// The fields beside coordinates, intensity, returns, class, time and colour, for a failure's text.
std::string flag_text(const StoredPoint& p) {
    return "dir " + std::to_string(p.scan_direction) + " edge " + std::to_string(p.edge_of_flight_line) +
           " syn " + std::to_string(p.synthetic) + " key " + std::to_string(p.keypoint) + " held " +
           std::to_string(p.withheld) + " overlap " + std::to_string(p.overlap) + " channel " +
           std::to_string(p.scanner_channel) + " user " + std::to_string(p.user_data) + " source " +
           std::to_string(p.point_source) + " angle " + std::to_string(p.scan_angle_rank) + "/" +
           std::to_string(p.extended_scan_angle) + " extra bytes " + std::to_string(p.extra_bytes.size());
}

// The written header's count, counts by return, bounds and coordinate-system bit against its own
// points and records; waveforms are not carried, so no waveform bit is set.
void expect_header_says_what_the_points_say(const StoredCloud& out) {
    EXPECT_EQ(out.header_count, out.points.size());
    std::array<std::uint64_t, 15> by_return{};
    for (const StoredPoint& p : out.points) {
        if (p.return_number >= 1 && p.return_number <= 15) ++by_return[p.return_number - 1u];
    }
    EXPECT_EQ(out.header_by_return, by_return);
    const auto box = bounds_of(out);
    EXPECT_EQ(out.header_min, out.points.empty() ? Vec3d{} : box[0]);
    EXPECT_EQ(out.header_max, out.points.empty() ? Vec3d{} : box[1]);
    EXPECT_EQ((out.global_encoding & 16) != 0, out.wkt_text);
    EXPECT_EQ(out.global_encoding & 6, 0);
}

// The written formats hold no waveforms: of a source with wave packets, the status remark and the
// provenance record say that they were not carried, and of no other source.
void expect_waveforms_said_not_carried(const StoredCloud& source, const ExportResult& result) {
    const bool waves = source.format == 4 || source.format == 5 || source.format == 9 || source.format == 10;
    const std::string remark = "The source's waveforms (the wave packets of its point format " +
                               std::to_string(source.format) +
                               ") are not carried: the point formats 6 to 8 this export writes hold none";
    EXPECT_EQ(result.remark.ends_with(remark), waves) << result.remark;
    std::ifstream in(result.provenance_path, std::ios::binary);
    const std::string provenance((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(provenance.find("  \"not_carried_by_format\": [\n    \"waveforms\"\n  ]") != std::string::npos,
              waves)
        << provenance;
}

struct FidelityCase {
    Fixture fixture;
    Edit edit;
    MapExportFormat format;
};

void PrintTo(const FidelityCase& c, std::ostream* out) {
    *out << c.fixture.name;
}

class LasExportFidelity : public ::testing::TestWithParam<FidelityCase> {
protected:
    test::TempFolder folder;
};

TEST_P(LasExportFidelity, EveryKeptPointReadsBackAsTheSourceStoredIt) {
    const FidelityCase& c = GetParam();
    const fs::path source_path = c.fixture.make(folder.path());
    ASSERT_TRUE(fs::exists(source_path)) << "test data missing: " << source_path;
    const bool las_source = source_path.extension() == ".las" || source_path.extension() == ".laz";
    const StoredCloud source = las_source ? read_with_laszip(source_path) : read_with_our_reader(source_path);
    ASSERT_EQ(source.error, "");
    ASSERT_FALSE(source.points.empty());

    ExportRequest request;
    request.source = source_path;
    request.destination = folder.path() / (c.format == MapExportFormat::Laz ? "out.laz" : "out.las");
    request.format = c.format;
    apply(c.edit, source, request);
    const std::vector<StoredPoint> expected = expected_points(source, request);
    if (c.edit == Edit::Crop || c.edit == Edit::Delete) {
        ASSERT_LT(expected.size(), source.points.size());
        ASSERT_GT(expected.size(), 0u);
    }
    const ExportResult result = export_cloud(request, {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.points_written, expected.size());
    expect_waveforms_said_not_carried(source, result);

    const StoredCloud out = read_with_laszip(request.destination);
    ASSERT_EQ(out.error, "");
    const bool has_rgb = format_has_rgb(source.format);
    const bool has_nir = source.format == 8 || source.format == 10;
    EXPECT_EQ(out.format, has_nir ? 8u : has_rgb ? 7u : 6u);
    EXPECT_EQ(out.extra_bytes, source.extra_bytes);
    EXPECT_EQ(out.extra_bytes_description, source.extra_bytes_description);
    const bool times = std::any_of(source.points.begin(), source.points.end(),
                                   [](const StoredPoint& p) { return p.gps_bits != 0; });
    EXPECT_EQ(out.global_encoding & 1, times ? source.global_encoding & 1 : 0);
    if (source.on_grid) {
        EXPECT_EQ(out.scale, source.scale);
        EXPECT_EQ(out.offset, source.offset);
    } else {
        EXPECT_EQ(out.scale, (Vec3d{0.001, 0.001, 0.001}));
    }
    ASSERT_EQ(out.points.size(), expected.size());
    expect_header_says_what_the_points_say(out);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const StoredPoint& want = expected[i];
        const StoredPoint& got = out.points[i];
        bool same = got.intensity == want.intensity && got.return_number == want.return_number &&
                    got.number_of_returns == want.number_of_returns &&
                    got.classification == want.classification && got.gps_bits == want.gps_bits &&
                    (!has_rgb || got.rgb == want.rgb) && got.nir == want.nir &&
                    got.scan_direction == want.scan_direction &&
                    got.edge_of_flight_line == want.edge_of_flight_line && got.synthetic == want.synthetic &&
                    got.keypoint == want.keypoint && got.withheld == want.withheld &&
                    got.overlap == want.overlap && got.scanner_channel == want.scanner_channel &&
                    got.user_data == want.user_data && got.point_source == want.point_source &&
                    got.scan_angle_rank == want.scan_angle_rank && got.extra_bytes == want.extra_bytes;
        // A legacy record's whole degrees go to the nearest 0.006 degree step.
        const long scan_steps =
            source.format >= 6 ? want.extended_scan_angle : std::lround(want.scan_angle_rank / 0.006);
        same = same && got.extended_scan_angle == scan_steps;
        if (source.on_grid) {
            same = same && got.integers == want.integers && got.position == want.position;
        } else {
            for (std::size_t a = 0; a < 3; ++a)
                same = same && std::abs(got.position[a] - want.position[a]) <= 0.0005001;
        }
        if (!same && differing++ < 3) {
            ADD_FAILURE() << "point " << i << " of " << expected.size() << ": written (" << got.integers[0]
                          << ", " << got.integers[1] << ", " << got.integers[2] << ") intensity "
                          << got.intensity << " returns " << int(got.return_number) << "/"
                          << int(got.number_of_returns) << " class " << int(got.classification) << " time "
                          << std::bit_cast<double>(got.gps_bits) << " rgb " << got.rgb[0] << " nir "
                          << got.nir << " flags " << flag_text(got) << "; source (" << want.integers[0]
                          << ", " << want.integers[1] << ", " << want.integers[2] << ") intensity "
                          << want.intensity << " returns " << int(want.return_number) << "/"
                          << int(want.number_of_returns) << " class " << int(want.classification) << " time "
                          << std::bit_cast<double>(want.gps_bits) << " rgb " << want.rgb[0] << " nir "
                          << want.nir << " flags " << flag_text(want);
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << expected.size() << " points";

    // Our own reader reads the written file as LASzip does, whatever its format and extra bytes.
    PointStreamOpenResult ours = open_point_stream(request.destination, PointStreamLimits{});
    ASSERT_TRUE(ours.stream) << ours.error;
    PointChunk back;
    ASSERT_TRUE(test::read_all(*ours.stream, back)) << ours.stream->error();
    ASSERT_EQ(back.positions.size(), out.points.size());
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < back.positions.size(); ++i) {
        if (back.positions[i] != out.points[i].position || back.classes[i] != out.points[i].classification)
            ++unlike;
    }
    EXPECT_EQ(unlike, 0u);
}

std::vector<FidelityCase> every_case() {
    std::vector<FidelityCase> cases;
    for (const Fixture& fixture : fixtures) {
        for (Edit edit : {Edit::None, Edit::Crop, Edit::Delete, Edit::Classify}) {
            for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz})
                cases.push_back({fixture, edit, format});
        }
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<FidelityCase>& info) {
    static const char* edits[] = {"NoEdit", "Crop", "Delete", "Classify"};
    return std::string(info.param.fixture.name) + "_" + edits[static_cast<int>(info.param.edit)] + "_" +
           (info.param.format == MapExportFormat::Laz ? "Laz" : "Las");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LasExportFidelity, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace zavrin::desktop
