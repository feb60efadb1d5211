#pragma once

#include "domain/raw_packet.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

// Joins the bodies of a session's raw receiver packets (data type 0xF2), in recorded order and
// without separators, back into the byte stream the receiver sent. Other packets add nothing.
std::vector<std::uint8_t> collect_raw_gnss_bytes(std::span<const domain::RawPacket> packets);

}  // namespace zavrin::desktop
