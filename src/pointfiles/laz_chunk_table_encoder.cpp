#include "pointfiles/laz_chunk_table_encoder.hpp"

#include "platform/byte_order.hpp"
#include "pointfiles/laz_arithmetic_encoder.hpp"

namespace zavrin::desktop {

std::vector<std::uint8_t> encode_laz_chunk_table(std::span<const std::uint32_t> chunk_bytes) {
    std::vector<std::uint8_t> table;
    platform::append_le<std::uint32_t>(table, 0);  // version
    platform::append_le(table, static_cast<std::uint32_t>(chunk_bytes.size()));
    if (chunk_bytes.empty()) return table;
    // Coded apart from the head: a carry must stop at the first coded byte, as LASzip's does.
    laz_detail::ArithmeticEncoder encoder;
    laz_detail::IntegerEncoder entries(32, 2);
    std::uint32_t last = 0;
    for (const std::uint32_t bytes : chunk_bytes) {
        entries.put(encoder, last, bytes, 1);
        last = bytes;
    }
    encoder.finish();
    table.insert(table.end(), encoder.bytes().begin(), encoder.bytes().end());
    return table;
}

}  // namespace zavrin::desktop
