#include "platform/crc32.hpp"

#include <isa-l/crc.h>
#include <zlib.h>

namespace zavrin::platform {

// ISA-L folds with carry-less multiplication (PCLMULQDQ, chosen at run time), several times
// faster than zlib's slicing tables; every chunk is checked on writing and on reading, so the
// CRC was a quarter of a session read. Its gzip variant takes and returns the same
// pre/post-inverted value zlib's crc32 does.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return ::crc32_gzip_refl(crc, data, size);
}

std::uint32_t crc32_concatenate(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b) {
    return static_cast<std::uint32_t>(::crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(size_b)));
}

}  // namespace zavrin::platform
