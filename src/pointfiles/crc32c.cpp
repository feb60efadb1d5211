/*
 * Computes CRC-32C by one of two routes with equal results: the SSE4.2 instruction where an x86-64
 * processor has it, a byte table otherwise.
 */
#include "pointfiles/crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace zavrin::desktop {

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        // Eight single-bit steps per entry, so that the portable loop can take a whole byte with
        // one lookup.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

std::uint32_t crc32c_portable(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFFu];
    return crc ^ 0xFFFFFFFFu;
}

#if defined(__x86_64__)
// The target attribute allows SSE4.2 in this function alone; on a processor without it the call
// would fault, so has_crc_instruction() must be asked first.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_hardware(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t crc = 0xFFFFFFFFu;
    while (size >= 8) {
        std::uint64_t word;
        // memcpy, because the input may be unaligned. 20 bytes go through as two words and four
        // single bytes.
        std::memcpy(&word, bytes, 8);
        crc = _mm_crc32_u64(crc, word);
        bytes += 8;
        size -= 8;
    }
    auto crc32 = static_cast<std::uint32_t>(crc);
    while (size > 0) {
        crc32 = _mm_crc32_u8(crc32, *bytes++);
        --size;
    }
    return crc32 ^ 0xFFFFFFFFu;
}

bool has_crc_instruction() {
    // Asked of the processor once, then remembered.
    static const bool present = __builtin_cpu_supports("sse4.2");
    return present;
}
#endif

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
    if (has_crc_instruction()) return crc32c_hardware(bytes, size);
#endif
    return crc32c_portable(bytes, size);
}

}  // namespace zavrin::desktop
