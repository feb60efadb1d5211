/*
 * Classifies raw packets by the type bytes of their header, as single-packet queries and as a
 * running tally of clock modes. Both the counting of returns and the tally rest on
 * returns_per_point, whose 0 marks a packet without points.
 */
#include "domain/packet_format.hpp"

namespace zavrin::domain {

std::uint8_t returns_per_point(std::uint8_t data_type) {
    switch (data_type) {
    case data_type_byte(DataType::SingleReturnPoints):
        return 1;
    case data_type_byte(DataType::DualReturnPoints):
        return 2;
    case data_type_byte(DataType::TripleReturnPoints):
        return 3;
    default:
        return 0;
    }
}

std::size_t point_returns_in(std::span<const std::uint8_t> packet) {
    if (packet.size() <= kPacketHeaderSize) {
        return 0;
    }
    // With data type 7 a group is 42 bytes, so a 102-byte packet has a body of 84 and yields 6
    // returns. With type 4 the group is 28, and a 42-byte body yields 0.
    const std::size_t group = kPointReturnSize * returns_per_point(packet[kDataTypeOffset]);
    const std::size_t body = packet.size() - kPacketHeaderSize;
    // The zero test comes first because a type without points would otherwise make the remainder
    // divide by zero.
    return group != 0 && body % group == 0 ? body / kPointReturnSize : 0;
}

bool is_supported_timestamp_type(std::uint8_t timestamp_type) {
    return timestamp_type == static_cast<std::uint8_t>(TimestampType::NoSync) ||
           timestamp_type == static_cast<std::uint8_t>(TimestampType::Ptp);
}

std::string_view timestamp_type_name(std::uint8_t timestamp_type) {
    switch (timestamp_type) {
    case 0:
        return "no sync (ns since power-on)";
    case 1:
        return "PTP (ns)";
    case 2:
        return "reserved";
    case 3:
        return "PPS+GPS (packed UTC)";
    case 4:
        return "PPS only (ns since last pulse)";
    default:
        return "unknown";
    }
}

void ClockModeTally::add(std::span<const std::uint8_t> packet) {
    if (packet.size() < kPacketHeaderSize || returns_per_point(packet[kDataTypeOffset]) == 0) {
        return;
    }
    ++point_packets;
    const std::uint8_t type = packet[kTimestampTypeOffset];
    if (!is_supported_timestamp_type(type)) {
        ++undatable_point_packets;
        const auto unknown = static_cast<std::uint8_t>(TimestampType::Unknown);
        undatable_type = type > unknown ? unknown : type;
    }
}

void ClockModeTally::add(const ClockModeTally& later) {
    point_packets += later.point_packets;
    undatable_point_packets += later.undatable_point_packets;
    // Without this test a later tally with nothing undatable would overwrite the remembered type
    // with its default 0.
    if (later.undatable_point_packets > 0) {
        undatable_type = later.undatable_type;
    }
}

}  // namespace zavrin::domain
