#pragma once

#include <cstddef>
#include <cstdint>

namespace zavrin::platform {

// CRC-32 (ISO-HDLC, polynomial 0xEDB88320 reflected), as MCAP uses it for chunks, attachments,
// the data section and the summary, and the Livox control frames continued from their seed.
// `update` continues a running value: start with 0 (or a protocol's seed).
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// The CRC of A followed by B from the CRCs of A and B and the length of B, so that parts of
// one byte stream can be checked on different threads.
std::uint32_t crc32_concatenate(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b);

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    return crc32_update(0, data, size);
}

}  // namespace zavrin::platform
