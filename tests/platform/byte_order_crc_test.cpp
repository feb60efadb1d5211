#include "platform/byte_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zavrin::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteOrder, AppendsLowestByteFirstAndReadsBack) {
    Bytes bytes;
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
    EXPECT_EQ(read_le<std::uint32_t>(bytes, 22), 0u) << "a read past the end yields 0";
}

}  // namespace
}  // namespace zavrin::platform
