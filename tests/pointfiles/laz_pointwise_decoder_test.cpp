// The own decoder of point-wise LAZ bodies against LASzip's: every field of every point of every
// file both decode must be the same, and damaged time codes must be refused, not recursed into.

#include "pointfiles/laz_pointwise_decoder.hpp"
#include "pointfiles/laz_layout.hpp"
#include "pointfiles/laz_reader.hpp"

#include "cloud_test_files.hpp"
#include "laz_decoder_test_support.hpp"

#include <gtest/gtest.h>
#include <laszip/laszip_api.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <vector>

namespace zavrin::desktop {
namespace {

using laz_detail::Point10Record;
using laz_detail::PointwiseDecoder;

const std::filesystem::path testdata = ZAVRIN_TESTDATA_DIR;
const std::filesystem::path source_dir = ZAVRIN_SOURCE_DIR;

// One point in the form both decoders are compared in. The equality and the stream operator below
// let GoogleTest compare and print it directly.
struct DecodedPoint {
    Point10Record record;
    std::vector<std::uint8_t> extra;
};

// The time is compared as its 64-bit pattern, so a NaN equals itself and 0.0 differs from -0.0. A
// comparison of doubles would do the opposite and miss a changed bit.
bool operator==(const DecodedPoint& a, const DecodedPoint& b) {
    const Point10Record& p = a.record;
    const Point10Record& q = b.record;
    return p.x == q.x && p.y == q.y && p.z == q.z && p.intensity == q.intensity && p.returns == q.returns &&
           p.classification == q.classification && p.scan_angle == q.scan_angle &&
           p.user_data == q.user_data && p.point_source == q.point_source &&
           std::equal(std::begin(p.rgb), std::end(p.rgb), std::begin(q.rgb)) &&
           p.gps_time_bits == q.gps_time_bits && a.extra == b.extra;
}

// The casts to int print the 8-bit fields as numbers instead of characters. Scan angle, user data,
// point source and extra bytes are compared but not printed, so two points that differ only there
// print alike.
std::ostream& operator<<(std::ostream& out, const DecodedPoint& p) {
    return out << "(" << p.record.x << ", " << p.record.y << ", " << p.record.z << ") i" << p.record.intensity
               << " r" << int(p.record.returns) << " c" << int(p.record.classification) << " t"
               << p.record.gps_time_bits << " rgb " << p.record.rgb[0] << "/" << p.record.rgb[1] << "/"
               << p.record.rgb[2];
}

// Callers must allow for a null result: the comparison over all files skips such a file, the other
// tests fail on it.
std::shared_ptr<const laz_detail::PointwiseBody> body_of(const std::filesystem::path& path) {
    return test::laz_body_of(path, laz_detail::pointwise_body);
}

// The library's point as the file stores it.
DecodedPoint laszip_point(const laszip_header_struct& header, const laszip_point_struct& point) {
    DecodedPoint p;
    // The library's point starts with the record's 20 bytes as the file lays them out.
    unsigned char raw[20];
    // The copy runs on past X into the members after it, so it depends on the library's struct
    // keeping them in file order without padding.
    std::memcpy(raw, &point.X, sizeof raw);
    std::memcpy(&p.record.x, raw, 4);
    std::memcpy(&p.record.y, raw + 4, 4);
    std::memcpy(&p.record.z, raw + 8, 4);
    std::memcpy(&p.record.intensity, raw + 12, 2);
    // Byte 14 packs the return number, the number of returns and two flags. Taking it whole avoids
    // rebuilding it from bit-fields: return 2 of 3 with no flags is 2 + 3 * 8 = 26.
    p.record.returns = raw[14];
    p.record.classification = raw[15];
    p.record.scan_angle = raw[16];
    p.record.user_data = raw[17];
    std::memcpy(&p.record.point_source, raw + 18, 2);
    // Only formats 1 and 3 carry a time here. For the others the record keeps its initial value,
    // whatever the library's struct holds.
    if (header.point_data_format == 1 || header.point_data_format == 3)
        p.record.gps_time_bits = std::bit_cast<std::uint64_t>(point.gps_time);
    if (header.point_data_format >= 2) std::copy(point.rgb, point.rgb + 3, p.record.rgb);
    p.extra.assign(point.extra_bytes, point.extra_bytes + point.num_extra_bytes);
    return p;
}

// A false complete means the library did not get through the file, so its points are no reference
// and the caller must not compare them.
std::vector<DecodedPoint> laszip_points(const std::filesystem::path& path, bool& complete) {
    return test::laszip_points<DecodedPoint>(path, complete, laszip_point);
}

std::vector<DecodedPoint> own_points(const std::filesystem::path& path,
                                     std::shared_ptr<const laz_detail::PointwiseBody> body) {
    std::string error;
    std::vector<DecodedPoint> points =
        test::own_laz_points<PointwiseDecoder, DecodedPoint>(path, body, error);
    // This failure does not stop the test. The points decoded so far are still returned, and their
    // number is the index of the point that failed.
    if (!error.empty()) ADD_FAILURE() << path.filename() << " point " << points.size() << ": " << error;
    return points;
}

// A pulse-like sequence of points over every field: several returns per pulse, times from two
// interleaved scanners with a jump, changing classes, angles, user data and sources.
void write_varied_laz(const std::filesystem::path& path, std::uint8_t format, std::uint32_t chunk_size,
                      std::uint32_t count, bool extra_bytes) {
    laszip_POINTER writer = nullptr;
    // The ASSERT macros only return from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(laszip_create(&writer), 0);
    laszip_header_struct* header = nullptr;
    laszip_get_header_pointer(writer, &header);
    header->version_major = 1;
    header->version_minor = 2;
    header->point_data_format = format;
    header->point_data_record_length = static_cast<laszip_U16>(test::las_minimum_length(format));
    header->number_of_point_records = count;
    header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.001;
    // The two attributes make up the three extra bytes filled in below. They have to be declared
    // before the writer is opened, as do the format and the chunk size.
    if (extra_bytes) {
        ASSERT_EQ(laszip_add_attribute(writer, 0, "echo", "pulse echo width", 1.0, 0.0), 0);
        ASSERT_EQ(laszip_add_attribute(writer, 3, "range", "range bin", 1.0, 0.0), 0);
    }
    // Zero leaves the library's own chunk size in place.
    if (chunk_size != 0) laszip_set_chunk_size(writer, chunk_size);
    ASSERT_EQ(laszip_open_writer(writer, path.string().c_str(), 1), 0);
    laszip_point_struct* point = nullptr;
    laszip_get_point_pointer(writer, &point);
    std::uint32_t seed = 99;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Unsigned overflow wraps, so the sequence is the same on every run and platform. Most
        // fields take the upper bits by shifting, because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        // The number of returns changes every 97 points: 1 for points 0 to 96, 2 from 97, 4 from
        // 291, and 1 again from 388.
        const std::uint32_t returns = 1 + (i / 97) % 4;
        point->X = static_cast<laszip_I32>(i * 37 + (seed >> 20));
        point->Y = static_cast<laszip_I32>((i % 3000) * 11) - static_cast<laszip_I32>((seed >> 12) % 300);
        // Every seventh point drops by 100000, which forces large differences in Z between small
        // ones.
        point->Z = static_cast<laszip_I32>((seed >> 8) % 5000) - (i % 7 == 0 ? 100000 : 0);
        point->intensity = static_cast<laszip_U16>(i % 5 == 0 ? seed >> 16 : 1200 + i % 40);
        point->number_of_returns = static_cast<laszip_U8>(returns);
        point->return_number = static_cast<laszip_U8>(1 + i % returns);
        point->scan_direction_flag = (i / 500) % 2;
        point->edge_of_flight_line = i % 1000 == 999;
        // Runs of 200 points of class 2 alternate with 100 points of classes 5 to 12, which fit
        // the five bits the class has in these formats.
        point->classification = static_cast<laszip_U8>(i % 300 < 200 ? 2 : 5 + (seed >> 29));
        point->withheld_flag = i % 4000 == 1;
        point->scan_angle_rank = static_cast<laszip_I8>(static_cast<int>((i / 10) % 60) - 30);
        point->user_data = static_cast<laszip_U8>(i % 2000 < 3 ? seed : 0);
        point->point_source_ID = static_cast<laszip_U16>(7 + i / 2500);
        // Two scanners interleaved, a jump of a day part way, and repeated times of one pulse.
        const double scanner = (i % 2 == 0) ? 0.0 : 1e6;
        // From the point after the middle on, 2,592,000 seconds are added, far more than the step
        // between pulses.
        const double jump = i > count / 2 ? 86400.0 * 30 : 0.0;
        // The integer division repeats times within a pulse. With four returns, points 300 and 302
        // both get 75 * 1.5e-5 past the start, while 301 and 303 get the same plus the second
        // scanner's 1e6.
        point->gps_time = 3e5 + scanner + jump + static_cast<double>(i / returns) * 1.5e-5;
        point->rgb[0] = static_cast<laszip_U16>((i * 13) & 0xFFFF);
        point->rgb[1] = static_cast<laszip_U16>(i % 9 == 0 ? seed : point->rgb[0] + 300);
        point->rgb[2] = static_cast<laszip_U16>(i % 11 == 0 ? 0 : point->rgb[1] ^ 0x0F0F);
        if (extra_bytes && point->num_extra_bytes >= 3) {
            point->extra_bytes[0] = static_cast<laszip_U8>(i % 17);
            point->extra_bytes[1] = static_cast<laszip_U8>(seed >> 24);
            point->extra_bytes[2] = static_cast<laszip_U8>(i >> 8);
        }
        ASSERT_EQ(laszip_write_point(writer), 0);
    }
    ASSERT_EQ(laszip_close_writer(writer), 0);
    laszip_destroy(writer);
}

TEST(LazPointwiseDecoder, EveryFileLaszipDecodesGivesTheSamePoints) {
    const test::TempFolder folder;
    std::vector<std::filesystem::path> files = test::laz_test_data_and_seeds(testdata, source_dir);
    // Four formats with and without extra bytes give eight files. Format 1 keeps the default chunk
    // size; the others get five chunks of 4,000 points and a last one of 3,456.
    for (std::uint8_t format = 0; format <= 3; ++format) {
        for (const bool extra : {false, true}) {
            const auto path =
                folder.path() / ("varied" + std::to_string(format) + (extra ? "x" : "") + ".laz");
            ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, format, format == 1 ? 0 : 4'000, 23'456, extra));
            files.push_back(path);
        }
    }
    std::size_t decoded = 0;
    for (const auto& path : files) {
        const auto body = body_of(path);
        if (body == nullptr) continue;
        bool complete = false;
        const std::vector<DecodedPoint> expected = laszip_points(path, complete);
        if (!complete) continue;
        const std::vector<DecodedPoint> ours = own_points(path, body);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(ours.size(), expected.size()) << path;
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], expected[i]) << path << " point " << i;
        // Skipped files are not counted. At most eight of the 16 demanded at the end are written
        // here, so the stored files have to supply the rest.
        ++decoded;
    }
    // Formats 0 to 3 in the test data and the seeds, and the written ones.
    EXPECT_GE(decoded, 16u);
}

TEST(LazPointwiseDecoder, SeeksGiveThePointsOfAReadInOrder) {
    const test::TempFolder folder;
    const auto path = folder.path() / "seek.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, 3, 1'000, 5'500, true));
    const auto body = body_of(path);
    ASSERT_NE(body, nullptr);
    // 5,500 points in chunks of 1,000 make five full chunks and one of 500.
    ASSERT_EQ(body->chunks.size(), 6u);
    const std::vector<DecodedPoint> all = own_points(path, body);
    ASSERT_EQ(all.size(), 5'500u);
    PointwiseDecoder decoder(body);
    ASSERT_TRUE(decoder.open(path));
    DecodedPoint p;
    // The indices take in both sides of a chunk boundary (999 and 1000), the very last point,
    // jumps backwards, and neighbours within a chunk (2500 and 2501). One decoder serves them all,
    // so state left by an earlier seek would show.
    for (const std::uint64_t index :
         {0ull, 999ull, 1000ull, 1001ull, 5499ull, 4000ull, 2500ull, 2501ull, 12ull}) {
        ASSERT_TRUE(decoder.seek(index)) << decoder.error();
        ASSERT_TRUE(decoder.next(p.record)) << decoder.error();
        // The extra bytes do not come with the record, so they are fetched after each next().
        p.extra = decoder.extra_bytes();
        EXPECT_EQ(p, all[index]) << "after a seek to " << index;
    }
}

// Damaged time codes that change sequence again and again: LASzip's decoder recursed once per
// change until the stack ran out. The decoder refuses the second change in a row, and the reader
// fails the file in its own words.
TEST(LazPointwiseDecoder, TimeSequenceChangedTwiceInARowIsRefused) {
    const auto folder = source_dir / "fuzz/pointfiles/crashes/zavrin_fuzz_laz_body";
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("gps_time_sequence_changed", 0) != 0) continue;
        ++seen;
        const auto body = body_of(entry.path());
        ASSERT_NE(body, nullptr) << entry.path();
        PointwiseDecoder decoder(body);
        ASSERT_TRUE(decoder.open(entry.path()));
        Point10Record point;
        std::uint64_t decoded = 0;
        while (decoded < body->point_count && decoder.next(point)) ++decoded;
        // Decoding has to stop early; reaching the full count would mean the damage went
        // unnoticed.
        ASSERT_LT(decoded, body->point_count) << entry.path();
        EXPECT_NE(decoder.error().find("changes the sequence of its GPS times twice in a row"),
                  std::string::npos)
            << decoder.error();

        auto opened = open_laz_stream(entry.path(), {});
        std::string error = opened.error;
        // The reader may refuse the file on opening or fail while reading. Either is accepted, but
        // a read that ends normally leaves no error text and so fails the prefix check.
        if (opened.stream != nullptr) {
            PointChunk chunk;
            while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty()) {
            }
            error = opened.stream->error();
        }
        EXPECT_EQ(error.rfind("LAZ ", 0), 0u) << error;
    }
    // Without this the test would pass when no file name matches the prefix.
    EXPECT_GE(seen, 1u);
}

}  // namespace
}  // namespace zavrin::desktop
