#pragma once

#include "domain/decoded_packet.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace zavrin::domain {

// Decodes packet bytes into a typed record; empty when the packet is not decodable (too short,
// raw receiver bytes, unsupported timestamp type, short or misaligned body, unknown data type).
// Never throws for bad input and reads nothing beyond the given bytes.
std::optional<DecodedPacket> decode_packet(std::span<const std::uint8_t> bytes, std::uint64_t host_time_ns);

// The body of a 0xF2 packet longer than the header; empty for anything else.
std::optional<std::span<const std::uint8_t>> gnss_raw_payload(std::span<const std::uint8_t> bytes);

// Header byte 8 clamped to 5; empty for short packets and data types 0xF0, 0xF1 and 0xF2.
std::optional<std::uint8_t> packet_timestamp_type(std::span<const std::uint8_t> bytes);

}  // namespace zavrin::domain
