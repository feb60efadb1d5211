/*
 * Gathers the receiver bytes carried by GNSS packets into one buffer, skipping packets for which
 * gnss_raw_payload() yields nothing, so the result may be empty.
 */
#include "replay/raw_gnss_stream.hpp"

#include "domain/packet_decoder.hpp"

namespace zavrin::desktop {

std::vector<std::uint8_t> collect_raw_gnss_bytes(std::span<const domain::RawPacket> packets) {
    std::vector<std::uint8_t> stream;
    for (const domain::RawPacket& packet : packets) {
        const auto body = domain::gnss_raw_payload(packet.bytes);
        if (body) stream.insert(stream.end(), body->begin(), body->end());
    }
    return stream;
}

}  // namespace zavrin::desktop
