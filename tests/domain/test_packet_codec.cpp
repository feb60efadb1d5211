/*
 * Checks the packet encoders and decoders against each other and against literal bytes, offsets
 * and lengths. Round trips alone would miss a layout change made on both sides, which is why the
 * header, size and flag tests spell out their numbers. Most tables take a packet from an encoder,
 * change one byte, the status word or the length through a small helper that works on a copy, and
 * state whether decoding must still succeed. A packet is an 18-byte header followed by a body, and
 * the data type byte in the header decides which kind of reading the decoder returns.
 */
#include "domain/packet_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zavrin::domain {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each point differs from its neighbours, so a swapped or shifted point shows up. Point 0 is
// (-500, 0, 1000) and point 95 is (450, -665, 1095). Since z starts at 1000, no point has all-zero
// coordinates, which multi-return decoding would drop as a missing echo.
std::vector<RawPoint> make_points(std::size_t count) {
    std::vector<RawPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::int32_t>(i);
        // The tag wraps at 256: for i = 95 the product 285 is stored as 29.
        points.push_back(
            {v * 10 - 500, -v * 7, 1000 + v, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3)});
    }
    return points;
}

// Replaces the header's timestamp type byte.
Bytes with_timestamp_type(Bytes bytes, std::uint8_t type) {
    bytes[kTimestampTypeOffset] = type;
    return bytes;
}

Bytes with_status_word(Bytes bytes, std::uint32_t word) {
    for (std::size_t i = 0; i < 4; ++i) {
        // The word is stored low byte first, so 0x00000401 becomes 01 04 00 00.
        bytes[kStatusOffset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    return bytes;
}

// The timestamp has eight different bytes, so their order can be seen: 08 comes first, which makes
// the field little-endian. It fills bytes 10 to 17, right after the data type 6 in byte 9.
TEST(PacketHeader, EncodersWriteTheFixedHeaderFields) {
    const Bytes bytes = encode_imu_packet(1, 2, 3, 4, 5, 6, 0x0102030405060708ull);
    const Bytes expected_header{5, 1, 1, 0, 0, 0, 0, 0, 0, 6, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 18), expected_header);
}

// Sizes are written as numbers rather than taken from codec constants, so a changed layout cannot
// adjust its own expectation.
struct SizeCase {
    const char* name;
    Bytes bytes;
    std::size_t expected_size;
    std::uint8_t expected_type;
};

class PacketSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PacketSizes, HaveTheFormatsLength) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(c.bytes.size(), c.expected_size);
    EXPECT_EQ(c.bytes.capacity(), c.expected_size) << "encoders reserve the exact length";
    EXPECT_EQ(c.bytes[kDataTypeOffset], c.expected_type);
}

const std::vector<RawPoint> kNinetySix = make_points(96);
// Six returns divide evenly into groups of one, two and three, so one list serves every
// multi-return row.
const std::vector<RawPoint> kSix = make_points(6);
const Bytes kThreeReceiverBytes{0xB5, 0x62, 0x01};

// Expected lengths are the 18-byte header plus the body: six floats give 18 + 24 = 42 for the IMU,
// seven doubles give 18 + 56 = 74 for odometry, and the fix has 72 bytes of body. A return takes
// 14 bytes: three 4-byte coordinates, reflectivity and tag. The return count changes the data type
// but not the length, and an unsupported count such as 5 is sent as single return, type 2.
INSTANTIATE_TEST_SUITE_P(
    EveryEncoder, PacketSizes,
    ::testing::Values(SizeCase{"imu", encode_imu_packet(0, 0, 0, 0, 0, 0, 1), 42, 6},
                      SizeCase{"odometry", encode_odometry_packet(0, 0, 0, 0, 0, 0, 1, 1), 74, 0xF0},
                      SizeCase{"gnss_fix", encode_gnss_fix_packet(gnss::GnssFix{}, 1), 90, 0xF1},
                      SizeCase{"points_96", encode_point_packet(kNinetySix, 1), 18 + 14 * 96, 2},
                      SizeCase{"points_0", encode_point_packet({}, 1), 18, 2},
                      SizeCase{"single_point", encode_point(1, 2, 3, 4, 5, 1), 32, 2},
                      SizeCase{"dual_return", encode_multi_return_packet(kSix, 2, 1), 18 + 14 * 6, 4},
                      SizeCase{"triple_return", encode_multi_return_packet(kSix, 3, 1), 18 + 14 * 6, 7},
                      SizeCase{"one_return", encode_multi_return_packet(kSix, 1, 1), 18 + 14 * 6, 2},
                      SizeCase{"five_returns_is_single", encode_multi_return_packet(kSix, 5, 1), 18 + 14 * 6,
                               2},
                      SizeCase{"gnss_raw", encode_gnss_raw_packet(kThreeReceiverBytes, 1), 21, 0xF2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketRoundTrip, SingleReturnPointsKeepEveryFieldAndTheTimes) {
    const auto raw = make_points(96);
    // The device time travels inside the packet, while the host time is handed to the decoder on
    // arrival. Two different numbers reveal a mix-up.
    const auto decoded = decode_packet(encode_point_packet(raw, 123456789), 987654321);
    ASSERT_TRUE(decoded.has_value());
    // The alternative is checked before std::get, which would otherwise throw and hide which kind
    // was decoded.
    ASSERT_EQ(decoded->index(), kDecodedPointsIndex);
    const auto& points = std::get<kDecodedPointsIndex>(*decoded);
    ASSERT_EQ(points.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_FLOAT_EQ(points[i].x, static_cast<float>(raw[i].x_mm) / 1000.0f);
        EXPECT_FLOAT_EQ(points[i].y, static_cast<float>(raw[i].y_mm) / 1000.0f);
        EXPECT_FLOAT_EQ(points[i].z, static_cast<float>(raw[i].z_mm) / 1000.0f);
        EXPECT_EQ(points[i].reflectivity, raw[i].reflectivity);
        EXPECT_EQ(points[i].tag, raw[i].tag);
        EXPECT_EQ(points[i].device_time_ns, 123456789u);
        EXPECT_EQ(points[i].host_time_ns, 987654321u);
        EXPECT_EQ(points[i].time_base, 0);
    }
}

TEST(PacketRoundTrip, ExtremeCoordinatesSurvive) {
    // A float cannot hold 2147483647 exactly, so the expected metres go through the same cast and
    // division as in the round trip above. What matters is that the sign and magnitude survive at
    // both ends of the range.
    const auto max = std::numeric_limits<std::int32_t>::max();
    const auto min = std::numeric_limits<std::int32_t>::min();
    const auto decoded = decode_packet(encode_point(max, min, -123, 255, 255, 0), 1);
    ASSERT_TRUE(decoded.has_value());
    const auto& point = std::get<kDecodedPointsIndex>(*decoded).at(0);
    EXPECT_FLOAT_EQ(point.x, static_cast<float>(max) / 1000.0f);
    EXPECT_FLOAT_EQ(point.y, static_cast<float>(min) / 1000.0f);
    EXPECT_FLOAT_EQ(point.z, -0.123f);
}

// The decoder leaves acceleration in g; the change to m/s² happens later, in to_imu_sample. Exact
// comparison is right because the floats cross the packet without any arithmetic.
TEST(PacketRoundTrip, ImuReadingKeepsGyroAndAccelInG) {
    const auto decoded = decode_packet(encode_imu_packet(0.1f, -0.2f, 0.3f, 0.01f, -0.02f, 1.0f, 5000), 7000);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->index(), kDecodedImuIndex);
    const auto& imu = std::get<kDecodedImuIndex>(*decoded);
    EXPECT_EQ(imu.gyro, (std::array<float, 3>{0.1f, -0.2f, 0.3f}));
    EXPECT_EQ(imu.accel, (std::array<float, 3>{0.01f, -0.02f, 1.0f}));
    EXPECT_EQ(imu.device_time_ns, 5000u);
    EXPECT_EQ(imu.host_time_ns, 7000u);
    EXPECT_EQ(imu.time_base, 0);
}

// 1/3 uses the full precision of a double and 1e-300 would become zero as a float, so any
// narrowing on the way breaks the exact comparison.
TEST(PacketRoundTrip, OdometryPoseKeepsDoublesExactly) {
    const auto decoded =
        decode_packet(encode_odometry_packet(1.0 / 3.0, -2e6, 1e-300, 0.5, -0.5, 0.5, -0.5, 42), 43);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->index(), kDecodedOdometryIndex);
    const auto& pose = std::get<kDecodedOdometryIndex>(*decoded);
    EXPECT_EQ(pose.position, (std::array<double, 3>{1.0 / 3.0, -2e6, 1e-300}));
    EXPECT_EQ(pose.orientation, (std::array<double, 4>{0.5, -0.5, 0.5, -0.5}));
    EXPECT_EQ(pose.device_time_ns, 42u);
    EXPECT_EQ(pose.host_time_ns, 43u);
}

// The angles have more digits than a float can keep. PDOP and the velocities are sums of powers of
// two, so they survive narrowing unchanged, while the three accuracies do not.
gnss::GnssFix sample_fix() {
    gnss::GnssFix fix;
    fix.latitude_deg = 59.123456789012;
    fix.longitude_deg = -17.987654321098;
    fix.height_m = 45.678;
    fix.height_msl_m = 21.5;
    fix.horizontal_accuracy_m = 0.014;
    fix.vertical_accuracy_m = 0.021;
    fix.speed_accuracy_mps = 0.05;
    fix.pdop = 1.25;
    fix.velocity_east_mps = 0.5;
    fix.velocity_north_mps = -0.25;
    fix.velocity_up_mps = 0.125;
    fix.fix_type = 3;
    fix.carrier_solution = 2;
    fix.satellites = 31;
    fix.fix_ok = true;
    fix.differential = true;
    fix.accuracy_valid = true;
    // Near 1.7e18 neighbouring doubles are 256 apart, so sending this time through a double would
    // lose its last digits.
    fix.utc_ns = 1'700'000'000'123'456'789;
    fix.utc_valid = true;
    return fix;
}

TEST(PacketRoundTrip, GnssFixKeepsDoublesAndNarrowsTheSevenFloats) {
    const gnss::GnssFix fix = sample_fix();
    const auto decoded = decode_packet(encode_gnss_fix_packet(fix, 111), 222);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->index(), kDecodedGnssFixIndex);
    const auto& reading = std::get<kDecodedGnssFixIndex>(*decoded);
    const gnss::GnssFix& out = reading.fix;
    EXPECT_EQ(out.latitude_deg, fix.latitude_deg);
    EXPECT_EQ(out.longitude_deg, fix.longitude_deg);
    EXPECT_EQ(out.height_m, fix.height_m);
    EXPECT_EQ(out.height_msl_m, fix.height_msl_m);
    // The three accuracies travel as floats, so the expected value is narrowed and widened again;
    // comparing with the original 0.014 would fail.
    EXPECT_EQ(out.horizontal_accuracy_m, static_cast<double>(static_cast<float>(fix.horizontal_accuracy_m)));
    EXPECT_EQ(out.vertical_accuracy_m, static_cast<double>(static_cast<float>(fix.vertical_accuracy_m)));
    EXPECT_EQ(out.speed_accuracy_mps, static_cast<double>(static_cast<float>(fix.speed_accuracy_mps)));
    EXPECT_EQ(out.pdop, 1.25);
    EXPECT_EQ(out.velocity_east_mps, 0.5);
    EXPECT_EQ(out.velocity_north_mps, -0.25);
    EXPECT_EQ(out.velocity_up_mps, 0.125);
    EXPECT_EQ(out.fix_type, 3);
    EXPECT_EQ(out.carrier_solution, 2);
    EXPECT_EQ(out.satellites, 31);
    EXPECT_TRUE(out.fix_ok);
    EXPECT_TRUE(out.differential);
    EXPECT_TRUE(out.accuracy_valid);
    EXPECT_TRUE(out.utc_valid);
    EXPECT_EQ(out.utc_ns, fix.utc_ns);
    EXPECT_EQ(reading.device_time_ns, 111u);
    EXPECT_EQ(reading.host_time_ns, 222u);
    // Fix readings carry time base 2, unlike points and IMU readings from the same encoders, which
    // carry 0.
    EXPECT_EQ(reading.time_base, 2);
}

TEST(PacketRoundTrip, ValueInitialisedFixDecodesToAllZero) {
    const auto decoded = decode_packet(encode_gnss_fix_packet(gnss::GnssFix{}, 0), 0);
    ASSERT_TRUE(decoded.has_value());
    const gnss::GnssFix& out = std::get<kDecodedGnssFixIndex>(*decoded).fix;
    EXPECT_EQ(out.latitude_deg, 0.0);
    EXPECT_EQ(out.satellites, 0);
    EXPECT_FALSE(out.fix_ok || out.differential || out.accuracy_valid || out.utc_valid);
}

// The largest float is about 3.4e38, and C++ leaves the conversion of a double beyond that range
// undefined. The encoder therefore has to deal with 1e300 itself and deliver a signed infinity,
// while NaN must pass through as NaN.
TEST(PacketRoundTrip, FixValuesBeyondFloatRangeBecomeInfinityNotUndefined) {
    gnss::GnssFix fix;
    fix.horizontal_accuracy_m = 1e300;
    fix.pdop = -1e300;
    fix.vertical_accuracy_m = std::numeric_limits<double>::quiet_NaN();
    const auto decoded = decode_packet(encode_gnss_fix_packet(fix, 0), 0);
    ASSERT_TRUE(decoded.has_value());
    const gnss::GnssFix& out = std::get<kDecodedGnssFixIndex>(*decoded).fix;
    EXPECT_EQ(out.horizontal_accuracy_m, std::numeric_limits<double>::infinity());
    EXPECT_EQ(out.pdop, -std::numeric_limits<double>::infinity());
    // NaN compares unequal to everything, itself included, so it needs isnan.
    EXPECT_TRUE(std::isnan(out.vertical_accuracy_m));
}

// The four bools stand in bit order, from bit 0 for fix_ok to bit 3 for accuracy_valid. Swapping
// two of them in a row still compiles.
struct FixByteCase {
    const char* name;
    std::int32_t satellites;
    bool fix_ok, differential, utc_valid, accuracy_valid;
    std::uint8_t expected_satellite_byte;
    std::uint8_t expected_flags;
};

class GnssFixBytes : public ::testing::TestWithParam<FixByteCase> {};

TEST_P(GnssFixBytes, ClampSatellitesAndPackFlags) {
    const FixByteCase& c = GetParam();
    gnss::GnssFix fix;
    fix.satellites = c.satellites;
    fix.fix_ok = c.fix_ok;
    fix.differential = c.differential;
    fix.utc_valid = c.utc_valid;
    fix.accuracy_valid = c.accuracy_valid;
    const Bytes bytes = encode_gnss_fix_packet(fix, 0);
    // Satellite count and flags are bytes 62 and 63 of the body, counted from the end of the
    // 18-byte header.
    EXPECT_EQ(bytes[18 + 62], c.expected_satellite_byte);
    EXPECT_EQ(bytes[18 + 63], c.expected_flags);
    const auto decoded = decode_packet(bytes, 0);
    ASSERT_TRUE(decoded.has_value());
    const gnss::GnssFix& out = std::get<kDecodedGnssFixIndex>(*decoded).fix;
    // Decoding returns the clamped count and not the one that was encoded: 300 comes back as 255.
    EXPECT_EQ(out.satellites, c.expected_satellite_byte);
    EXPECT_EQ(out.fix_ok, c.fix_ok);
    EXPECT_EQ(out.differential, c.differential);
    EXPECT_EQ(out.utc_valid, c.utc_valid);
    EXPECT_EQ(out.accuracy_valid, c.accuracy_valid);
}

// The count is clamped to 0 to 255 and not cut to its low byte, which would turn 300 into 44 and
// -1 into 255. One row per flag exposes two swapped bits, which the row with all four set cannot.
INSTANTIATE_TEST_SUITE_P(
    Table, GnssFixBytes,
    ::testing::Values(FixByteCase{"negative_satellites", -1, false, false, false, false, 0, 0x00},
                      FixByteCase{"too_many_satellites", 300, false, false, false, false, 255, 0x00},
                      FixByteCase{"exactly_255", 255, false, false, false, false, 255, 0x00},
                      FixByteCase{"all_flags", 12, true, true, true, true, 12, 0x0F},
                      FixByteCase{"fix_ok_only", 5, true, false, false, false, 5, 0x01},
                      FixByteCase{"differential_only", 5, false, true, false, false, 5, 0x02},
                      FixByteCase{"utc_only", 5, false, false, true, false, 5, 0x04},
                      FixByteCase{"accuracy_only", 5, false, false, false, true, 5, 0x08}),
    [](const auto& info) { return std::string(info.param.name); });

// The last two fields matter for packets that decode, so refusal rows leave them out. The point
// count is compared just for point packets.
struct DecodeCase {
    const char* name;
    Bytes bytes;
    bool decodes;
    std::size_t expected_index = 0;
    std::size_t expected_points = 0;
};

Bytes truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The filler is non-zero, so the added bytes cannot pass for an empty return.
Bytes with_extra(Bytes bytes, std::size_t extra) {
    bytes.resize(bytes.size() + extra, 0xAB);
    return bytes;
}

// Changes the type byte and leaves the body alone, so the decoder meets a length that belongs to
// another type.
Bytes with_data_type(Bytes bytes, std::uint8_t type) {
    bytes[kDataTypeOffset] = type;
    return bytes;
}

// The empty first return has reflectivity 1, which shows that a missing echo is recognised by its
// three zero coordinates and not by the whole record being zero.
const std::vector<RawPoint> kDualFirstZero{{0, 0, 0, 1, 0}, {100, 200, 300, 2, 0}};
const std::vector<RawPoint> kTripleAllZero(6, RawPoint{0, 0, 0, 9, 9});
// Two groups of three returns. One non-zero coordinate is enough to keep a return, so (1, 0, 0)
// and (0, 0, 5) remain.
const std::vector<RawPoint> kTripleMixed{{0, 0, 0, 1, 0}, {1, 0, 0, 2, 0}, {0, 0, 0, 3, 0},
                                         {0, 0, 5, 4, 0}, {0, 0, 0, 5, 0}, {0, 0, 0, 6, 0}};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, AcceptsOrRefusesAsTheFormatSays) {
    const DecodeCase& c = GetParam();
    const auto decoded = decode_packet(c.bytes, 1);
    // A mismatch has to end the test here, since the lines below dereference the result.
    ASSERT_EQ(decoded.has_value(), c.decodes);
    if (!c.decodes) {
        return;
    }
    EXPECT_EQ(decoded->index(), c.expected_index);
    if (c.expected_index == kDecodedPointsIndex) {
        EXPECT_EQ(std::get<kDecodedPointsIndex>(*decoded).size(), c.expected_points);
    }
}

// Points need whole groups of 14, 28 or 42 bytes: three returns make 42, not a multiple of 28, and
// four make 56, not a multiple of 42. IMU and fix bodies need a minimum length and ignore what
// follows. Points and IMU packets are refused for the unsupported timestamp types tried here, 2
// and 3, while odometry and fix packets ignore that byte. A zero return is kept in single-return
// packets but skipped in dual and triple ones, so an all-zero triple packet decodes to an empty
// list, whereas a packet without a body is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTable,
    ::testing::Values(
        DecodeCase{"empty", {}, false},
        DecodeCase{"seventeen_bytes", truncated(encode_imu_packet(0, 0, 0, 0, 0, 1, 0), 17), false},
        DecodeCase{"header_only_points", encode_point_packet({}, 0), false},
        DecodeCase{"points_body_of_15", with_extra(encode_point_packet({}, 0), 15), false},
        DecodeCase{"points_body_of_13", truncated(encode_point(1, 2, 3, 4, 5, 0), 31), false},
        DecodeCase{"single_zero_return_is_a_point", encode_point(0, 0, 0, 0, 0, 0), true, 0, 1},
        DecodeCase{"dual_skips_zero_first_return", encode_multi_return_packet(kDualFirstZero, 2, 0), true, 0,
                   1},
        DecodeCase{"dual_body_not_multiple_of_28", encode_multi_return_packet(make_points(3), 2, 0), false},
        DecodeCase{"triple_all_zero_is_empty_list", encode_multi_return_packet(kTripleAllZero, 3, 0), true, 0,
                   0},
        DecodeCase{"triple_keeps_non_zero", encode_multi_return_packet(kTripleMixed, 3, 0), true, 0, 2},
        DecodeCase{"triple_body_not_multiple_of_42", encode_multi_return_packet(make_points(4), 3, 0), false},
        DecodeCase{"imu_short_body", truncated(encode_imu_packet(0, 0, 0, 0, 0, 1, 0), 41), false},
        DecodeCase{"imu_extra_bytes_ignored", with_extra(encode_imu_packet(0, 0, 0, 0, 0, 1, 0), 5), true, 1},
        DecodeCase{"imu_timestamp_type_1", with_timestamp_type(encode_imu_packet(0, 0, 0, 0, 0, 1, 0), 1),
                   true, 1},
        DecodeCase{"imu_timestamp_type_3", with_timestamp_type(encode_imu_packet(0, 0, 0, 0, 0, 1, 0), 3),
                   false},
        DecodeCase{"points_timestamp_type_2", with_timestamp_type(encode_point(1, 1, 1, 0, 0, 0), 2), false},
        DecodeCase{"odometry_short", truncated(encode_odometry_packet(0, 0, 0, 0, 0, 0, 1, 0), 73), false},
        DecodeCase{"odometry_any_timestamp_type",
                   with_timestamp_type(encode_odometry_packet(0, 0, 0, 0, 0, 0, 1, 0), 9), true, 2},
        DecodeCase{"fix_short", truncated(encode_gnss_fix_packet({}, 0), 89), false},
        DecodeCase{"fix_timestamp_type_3", with_timestamp_type(encode_gnss_fix_packet({}, 0), 3), true, 3},
        DecodeCase{"fix_extra_bytes_ignored", with_extra(encode_gnss_fix_packet({}, 0), 10), true, 3},
        DecodeCase{"raw_gnss_never_decodes", encode_gnss_raw_packet(kThreeReceiverBytes, 0), false},
        DecodeCase{"unknown_data_type", with_data_type(encode_point(1, 1, 1, 0, 0, 0), 3), false},
        DecodeCase{"data_type_0", with_data_type(encode_point(1, 1, 1, 0, 0, 0), 0), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketDecode, DualReturnSkipsOnlyTheNoEchoReturn) {
    const auto decoded = decode_packet(encode_multi_return_packet(kDualFirstZero, 2, 0), 1);
    ASSERT_TRUE(decoded.has_value());
    const auto& points = std::get<kDecodedPointsIndex>(*decoded);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FLOAT_EQ(points[0].x, 0.1f);
    // Reflectivity 2 identifies the survivor as the second return of the pair.
    EXPECT_EQ(points[0].reflectivity, 2);
}

// Dividing as integers would turn -123 mm into 0, so the value has to become a float first.
TEST(PacketDecode, MillimetresBecomeMetres) {
    const auto decoded = decode_packet(encode_point(-123, 0, 0, 0, 0, 0), 1);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FLOAT_EQ(std::get<kDecodedPointsIndex>(*decoded).at(0).x, -0.123f);
}

struct RawPayloadCase {
    const char* name;
    Bytes bytes;
    std::optional<std::size_t> payload_size;
};

class RawPayload : public ::testing::TestWithParam<RawPayloadCase> {};

// Raw receiver bytes have their own accessor. A packet without a body, of another type or shorter
// than the header gives no payload.
TEST_P(RawPayload, IsTheBodyOfNonEmptyRawPackets) {
    const RawPayloadCase& c = GetParam();
    const auto payload = gnss_raw_payload(c.bytes);
    ASSERT_EQ(payload.has_value(), c.payload_size.has_value());
    if (payload) {
        EXPECT_EQ(payload->size(), *c.payload_size);
        // The payload points into the packet itself, right after the header, and is not a copy. It
        // stays valid only as long as the packet's bytes do.
        EXPECT_EQ(payload->data(), c.bytes.data() + 18);
    }
    // decode_packet must refuse the raw type, so a caller has to ask gnss_raw_payload for it. The
    // length is tested first, so the type byte is not read from a packet that is too short.
    EXPECT_FALSE(c.bytes.size() >= 18 && c.bytes[kDataTypeOffset] == 0xF2 &&
                 decode_packet(c.bytes, 1).has_value());
}

const Bytes kOneReceiverByte{0x42};

// The "short" row has 0xF2 in all ten bytes, so its type byte looks right and just the length
// gives it away.
INSTANTIATE_TEST_SUITE_P(
    Table, RawPayload,
    ::testing::Values(RawPayloadCase{"header_only", encode_gnss_raw_packet({}, 0), std::nullopt},
                      RawPayloadCase{"one_byte", encode_gnss_raw_packet(kOneReceiverByte, 0), 1},
                      RawPayloadCase{"three_bytes", encode_gnss_raw_packet(kThreeReceiverBytes, 0), 3},
                      RawPayloadCase{"not_raw", encode_point(1, 1, 1, 0, 0, 0), std::nullopt},
                      RawPayloadCase{"short", Bytes(10, 0xF2), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an expected type the name is not compared, so those rows leave it empty.
struct TimestampCase {
    const char* name;
    Bytes bytes;
    std::optional<std::uint8_t> expected_type;
    const char* expected_name;
};

class TimestampTypes : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTypes, AreReportedClampedAndNamed) {
    const TimestampCase& c = GetParam();
    const auto type = packet_timestamp_type(c.bytes);
    ASSERT_EQ(type, c.expected_type);
    if (type) {
        EXPECT_EQ(timestamp_type_name(*type), c.expected_name);
        // Types 0 and 1 are the supported ones, in step with the decode table, where points and
        // IMU packets with types 2 or 3 are refused.
        EXPECT_EQ(is_supported_timestamp_type(*type), *type <= 1);
    }
}

// The encoder writes timestamp type 0, so this packet serves unchanged as the type 0 row and as
// the base for the others.
const Bytes kImu = encode_imu_packet(0, 0, 0, 0, 0, 1, 0);

// Reported types stop at 5, which stands for everything above 4, so 9 and 255 both come back as 5.
// Odometry, fix and raw packets report no type at all, and neither does a packet one byte shorter
// than the header.
INSTANTIATE_TEST_SUITE_P(
    Table, TimestampTypes,
    ::testing::Values(
        TimestampCase{"type_0", kImu, 0, "no sync (ns since power-on)"},
        TimestampCase{"type_1", with_timestamp_type(kImu, 1), 1, "PTP (ns)"},
        TimestampCase{"type_2", with_timestamp_type(kImu, 2), 2, "reserved"},
        TimestampCase{"type_3", with_timestamp_type(kImu, 3), 3, "PPS+GPS (packed UTC)"},
        TimestampCase{"type_4", with_timestamp_type(kImu, 4), 4, "PPS only (ns since last pulse)"},
        TimestampCase{"type_5", with_timestamp_type(kImu, 5), 5, "unknown"},
        TimestampCase{"type_9_clamped", with_timestamp_type(kImu, 9), 5, "unknown"},
        TimestampCase{"type_255_clamped", with_timestamp_type(kImu, 255), 5, "unknown"},
        TimestampCase{"odometry_has_none", encode_odometry_packet(0, 0, 0, 0, 0, 0, 1, 0), std::nullopt, ""},
        TimestampCase{"fix_has_none", encode_gnss_fix_packet({}, 0), std::nullopt, ""},
        TimestampCase{"raw_has_none", encode_gnss_raw_packet(kThreeReceiverBytes, 0), std::nullopt, ""},
        TimestampCase{"short_has_none", Bytes(17, 0), std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimestampTypeNames, CoverEveryByteValue) {
    // The name lookup is also called with values that have not been clamped, so it has to cope
    // with 200 by itself.
    EXPECT_EQ(timestamp_type_name(200), "unknown");
    EXPECT_TRUE(is_supported_timestamp_type(0));
    EXPECT_TRUE(is_supported_timestamp_type(1));
    EXPECT_FALSE(is_supported_timestamp_type(2));
}

TEST(ReturnsPerPoint, OnlyThePointTypesHaveReturns) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int type = 0; type < 256; ++type) {
        // Types 2, 4 and 7 carry one, two and three returns per point. Every other value gives 0,
        // the IMU type 6 included.
        const int expected = type == 2 ? 1 : type == 4 ? 2 : type == 7 ? 3 : 0;
        EXPECT_EQ(returns_per_point(static_cast<std::uint8_t>(type)), expected) << type;
    }
}

// An empty expected text means that the operator sees no warning.
struct StatusCase {
    const char* name;
    std::uint32_t word;
    const char* expected_text;
};

class StatusWords : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusWords, GiveTheOperatorWarningText) {
    const StatusCase& c = GetParam();
    // Any lidar packet could carry the word; a single point is used here and just its status bytes
    // are replaced.
    const auto flags = decode_status_word(with_status_word(encode_point(1, 1, 1, 0, 0, 0), c.word));
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(flags->word, c.word);
    EXPECT_EQ(packet_status_warnings(*flags), c.expected_text);
}

// Temperature, voltage, motor, window and system are two-bit codes at bits 0, 2, 4, 6 and 30, and
// the code appears in the text. Firmware, device, fan and self-heating are single bits. PPS, PTP
// and time sync are decoded but give no text, and bits 17 to 29 are ignored. The warnings do not
// follow bit order: device is bit 10 yet comes last, after the system status.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusWords,
    ::testing::Values(StatusCase{"zero", 0, ""},
                      StatusCase{"pps_ptp_time_sync_are_silent", (1u << 9) | (1u << 13) | (7u << 14), ""},
                      StatusCase{"unused_bits_are_silent", 0x3FFE0000u, ""},
                      StatusCase{"temperature_1_and_device", 1u | (1u << 10),
                                 "temperature warning (code 1); device warning"},
                      StatusCase{"voltage_2", 2u << 2, "voltage warning (code 2)"},
                      StatusCase{"motor_3", 3u << 4, "motor warning (code 3)"},
                      StatusCase{"window_1", 1u << 6, "window dirty/blocked (code 1)"},
                      StatusCase{"firmware", 1u << 8, "firmware running abnormally"},
                      StatusCase{"fan", 1u << 11, "fan warning"},
                      StatusCase{"self_heating", 1u << 12, "self-heating active"},
                      StatusCase{"system_2", 2u << 30, "system status warning (code 2)"},
                      StatusCase{
                          "everything_in_order", 0xFFFFFFFFu,
                          "temperature warning (code 3); voltage warning (code 3); motor warning (code 3); "
                          "window dirty/blocked (code 3); firmware running abnormally; fan warning; "
                          "self-heating active; system status warning (code 3); device warning"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusWordFields, AreSplitByTheBitTable) {
    // Neighbouring two-bit fields get different codes, so a shift by one field or a wrong mask
    // gives a wrong number. The time sync value 0b101 needs all three of its bits, 14 to 16. The
    // constants are unsigned because a signed 0b11 shifted by 30 would not fit in an int.
    const StatusFlags flags =
        split_status_word(0b11u << 30 | 0b101u << 14 | 1u << 13 | 1u << 12 | 1u << 11 | 1u << 10 | 1u << 9 |
                          1u << 8 | 0b10u << 6 | 0b01u << 4 | 0b11u << 2 | 0b10u);
    EXPECT_EQ(flags.temperature, 2);
    EXPECT_EQ(flags.voltage, 3);
    EXPECT_EQ(flags.motor, 1);
    EXPECT_EQ(flags.window, 2);
    EXPECT_EQ(flags.firmware, 1);
    EXPECT_EQ(flags.pps, 1);
    EXPECT_EQ(flags.device, 1);
    EXPECT_EQ(flags.fan, 1);
    EXPECT_EQ(flags.self_heating, 1);
    EXPECT_EQ(flags.ptp, 1);
    EXPECT_EQ(flags.time_sync, 5);
    EXPECT_EQ(flags.system, 3);
}

// The status word belongs to lidar packets, IMU included. The other three types share the header
// length but must yield nothing, so their bytes are not shown as device warnings.
TEST(StatusWordFields, AreAbsentForNonLidarAndShortPackets) {
    EXPECT_FALSE(decode_status_word(encode_odometry_packet(0, 0, 0, 0, 0, 0, 1, 0)).has_value());
    EXPECT_FALSE(decode_status_word(encode_gnss_fix_packet({}, 0)).has_value());
    EXPECT_FALSE(decode_status_word(encode_gnss_raw_packet(kThreeReceiverBytes, 0)).has_value());
    EXPECT_FALSE(decode_status_word(Bytes(17, 0)).has_value());
    EXPECT_TRUE(decode_status_word(encode_imu_packet(0, 0, 0, 0, 0, 1, 0)).has_value());
}

// Angular rates are widened without scaling, and the inputs are exact in binary, so they can be
// compared for equality. Acceleration is multiplied by 9.81, so -2 g becomes -19.62.
TEST(ImuSampleConversion, WidensAndConvertsGToMetresPerSecondSquared) {
    ImuReading reading;
    reading.gyro = {0.5f, -0.25f, 0.125f};
    reading.accel = {1.0f, -2.0f, 0.5f};
    reading.device_time_ns = 10;
    reading.host_time_ns = 20;
    reading.time_base = 0;
    const ImuSample sample = to_imu_sample(reading);
    EXPECT_EQ(sample.device_time_ns, 10u);
    EXPECT_EQ(sample.host_time_ns, 20u);
    EXPECT_EQ(sample.gyro, (std::array<double, 3>{0.5, -0.25, 0.125}));
    // The factor has to be applied as a double: a float 9.81 differs by more than the few rounding
    // steps this comparison allows.
    EXPECT_DOUBLE_EQ(sample.accel[0], 9.81);
    EXPECT_DOUBLE_EQ(sample.accel[1], -19.62);
    EXPECT_DOUBLE_EQ(sample.accel[2], 4.905);
}

}  // namespace
}  // namespace zavrin::domain
