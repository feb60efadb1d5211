#pragma once

#include <cstddef>
#include <cstdint>

namespace zavrin::desktop {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial and final XOR 0xFFFFFFFF), the
// checksum of E57 pages. Uses the processor's CRC32 instruction when it has one.
std::uint32_t crc32c(const void* data, std::size_t size);

}  // namespace zavrin::desktop
