/*
 * Checks that collect_raw_gnss_bytes joins the bodies of the 0xF2 packets in packet order and
 * takes nothing from other data types. Each packet built here is a zeroed header with just the
 * type byte set, then the body.
 */
#include "replay/raw_gnss_stream.hpp"
#include "domain/packet_format.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

domain::RawPacket packet(std::uint8_t data_type, std::vector<std::uint8_t> body) {
    domain::RawPacket p;
    p.bytes.assign(domain::kPacketHeaderSize, 0);
    p.bytes[domain::kDataTypeOffset] = data_type;
    p.bytes.insert(p.bytes.end(), body.begin(), body.end());
    return p;
}

TEST(CollectRawGnssBytes, JoinsReceiverBodiesInOrderAndSkipsEverythingElse) {
    // A UBX frame cut across two packets, with other packets and an empty receiver packet between.
    const std::vector<domain::RawPacket> packets = {
        packet(0xF2, {0xB5, 0x62, 0x02}), packet(0x06, std::vector<std::uint8_t>(24, 7)), packet(0xF2, {}),
        packet(0xF1, std::vector<std::uint8_t>(72, 1)), packet(0xF2, {0x15, 0x00, 0x01})};
    EXPECT_EQ(collect_raw_gnss_bytes(packets),
              (std::vector<std::uint8_t>{0xB5, 0x62, 0x02, 0x15, 0x00, 0x01}));
}

TEST(CollectRawGnssBytes, IsEmptyWithoutReceiverPackets) {
    std::vector<domain::RawPacket> packets = {packet(0x02, std::vector<std::uint8_t>(14, 3)),
                                              packet(0xF2, {})};
    // Its one byte equals the receiver's type, yet without a whole header there is no body to
    // take, so the packet must add nothing.
    packets.push_back(domain::RawPacket{{0xF2}, 0});  // shorter than a header
    EXPECT_TRUE(collect_raw_gnss_bytes(packets).empty());
    EXPECT_TRUE(collect_raw_gnss_bytes({}).empty());
}

}  // namespace
}  // namespace zavrin::desktop
