/*
 * Draws sixteen random bytes, overwrites the bits that mark GUID version and variant, and prints
 * them as hex.
 */
#include "pointfiles/guid_text.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace zavrin::desktop {

std::string make_guid_text() {
    std::random_device source;
    std::array<std::uint8_t, 16> b{};
    for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(source() >> 24);
    // Byte 6 keeps its low four bits (0xAB becomes 0x4B), byte 8 its low six (0xFF becomes 0xBF).
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof(text),
                  "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace zavrin::desktop
