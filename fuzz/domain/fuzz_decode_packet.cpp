#include "domain/packet_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// Every packet inspection over arbitrary bytes: nothing may crash, read outside the bytes or
// hit undefined behaviour (the target is built with address and undefined-behaviour checks).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto decoded = zavrin::domain::decode_packet(bytes, 1)) {
        if (decoded->index() == zavrin::domain::kDecodedPointsIndex) {
            const auto& points = std::get<zavrin::domain::kDecodedPointsIndex>(*decoded);
            if (points.size() * zavrin::domain::kPointReturnSize > size) {
                __builtin_trap();
            }
        }
    }
    (void)zavrin::domain::gnss_raw_payload(bytes);
    (void)zavrin::domain::packet_timestamp_type(bytes);
    if (const auto flags = zavrin::domain::decode_status_word(bytes)) {
        (void)zavrin::domain::packet_status_warnings(*flags);
    }
    return 0;
}
