#include "platform/crc32.hpp"

#include <zlib.h>

#include <algorithm>

namespace zavrin::platform {

// zlib's CRC-32 is the same polynomial and about twice as fast as a table-driven loop, which
// matters when every chunk is checked on writing and on reading.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    uLong value = crc;
    while (size > 0) {
        const uInt n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        value = ::crc32(value, data, n);
        data += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t crc32_concatenate(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b) {
    return static_cast<std::uint32_t>(::crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(size_b)));
}

}  // namespace zavrin::platform
