/*
 * Checks little-endian reading and writing of numbers against bytes spelled out by hand, and the
 * CRC-32 functions against known values and a slow bit-by-bit calculation. The CRC tests also
 * rebuild a result from two parts and vary start address and length, so an error in one fast path
 * shows up.
 */
#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zavrin::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteOrder, AppendsLowestByteFirstAndReadsBack) {
    Bytes bytes;
    // The last argument is the number of low bytes to write: with 3, the top byte 0xA1 is dropped.
    append_u32_le(bytes, 0xA1B2C3D4u, 3);
    EXPECT_EQ(bytes, (Bytes{0xD4, 0xC3, 0xB2}));
    bytes.clear();
    append_u64_le(bytes, 0x0102030405060708ull);
    append_f32_le(bytes, -1.5f);
    append_f64_le(bytes, 2.25);
    append_u32_le(bytes, static_cast<std::uint32_t>(-7));
    EXPECT_EQ(bytes.front(), 0x08);
    EXPECT_EQ(read_le<std::uint64_t>(bytes, 0), 0x0102030405060708ull);
    EXPECT_EQ(read_le<float>(bytes, 8), -1.5f);
    EXPECT_EQ(read_le<double>(bytes, 12), 2.25);
    EXPECT_EQ(read_le<std::int32_t>(bytes, 20), -7);
    // Only bytes 22 and 23 are left of 24 and both are 0xFF, from -7 stored as F9 FF FF FF, so 0
    // cannot come from the data.
    EXPECT_EQ(read_le<std::uint32_t>(bytes, 22), 0u) << "a read past the end yields 0";
}

TEST(ByteOrder, LoadsAndStoresSignedAndNarrowValuesUnaligned) {
    const Bytes bytes{0x00, 0xFE, 0xFF, 0xFF, 0x7F, 0x80, 0x01};
    EXPECT_EQ(load_le<std::int8_t>(bytes.data() + 5), -128);
    EXPECT_EQ(load_le<std::uint16_t>(bytes.data() + 5), 0x0180);
    EXPECT_EQ(load_le<std::int16_t>(bytes.data() + 1), -2);
    EXPECT_EQ(load_le<std::int32_t>(bytes.data() + 1), 0x7FFFFFFE);
    EXPECT_EQ(load_le<std::uint32_t>(bytes.data() + 3), 0x01807FFFu);

    // The 0xEE fill shows that byte 0, before the first store, is untouched; the stores cover
    // bytes 1 to 8 and 9 to 10.
    Bytes out(11, 0xEE);
    store_le(out.data() + 1, std::uint64_t{0x1122334455667788});
    store_le(out.data() + 9, std::uint16_t{0xA0B0});
    EXPECT_EQ(out, (Bytes{0xEE, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xB0, 0xA0}));
    EXPECT_EQ(load_le<std::uint64_t>(out.data() + 1), 0x1122334455667788u);
}

struct CrcCase {
    std::string_view text;
    std::uint32_t expected;
};

// Check values of CRC-32/ISO-HDLC; continuing a running value, or joining the CRCs of two
// parts, gives the same result wherever the input is split.
TEST(Crc32, MatchesTheCheckValuesWhereverTheInputIsSplit) {
    const CrcCase cases[] = {
        {"", 0},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const CrcCase& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.text.data());
        EXPECT_EQ(crc32(data, c.text.size()), c.expected) << c.text;
        // The bounds include an empty head and an empty tail; at split 0 the head is 0, so 0 is
        // the value to start a running CRC from.
        for (std::size_t split = 0; split <= c.text.size(); ++split) {
            const std::uint32_t head = crc32(data, split);
            const std::uint32_t tail = crc32(data + split, c.text.size() - split);
            ASSERT_EQ(crc32_update(head, data + split, c.text.size() - split), c.expected) << split;
            ASSERT_EQ(crc32_concatenate(head, tail, c.text.size() - split), c.expected) << split;
        }
    }
}

std::uint32_t bitwise_crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The mask 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The folding code takes different paths by length and alignment (tails under 16 bytes, blocks
// of 64 and 256, misaligned starts); every one must agree with the plain definition.
TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
    // Must hold the largest case, 7 + 69'000 = 69'007 bytes.
    Bytes bytes(70'000);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b = std::uint8_t(state >> 24);
    }
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t size : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 257u, 1000u, 4099u, 69'000u}) {
            ASSERT_EQ(crc32(bytes.data() + start, size), bitwise_crc32(bytes.data() + start, size))
                << "start " << start << " size " << size;
        }
    }
}

}  // namespace
}  // namespace zavrin::platform
