#include "domain/packet_codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zavrin::domain {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs every packet inspection over the bytes; the only requirement is that nothing crashes
// or reads outside the bytes (the sanitizer builds catch the latter) and that a decoded point
// list never claims more points than the bytes hold.
void inspect(const Bytes& bytes) {
    const auto decoded = decode_packet(bytes, 1);
    if (decoded && decoded->index() == kDecodedPointsIndex) {
        ASSERT_LE(std::get<kDecodedPointsIndex>(*decoded).size() * kPointReturnSize, bytes.size());
    }
    (void)gnss_raw_payload(bytes);
    (void)packet_timestamp_type(bytes);
    if (const auto flags = decode_status_word(bytes)) {
        (void)packet_status_warnings(*flags);
    }
}

std::vector<Bytes> valid_packets() {
    std::vector<RawPoint> points(96, RawPoint{1234, -5678, 910, 7, 1});
    return {encode_point_packet(points, 1),
            encode_multi_return_packet(points, 2, 2),
            encode_multi_return_packet(points, 3, 3),
            encode_imu_packet(1, 2, 3, 4, 5, 6, 4),
            encode_odometry_packet(1, 2, 3, 0, 0, 0, 1, 5),
            encode_gnss_fix_packet(gnss::GnssFix{}, 6),
            encode_gnss_raw_packet(Bytes{0xB5, 0x62, 1, 7}, 7)};
}

TEST(PacketDecodeFuzz, EveryTruncationOfEveryValidPacketIsSafe) {
    for (const Bytes& packet : valid_packets()) {
        for (std::size_t size = 0; size <= packet.size(); ++size) {
            inspect(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size)));
        }
    }
}

TEST(PacketDecodeFuzz, SeededRandomBytesNeverCrash) {
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 1500);
    const std::uint8_t interesting_types[] = {2, 4, 6, 7, 0xF0, 0xF1, 0xF2, 0, 255};
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes(length(random));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
        // Most random data types are refused early; steer half the inputs to real types and
        // supported timestamp types so the body decoders see random bodies too.
        if (bytes.size() >= 18 && round % 2 == 0) {
            bytes[kDataTypeOffset] =
                interesting_types[static_cast<std::size_t>(round / 2) % std::size(interesting_types)];
            bytes[kTimestampTypeOffset] = static_cast<std::uint8_t>(round % 4 == 0 ? 0 : 1);
        }
        inspect(bytes);
    }
}

TEST(PacketDecodeFuzz, RandomMutationsOfValidPacketsNeverCrash) {
    std::mt19937_64 random(77);
    const auto packets = valid_packets();
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = packets[static_cast<std::size_t>(round) % packets.size()];
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        }
        if (random() % 4 == 0) {
            bytes.resize(random() % (bytes.size() + 1));
        }
        inspect(bytes);
    }
}

}  // namespace
}  // namespace zavrin::domain
