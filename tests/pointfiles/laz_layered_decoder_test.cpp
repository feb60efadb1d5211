// The own decoder of layered LAZ bodies (point formats 6 to 10) against LASzip's: every field of
// every point of every file both decode must be the same, seeks must land on the points a read in
// order gives, and damaged chunks must be refused in a sentence or decoded as LASzip decodes them.

#include "pointfiles/laz_layered_decoder.hpp"
#include "pointfiles/laz_layout.hpp"
#include "pointfiles/laz_reader.hpp"

#include "cloud_test_files.hpp"
#include "laz_decoder_test_support.hpp"

#include <gtest/gtest.h>
#include <laszip/laszip_api.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace zavrin::desktop {
namespace {

using laz_detail::LayeredDecoder;
using laz_detail::Point14Record;

const std::filesystem::path testdata = ZAVRIN_TESTDATA_DIR;
const std::filesystem::path source_dir = ZAVRIN_SOURCE_DIR;

// Keeps the extra bytes beside the fixed record because the decoder hands them over separately:
// next fills record, then extra_bytes gives the rest. The shared helper own_laz_points relies on
// these two member names.
struct DecodedPoint {
    Point14Record record;
    std::vector<std::uint8_t> extra;
};

// Compares the GPS time as its 64 stored bits, so a NaN equals itself and 0.0 differs from -0.0.
// Colour and near infrared are compared for formats without them too, so there both sides must
// leave the record's initial values alone.
bool operator==(const DecodedPoint& a, const DecodedPoint& b) {
    const Point14Record& p = a.record;
    const Point14Record& q = b.record;
    return p.x == q.x && p.y == q.y && p.z == q.z && p.intensity == q.intensity && p.returns == q.returns &&
           p.flags == q.flags && p.classification == q.classification && p.user_data == q.user_data &&
           p.scan_angle == q.scan_angle && p.point_source == q.point_source &&
           p.gps_time_bits == q.gps_time_bits &&
           std::equal(std::begin(p.rgb), std::end(p.rgb), std::begin(q.rgb)) && p.nir == q.nir &&
           a.extra == b.extra;
}

// GoogleTest prints a failed comparison of two points through this operator. The one-byte fields
// go through int because a stream would otherwise write them as characters.
std::ostream& operator<<(std::ostream& out, const DecodedPoint& p) {
    const Point14Record& r = p.record;
    out << "(" << r.x << ", " << r.y << ", " << r.z << ") i" << r.intensity << " r" << int(r.returns) << " f"
        << int(r.flags) << " c" << int(r.classification) << " u" << int(r.user_data) << " a" << r.scan_angle
        << " s" << r.point_source << " t" << r.gps_time_bits << " rgb " << r.rgb[0] << "/" << r.rgb[1] << "/"
        << r.rgb[2] << " nir " << r.nir << " extra";
    for (const std::uint8_t b : p.extra) out << " " << int(b);
    return out;
}

// Tests over mixed files treat a null result as a file to skip, while tests of a file they wrote
// themselves assert that it is not null.
std::shared_ptr<const laz_detail::LayeredBody> body_of(const std::filesystem::path& path) {
    return test::laz_body_of(path, laz_detail::layered_body);
}

// The library's point as the file stores it.
DecodedPoint laszip_point(const laszip_header_struct& header, const laszip_point_struct& point) {
    DecodedPoint p;
    Point14Record& r = p.record;
    r.x = point.X;
    r.y = point.Y;
    r.z = point.Z;
    r.intensity = point.intensity;
    // One byte holds both counts: the return number in the low four bits, the number of returns in
    // the high four. Return 3 of 5 gives 3 | 5 << 4 = 83.
    r.returns =
        static_cast<std::uint8_t>(point.extended_return_number | (point.extended_number_of_returns << 4));
    // The bits from low to high are four classification flags, two of scanner channel, one of scan
    // direction and one for the edge of the flight line. Flag 4 on channel 2 with the scan
    // direction set gives 4 + 32 + 64 = 100.
    r.flags = static_cast<std::uint8_t>(point.extended_classification_flags |
                                        (point.extended_scanner_channel << 4) |
                                        (point.scan_direction_flag << 6) | (point.edge_of_flight_line << 7));
    r.classification = point.extended_classification;
    r.user_data = point.user_data;
    r.scan_angle = point.extended_scan_angle;
    r.point_source = point.point_source_ID;
    // The bits are taken over unconverted, so the comparison is exact and no rounding can hide a
    // difference.
    r.gps_time_bits = std::bit_cast<std::uint64_t>(point.gps_time);
    const unsigned format = header.point_data_format;
    // Formats 6 and 9 have no colour, and only 8 and 10 have near infrared. For the others the
    // record keeps its initial values, which the comparison then expects from the own decoder as
    // well.
    if (format == 7 || format == 8 || format == 10) std::copy(point.rgb, point.rgb + 3, r.rgb);
    if (format == 8 || format == 10) r.nir = point.rgb[3];
    // LASzip reuses one point buffer for all its reads, so the bytes are copied out before the
    // next read replaces them. With no extra bytes the vector is empty.
    p.extra.assign(point.extra_bytes, point.extra_bytes + point.num_extra_bytes);
    return p;
}

std::vector<DecodedPoint> laszip_points(const std::filesystem::path& path, bool& complete) {
    return test::laszip_points<DecodedPoint>(path, complete, laszip_point);
}

// Every point the own decoder gives, up to the first failure; its sentence in error.
std::vector<DecodedPoint> own_points(const std::filesystem::path& path,
                                     std::shared_ptr<const laz_detail::LayeredBody> body,
                                     std::string& error) {
    return test::own_laz_points<LayeredDecoder, DecodedPoint>(path, body, error);
}

// The recipe for one written file. write_varied_laz derives each point from its index and these
// settings, so equal settings give equal points.
struct VariedFile {
    std::uint8_t format = 6;
    std::uint32_t chunk_size = 0;  // 0: LASzip's default
    std::uint32_t count = 0;
    bool extra_bytes = false;
    unsigned channels = 1;  // scanner channels the points cycle through
};

// A pulse-like sequence of points over every field: several returns per pulse (up to 15), times
// from interleaved scanner channels with a jump, changing classes (some above 31), flags, angles,
// user data and sources, colour and near infrared.
void write_varied_laz(const std::filesystem::path& path, const VariedFile& file) {
    laszip_POINTER writer = nullptr;
    // A failed ASSERT returns from this function only, not from the test. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE or ask HasFatalFailure afterwards; without that they
    // would go on with a file that is incomplete.
    ASSERT_EQ(laszip_create(&writer), 0);
    laszip_header_struct* header = nullptr;
    laszip_get_header_pointer(writer, &header);
    header->version_major = 1;
    header->version_minor = 4;
    header->header_size = 375;
    header->offset_to_point_data = 375;
    header->point_data_format = file.format;
    header->point_data_record_length = static_cast<laszip_U16>(test::las_minimum_length(file.format));
    // Point formats 6 to 10 keep their count in the extended field and leave the older 32-bit
    // field at zero. laszip_points reads the extended count first.
    header->number_of_point_records = 0;
    header->extended_number_of_point_records = file.count;
    // expect_reader_columns multiplies the stored integers by this same 0.001, with no offset
    // added, so the two places must change together.
    header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.001;
    // A one-byte and a two-byte attribute, three extra bytes a point in all, which is the number
    // the loop below fills. They must be declared before the writer opens.
    if (file.extra_bytes) {
        ASSERT_EQ(laszip_add_attribute(writer, 0, "echo", "pulse echo width", 1.0, 0.0), 0);
        ASSERT_EQ(laszip_add_attribute(writer, 3, "range", "range bin", 1.0, 0.0), 0);
    }
    if (file.chunk_size != 0) laszip_set_chunk_size(writer, file.chunk_size);
    ASSERT_EQ(laszip_open_writer(writer, path.string().c_str(), 1), 0);
    laszip_point_struct* point = nullptr;
    laszip_get_point_pointer(writer, &point);
    // A linear congruential sequence from a fixed start, wrapping at 32 bits: the points look
    // irregular, yet a failure comes back the same in the next run. The code below mostly takes
    // the high bits, which vary better than the low ones.
    std::uint32_t seed = 77;
    for (std::uint32_t i = 0; i < file.count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The number of returns changes every 97 points, running through 1 to 4 in the first half
        // of the file and 1 to 15 in the second. Point 291 has 1 + 3 % 4 = 4 returns.
        const std::uint32_t returns = 1 + (i / 97) % (i > file.count / 2 ? 15 : 4);
        // The channel changes every three points, so with several channels the decoder must switch
        // between their contexts again and again within a chunk.
        const std::uint32_t channel = (i / 3) % file.channels;
        point->X = static_cast<laszip_I32>(i * 37 + (seed >> 20) + channel * 100000);
        // Y climbs by 11 a point and falls back by 32,989 at every 3,000th point, less a noise
        // below 300. This mixes small, regular steps with a rare large one.
        point->Y = static_cast<laszip_I32>((i % 3000) * 11) - static_cast<laszip_I32>((seed >> 12) % 300);
        // Every seventh point lies 100,000 units lower, so the height keeps making large jumps in
        // both directions.
        point->Z = static_cast<laszip_I32>((seed >> 8) % 5000) - (i % 7 == 0 ? 100000 : 0);
        point->intensity = static_cast<laszip_U16>(i % 5 == 0 ? seed >> 16 : 1200 + i % 40);
        point->extended_point_type = 1;
        point->extended_number_of_returns = static_cast<laszip_U8>(returns);
        point->extended_return_number = static_cast<laszip_U8>(1 + i % returns);
        // The older fields have three bits for each of these, so they are capped at 7: return 12
        // of 15 is written as 7 of 7 here and in full in the extended fields.
        point->number_of_returns = static_cast<laszip_U8>(std::min<std::uint32_t>(returns, 7));
        point->return_number = static_cast<laszip_U8>(std::min<std::uint32_t>(1 + i % returns, 7));
        point->extended_scanner_channel = static_cast<laszip_U8>(channel);
        // Point 1 of every 4,000 gets flag 4 and point 3 of every 900 gets flag 8; the rest have
        // none. Such rare changes make the flags layer hold something while most points repeat the
        // flags before them.
        point->extended_classification_flags =
            static_cast<laszip_U8>(i % 4000 == 1 ? 4 : (i % 900 == 3 ? 8 : 0));
        // The three low bits are mirrored in the older single-bit flags so that both views of the
        // point agree. Flag 8 has no field of its own among these.
        point->synthetic_flag = point->extended_classification_flags & 1;
        point->keypoint_flag = (point->extended_classification_flags >> 1) & 1;
        point->withheld_flag = (point->extended_classification_flags >> 2) & 1;
        point->scan_direction_flag = (i / 500) % 2;
        point->edge_of_flight_line = i % 1000 == 999;
        // In each run of 300 points, 200 have class 2, 50 have one of 40 to 43, picked by the two
        // top bits of the seed, and 50 have class 5. The classes from 40 up do not fit the older
        // five-bit field, which gets 0 for them.
        const std::uint8_t cls =
            static_cast<std::uint8_t>(i % 300 < 200 ? 2 : (i % 300 < 250 ? 40 + (seed >> 30) : 5));
        point->extended_classification = cls;
        point->classification = static_cast<laszip_U8>(cls < 32 ? cls : 0);
        // The cast to int comes before the subtraction, which would wrap round in unsigned
        // arithmetic. The angle rises one step every ten points from -3000; the last point of a
        // file of 23,456 has 2345 - 3000 = -655.
        point->extended_scan_angle = static_cast<laszip_I16>(static_cast<int>((i / 10) % 6000) - 3000);
        // Nearly all points have 0; only the first three of every 2,000 take the low byte of the
        // seed.
        point->user_data = static_cast<laszip_U8>(i % 2000 < 3 ? seed : 0);
        point->point_source_ID = static_cast<laszip_U16>(7 + i / 2500);
        // Scanner channels on their own clocks, a jump of a month part way, and repeated times of
        // one pulse.
        const double jump = i > file.count / 2 ? 86400.0 * 30 : 0.0;
        // The integer division gives neighbouring points one time: with four returns, points 292
        // to 295 all have 73 steps when there is a single channel. When the number of returns
        // grows, the time steps back: point 96 has 96 / 1 steps, point 97 only 97 / 2 = 48.
        point->gps_time = 3e5 + channel * 1e6 + jump + static_cast<double>(i / returns) * 1.5e-5;
        point->rgb[0] = static_cast<laszip_U16>((i * 13) & 0xFFFF);
        // Green follows red and blue follows green, as in real colours, but every ninth green and
        // every eleventh blue breaks the pattern, so both the predicted and the unpredicted case
        // are coded.
        point->rgb[1] = static_cast<laszip_U16>(i % 9 == 0 ? seed : point->rgb[0] + 300);
        point->rgb[2] = static_cast<laszip_U16>(i % 11 == 0 ? 0 : point->rgb[1] ^ 0x0F0F);
        point->rgb[3] = static_cast<laszip_U16>(i % 13 == 0 ? seed >> 8 : 5000 + i % 3);
        // A wave packet of the descriptor 1: its offset, size, return point and direction.
        point->wave_packet[0] = 1;
        // The offset normally advances by the 64 bytes of a packet; every fiftieth one is moved by
        // the seed, and every thirtieth packet is 128 bytes long, so neither offset nor size can
        // be predicted throughout.
        const std::uint64_t offset = 4096 + std::uint64_t{i} * 64 + (i % 50 == 0 ? seed : 0);
        // The fields lie unaligned behind the one-byte descriptor index: offset at byte 1, size at
        // 9, four floats at 13, which makes 1 + 8 + 4 + 16 = 29 bytes. Hence memcpy instead of a
        // cast pointer.
        std::memcpy(point->wave_packet + 1, &offset, 8);
        const std::uint32_t packet = i % 30 == 0 ? 128 : 64;
        std::memcpy(point->wave_packet + 9, &packet, 4);
        const float along[4] = {static_cast<float>(i % 100), 0.25f, -0.5f, static_cast<float>(seed >> 28)};
        std::memcpy(point->wave_packet + 13, along, sizeof along);
        if (file.extra_bytes && point->num_extra_bytes >= 3) {
            point->extra_bytes[0] = static_cast<laszip_U8>(i % 17);
            point->extra_bytes[1] = static_cast<laszip_U8>(seed >> 24);
            point->extra_bytes[2] = static_cast<laszip_U8>(i >> 8);
        }
        if (laszip_write_point(writer) != 0) {
            laszip_CHAR* text = nullptr;
            laszip_get_error(writer, &text);
            FAIL() << "point " << i << ": " << (text != nullptr ? text : "");
        }
    }
    // Closing codes the last chunk and writes the chunk table, so the file cannot be read before
    // this has succeeded.
    ASSERT_EQ(laszip_close_writer(writer), 0);
    laszip_destroy(writer);
}

// The written files the differential tests run over besides the test data and the seeds.
std::vector<std::filesystem::path> write_varied_files(const std::filesystem::path& folder) {
    struct Case {
        const char* name;
        VariedFile file;
    };
    // The values are format, chunk size, point count, extra bytes and channels. The counts are
    // chosen for the chunk ends: 9,001 points in chunks of 3,000 leave a last chunk of a single
    // point, 1,000 in 1,000 fill one exactly, and one file holds just one point.
    const Case cases[] = {
        {"format6.laz", {6, 0, 23'456, false, 1}},
        {"format6_extra_channels.laz", {6, 4'000, 23'456, true, 4}},
        {"format7_channels.laz", {7, 5'000, 17'000, false, 3}},
        {"format7_extra.laz", {7, 3'000, 9'001, true, 1}},
        {"format8.laz", {8, 2'500, 12'345, false, 2}},
        {"format8_extra_channels.laz", {8, 1'000, 8'000, true, 4}},
        {"format9_extra_channels.laz", {9, 3'000, 7'000, true, 2}},
        {"format10_channels.laz", {10, 2'000, 6'000, false, 3}},
        {"one_point.laz", {8, 0, 1, true, 1}},
        {"one_full_chunk.laz", {7, 1'000, 1'000, false, 2}},
    };
    std::vector<std::filesystem::path> files;
    for (const Case& c : cases) {
        const auto path = folder / c.name;
        // After a fatal failure here the loop still goes on and the path is still listed, so the
        // caller has to check for failures before it uses the list.
        write_varied_laz(path, c.file);
        files.push_back(path);
    }
    return files;
}

TEST(LazLayeredDecoder, EveryFileLaszipDecodesGivesTheSamePoints) {
    const test::TempFolder folder;
    std::vector<std::filesystem::path> files = test::laz_test_data_and_seeds(testdata, source_dir);
    const auto written = write_varied_files(folder.path());
    // ASSERT_NO_FATAL_FAILURE takes a statement, and the list is needed afterwards, so the
    // failures of the writing helper are asked for here.
    ASSERT_FALSE(HasFatalFailure());
    files.insert(files.end(), written.begin(), written.end());
    std::size_t decoded = 0;
    for (const auto& path : files) {
        const auto body = body_of(path);
        // The folders also hold files this decoder does not take. Skipping them is harmless only
        // because the number of files decoded is checked at the end.
        if (body == nullptr) continue;
        bool complete = false;
        const std::vector<DecodedPoint> expected = laszip_points(path, complete);
        ASSERT_TRUE(complete) << path;
        std::string error;
        const std::vector<DecodedPoint> ours = own_points(path, body, error);
        EXPECT_EQ(error, "") << path;
        // Stops at the shorter of the two lists to stay in range; a difference in length is
        // reported after the loop.
        for (std::size_t i = 0; i < std::min(ours.size(), expected.size()); ++i) {
            EXPECT_EQ(ours[i], expected[i]) << path << " point " << i;
            // The prediction of a point builds on those before it, so after one wrong point the
            // following ones are usually wrong too. One message per file is enough.
            if (!(ours[i] == expected[i])) break;
        }
        EXPECT_EQ(ours.size(), expected.size()) << path;
        // Counts only files compared to the end. With six existing and ten written files the bound
        // is 16, so a layout check that suddenly refused good files would fail the test instead of
        // emptying it.
        ++decoded;
    }
    // Formats 6 to 8 in the test data (three) and the seeds (three), and the written ones.
    EXPECT_GE(decoded, 6u + std::size(written));
}

TEST(LazLayeredDecoder, SeeksGiveThePointsOfAReadInOrder) {
    const test::TempFolder folder;
    const auto path = folder.path() / "seek.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, {8, 1'000, 5'500, true, 3}));
    const auto body = body_of(path);
    ASSERT_NE(body, nullptr);
    // 5,500 points in chunks of 1,000 make five full chunks and one of 500. The seek targets below
    // count on these borders.
    ASSERT_EQ(body->chunks.size(), 6u);
    std::string error;
    const std::vector<DecodedPoint> all = own_points(path, body, error);
    ASSERT_EQ(all.size(), 5'500u) << error;
    LayeredDecoder decoder(body);
    ASSERT_TRUE(decoder.open(path));
    DecodedPoint p;
    // The targets cover the first and last point of the file, both sides of the border at 1,000,
    // jumps backwards, and seeks to the point the decoder already stands at, such as 1,000 right
    // after 999 has been read.
    for (const std::uint64_t index :
         {0ull, 999ull, 1000ull, 1001ull, 5499ull, 4000ull, 2500ull, 2501ull, 12ull}) {
        ASSERT_TRUE(decoder.seek(index)) << decoder.error();
        ASSERT_TRUE(decoder.next(p.record)) << decoder.error();
        p.extra = decoder.extra_bytes();
        EXPECT_EQ(p, all[index]) << "after a seek to " << index;
    }
}

// A decoder of the chunk fields told, part way through chunks, to leave the times out and then to
// decode them again: every point keeps the chunk fields a whole decode gives, and once asked for
// again the times are the file's from the very next point.
TEST(LazLayeredDecoder, TimesLeftOutAndAskedForAgainMidChunkAreTheFiles) {
    const test::TempFolder folder;
    const auto path = folder.path() / "times.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, {8, 1'000, 5'500, true, 3}));
    const auto body = body_of(path);
    ASSERT_NE(body, nullptr);
    std::string error;
    const std::vector<DecodedPoint> all = own_points(path, body, error);
    ASSERT_EQ(all.size(), 5'500u) << error;
    LayeredDecoder decoder(body);
    decoder.decode_chunk_fields_only();
    ASSERT_TRUE(decoder.open(path));
    bool times = true;
    Point14Record p;
    for (std::uint64_t i = 0; i < 5'500; ++i) {
        // Times are off for points 1,500 to 2,199 and again for 4,100 to 4,699. The first gap runs
        // over the chunk border at 2,000; the second begins and ends inside one chunk, where the
        // decoder has to bring the times up to the current point before it goes on.
        if (i == 1'500 || i == 2'200 || i == 4'100 || i == 4'700) {
            times = !times;
            decoder.decode_times(times);
        }
        ASSERT_TRUE(decoder.next(p)) << decoder.error();
        const Point14Record& q = all[i].record;
        // Compares just the fields a point chunk carries, since a decoder of the chunk fields need
        // not deliver the others. The times are checked separately, and only while they are
        // switched on.
        ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.intensity == q.intensity &&
                    p.returns == q.returns && p.classification == q.classification &&
                    std::equal(std::begin(p.rgb), std::end(p.rgb), std::begin(q.rgb)))
            << i;
        if (times) {
            ASSERT_EQ(p.gps_time_bits, q.gps_time_bits) << i;
        }
    }
}

void expect_reader_columns(const std::filesystem::path& path, const std::vector<DecodedPoint>& expected);

// The reader's columns from the own decoder, on one thread and on several, against LASzip's.
TEST(LazLayeredDecoder, ReaderColumnsMatchLaszipOnAnyNumberOfThreads) {
    const test::TempFolder folder;
    const auto path = folder.path() / "columns.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, {7, 2'000, 15'000, true, 2}));
    bool complete = false;
    const std::vector<DecodedPoint> expected = laszip_points(path, complete);
    ASSERT_TRUE(complete);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        // Limits the parallel work started inside the arena to this many threads, so the
        // single-threaded and the shared path are both taken whatever the machine has.
        tbb::task_arena arena(threads);
        arena.execute([&] { expect_reader_columns(path, expected); });
    }
}

void expect_reader_columns(const std::filesystem::path& path, const std::vector<DecodedPoint>& expected) {
    auto opened = open_laz_stream(path, {});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    PointChunk all;
    PointChunk chunk;
    // 4,096 points a read do not line up with the file's chunks of 2,000, so one read spans
    // several of them. The loop ends on a failure as well as on an empty chunk; the error checked
    // below tells the two apart.
    while (opened.stream->read_chunk(chunk, 4'096) && !chunk.positions.empty()) {
        all.positions.insert(all.positions.end(), chunk.positions.begin(), chunk.positions.end());
        all.returns.insert(all.returns.end(), chunk.returns.begin(), chunk.returns.end());
        all.classes.insert(all.classes.end(), chunk.classes.begin(), chunk.classes.end());
        all.gps_times.insert(all.gps_times.end(), chunk.gps_times.begin(), chunk.gps_times.end());
        all.colours.insert(all.colours.end(), chunk.colours.begin(), chunk.colours.end());
    }
    ASSERT_EQ(opened.stream->error(), "");
    // Must hold before the loop, which indexes the reader's columns by the expected points.
    ASSERT_EQ(all.positions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Point14Record& r = expected[i].record;
        ASSERT_DOUBLE_EQ(all.positions[i][0], r.x * 0.001) << i;
        ASSERT_DOUBLE_EQ(all.positions[i][2], r.z * 0.001) << i;
        ASSERT_EQ(all.returns[i], r.returns) << i;
        ASSERT_EQ(all.classes[i], r.classification) << i;
        ASSERT_EQ(all.gps_times[i], std::bit_cast<double>(r.gps_time_bits)) << i;
        // The reader gives colour as a float from 0 to 1: a stored 65535 becomes 1.0, and 13107
        // becomes 0.2.
        ASSERT_FLOAT_EQ(all.colours[i][0], std::min(1.0f, r.rgb[0] / 65535.0f)) << i;
    }
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on file before
// the caller opens it again.
void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Damaged chunks the layout check lets through: the decoder refuses them with a sentence that
// names the chunk.
TEST(LazLayeredDecoder, DamagedChunksAreRefusedInASentence) {
    const test::TempFolder folder;
    const auto path = folder.path() / "whole.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, {7, 1'000, 3'000, false, 2}));
    const auto body = body_of(path);
    ASSERT_NE(body, nullptr);
    const std::string whole = file_bytes(path);
    const laz_detail::LazBodyChunk& second = body->chunks[1];
    // A chunk begins with its first point stored raw, then a four-byte point count, then one
    // four-byte size per layer. For the 36-byte points of format 7 the sizes start 40 bytes into
    // the chunk. The index 1 is the chunk the sentences call 2.
    const std::size_t sizes_at = second.start + body->point_bytes + 4;
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* sentence;
    };
    const auto layer_size = [&](std::string& bytes, unsigned layer) -> std::uint32_t {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + sizes_at + 4 * layer, 4);
        return size;
    };
    const auto set_layer_size = [&](std::string& bytes, unsigned layer, std::uint32_t size) {
        std::memcpy(bytes.data() + sizes_at + 4 * layer, &size, 4);
    };
    const Case cases[] = {
        // The coordinates' layer cut to its first code bytes; the height's layer takes the rest.
        {"truncated layer",
         [&](std::string& b) {
             // What the first layer loses the second gains, so the sum still fills the chunk and
             // the layout check passes. Sizes of 900 and 700 become 4 and 1,596, again 1,600 in
             // all. The damage shows only once the decoder runs out of bytes.
             const std::uint32_t xy = layer_size(b, 0);
             set_layer_size(b, 0, 4);
             set_layer_size(b, 1, layer_size(b, 1) + xy - 4);
         },
         "LAZ point data is damaged: chunk 2 has a layer that ends before its points do"},
        // Layers that end short of the chunk's end.
        {"layers short of the chunk", [&](std::string& b) { set_layer_size(b, 2, layer_size(b, 2) - 1); },
         "LAZ point data is damaged: chunk 2 holds layers that do not fill it"},
        // Layers that claim more than the chunk holds: refused before any decoder runs.
        {"layers over the chunk", [&](std::string& b) { set_layer_size(b, 8, layer_size(b, 8) + 1); },
         "LAZ chunk 2 declares layers larger than the chunk"},
        // A coordinates' code that starts past the coder's interval, where LASzip's symbol
        // search would read beyond its table.
        {"code outside the interval",
         [&](std::string& b) {
             // The layers' bytes follow directly after the table of sizes, so this is where the
             // first layer starts. Its first four bytes are the value the arithmetic decoder
             // begins with.
             const std::size_t at = sizes_at + 4 * body->layer_count;
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4), '\xFF');
         },
         "LAZ point data is damaged: chunk 2 holds a value outside its range"},
        // A time layer of nothing but set bits: its code says nothing an encoder writes.
        {"time layer overwritten",
         [&](std::string& b) {
             // Layers have no offsets of their own: the start of layer 8 is the end of the table
             // plus the sizes of layers 0 to 7.
             std::size_t at = sizes_at + 4 * body->layer_count;
             for (unsigned i = 0; i < 8; ++i) at += layer_size(b, i);
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + layer_size(b, 8)), '\xFF');
         },
         "LAZ point data is damaged: chunk 2 "},
    };
    for (const Case& c : cases) {
        std::string bytes = whole;
        c.damage(bytes);
        const auto damaged = folder.path() / "damaged.laz";
        put_file(damaged, bytes);
        // Damage already refused by the layout check gives no body and so no decoder to ask; for
        // such a case only the reader's sentence below is compared.
        if (const auto damaged_body = body_of(damaged)) {
            std::string error;
            const auto points = own_points(damaged, damaged_body, error);
            EXPECT_LT(points.size(), damaged_body->point_count) << c.name;
            // Finding the sentence at position 0 means the error begins with it. A case may thus
            // give only the start and leave the exact reason open, as the one for the time layer
            // does.
            EXPECT_EQ(error.rfind(c.sentence, 0), 0u) << c.name << ": " << error;
        }
        // The reader says the same.
        auto opened = open_laz_stream(damaged, {});
        // A refusal on opening leaves no stream and its error is kept. Otherwise the file is read
        // to its end or first failure, and the stream's error takes its place.
        std::string reader_error = opened.error;
        if (opened.stream != nullptr) {
            PointChunk chunk;
            while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty()) {
            }
            reader_error = opened.stream->error();
        }
        EXPECT_EQ(reader_error.rfind(c.sentence, 0), 0u) << c.name << ": " << reader_error;
    }
}

// A chunk whose scan-angle layer ends before its points do, read by a decoder told to decode only
// the fields a point chunk carries: every point comes with those fields of the whole file, a seek
// lands on the point a read in order gives, and each chunk's term, a hash of its bytes as stored,
// stands at its first point alone and tells the damaged chunk from the whole one.
TEST(LazLayeredDecoder, ADecoderOfTheChunkFieldsReadsAChunkWhoseOtherLayerIsDamaged) {
    const test::TempFolder folder;
    const auto path = folder.path() / "whole.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, {7, 1'000, 3'000, true, 2}));
    const auto body = body_of(path);
    ASSERT_NE(body, nullptr);
    std::string error;
    const std::vector<DecodedPoint> whole = own_points(path, body, error);
    ASSERT_EQ(whole.size(), 3'000u) << error;
    std::string bytes = file_bytes(path);
    const std::size_t sizes_at = body->chunks[1].start + body->point_bytes + 4;
    constexpr unsigned scan_angle_layer = 5, user_data_layer = 6;
    std::uint32_t scan_angle = 0, user_data = 0;
    std::memcpy(&scan_angle, bytes.data() + sizes_at + 4 * scan_angle_layer, 4);
    std::memcpy(&user_data, bytes.data() + sizes_at + 4 * user_data_layer, 4);
    // Makes sure that cutting the layer to four bytes really takes away data the points need.
    ASSERT_GT(scan_angle, 20u);
    // The user data's size must grow before the scan angle's is overwritten, as the sum uses the
    // old value. Sizes of 300 and 50 become 4 and 346, so the total stays 350 and the layout check
    // still accepts the chunk.
    user_data += scan_angle - 4;
    scan_angle = 4;
    std::memcpy(bytes.data() + sizes_at + 4 * scan_angle_layer, &scan_angle, 4);
    std::memcpy(bytes.data() + sizes_at + 4 * user_data_layer, &user_data, 4);
    const auto damaged = folder.path() / "damaged.laz";
    put_file(damaged, bytes);
    const auto damaged_body = body_of(damaged);
    ASSERT_NE(damaged_body, nullptr);

    // The terms of each file's chunks, by the place they stand at.
    const auto read_chunk_fields =
        [](const std::filesystem::path& file, const std::shared_ptr<const laz_detail::LayeredBody>& of,
           std::vector<DecodedPoint>& points, std::map<std::uint64_t, std::uint64_t>& terms) {
            LayeredDecoder decoder(of);
            decoder.decode_chunk_fields_only();
            ASSERT_TRUE(decoder.open(file));
            points.assign(3'000, {});
            for (std::uint64_t i = 0; i < 3'000; ++i) {
                ASSERT_TRUE(decoder.next(points[i].record)) << decoder.error();
                points[i].extra = decoder.extra_bytes();
                // Asks for the term at each point and keeps those that are not zero, so a term
                // given anywhere but at a chunk's first point would show up as an extra entry in
                // the map.
                if (const std::uint64_t t = decoder.chunk_term(i); t != 0) terms[i] = t;
            }
        };
    std::vector<DecodedPoint> all, unharmed;
    std::map<std::uint64_t, std::uint64_t> terms, whole_terms;
    ASSERT_NO_FATAL_FAILURE(read_chunk_fields(damaged, damaged_body, all, terms));
    ASSERT_NO_FATAL_FAILURE(read_chunk_fields(path, body, unharmed, whole_terms));
    ASSERT_EQ(terms.size(), 3u);
    ASSERT_EQ(whole_terms.size(), 3u);
    for (const std::uint64_t first : {0u, 1'000u, 2'000u}) {
        ASSERT_TRUE(terms.contains(first)) << first;
        // Only the second chunk's bytes were changed, so only its term may differ; the other two
        // show that a term depends on its own chunk alone.
        if (first == 1'000u) {
            EXPECT_NE(terms[first], whole_terms[first]);
        } else {
            EXPECT_EQ(terms[first], whole_terms[first]) << first;
        }
    }
    bool complete = true;
    // Shows that the damage is real: LASzip, which decodes all the layers, does not get through
    // this file.
    laszip_points(damaged, complete);
    EXPECT_FALSE(complete);
    for (std::uint64_t i = 0; i < 3'000; ++i) {
        const Point14Record& p = all[i].record;
        const Point14Record& q = whole[i].record;
        ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.intensity == q.intensity &&
                    p.returns == q.returns && p.classification == q.classification &&
                    p.gps_time_bits == q.gps_time_bits &&
                    std::equal(std::begin(p.rgb), std::end(p.rgb), std::begin(q.rgb)))
            << i << ": " << all[i] << " against " << whole[i];
    }
    LayeredDecoder seeking(damaged_body);
    seeking.decode_chunk_fields_only();
    ASSERT_TRUE(seeking.open(damaged));
    DecodedPoint p;
    // Enters the damaged chunk in the middle, goes back to its first point, back across the
    // border, on to the end of the file and into the damaged chunk twice more.
    for (const std::uint64_t index : {std::uint64_t{1'505}, std::uint64_t{1'000}, std::uint64_t{999},
                                      std::uint64_t{2'999}, std::uint64_t{1'000}, std::uint64_t{1'500}}) {
        ASSERT_TRUE(seeking.seek(index)) << seeking.error();
        ASSERT_TRUE(seeking.next(p.record)) << seeking.error();
        p.extra = seeking.extra_bytes();
        // Compared with the read in order by the same kind of decoder, not with the whole file, so
        // the fields it leaves out must also come out alike after a seek.
        EXPECT_EQ(p, all[index]) << "after a seek to " << index;
        const std::uint64_t first = index / 1'000 * 1'000;
        // Index 1,505 belongs to the chunk that starts at 1,505 / 1,000 * 1,000 = 1,000. The term
        // is 0 at 1,505 itself, but can still be asked for at 1,000 while the decoder stands
        // further on in the chunk.
        EXPECT_EQ(seeking.chunk_term(index), index == first ? terms[first] : 0u) << index;
        EXPECT_EQ(seeking.chunk_term(first), terms[first]) << index;
    }
    // Decoding every field, the decoder refuses the chunk.
    EXPECT_LT(own_points(damaged, damaged_body, error).size(), 3'000u);
    EXPECT_EQ(error, "LAZ point data is damaged: chunk 2 has a layer that ends before its points do");
}

// Random bytes changed in the layers: the decoder gives LASzip's points or refuses the chunk,
// never anything else and never a crash.
TEST(LazLayeredDecoder, FlippedBytesGiveLaszipsPointsOrARefusal) {
    const test::TempFolder folder;
    const auto path = folder.path() / "whole.laz";
    ASSERT_NO_FATAL_FAILURE(write_varied_laz(path, {8, 500, 1'500, true, 3}));
    const auto body = body_of(path);
    ASSERT_NE(body, nullptr);
    const std::string whole = file_bytes(path);
    // Changes stay between the start of the first chunk and the end of the last, so the header and
    // the chunk table remain whole and most rounds can reach the decoder.
    const std::size_t body_start = body->chunks.front().start;
    const std::size_t body_end = body->chunks.back().start + body->chunks.back().bytes;
    // The standard fixes the numbers this generator gives, and they are used without a
    // distribution, so a round number in a failure names the same damage on every platform.
    std::mt19937 random(2024);
    std::size_t refused = 0;
    for (int round = 0; round < 60; ++round) {
        std::string bytes = whole;
        for (int flip = 0; flip < 1 + round % 4; ++flip) {
            const std::size_t at = body_start + random() % (body_end - body_start);
            // The value ranges from 1 to 255 and is never 0, so a single flip is sure to change
            // its byte. A round makes one to four of them.
            bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
        }
        const auto damaged = folder.path() / "flipped.laz";
        put_file(damaged, bytes);
        const auto damaged_body = body_of(damaged);
        if (damaged_body == nullptr) continue;  // the layout check refused it
        std::string error;
        const auto ours = own_points(damaged, damaged_body, error);
        bool complete = false;
        const auto expected = laszip_points(damaged, complete);
        if (!error.empty()) {
            ++refused;
            EXPECT_EQ(error.rfind("LAZ point data is damaged: chunk ", 0), 0u) << error;
        }
        // Every point given before a refusal is LASzip's, as far as LASzip got.
        const std::size_t common = std::min(ours.size(), expected.size());
        for (std::size_t i = 0; i < common; ++i)
            ASSERT_EQ(ours[i], expected[i]) << "round " << round << " point " << i;
        // Without a refusal the own decoder must have given as many points as LASzip; stopping
        // early in silence, or going on where LASzip fails, is an error.
        if (error.empty()) {
            EXPECT_EQ(ours.size(), expected.size()) << "round " << round;
        }
    }
    // At least one round has to end in a refusal, or the checks of the sentence above would never
    // have run.
    EXPECT_GE(refused, 1u);
}

}  // namespace
}  // namespace zavrin::desktop
