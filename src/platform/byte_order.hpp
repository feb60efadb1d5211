#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::platform {

// Appends the low `count` bytes (at most 4) of value, lowest byte first.
inline void append_u32_le(std::vector<std::uint8_t>& bytes, std::uint32_t value, std::size_t count = 4) {
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline void append_u16_le(std::vector<std::uint8_t>& bytes, std::uint16_t value) { append_u32_le(bytes, value, 2); }

inline void append_u64_le(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Floats are written as their IEEE 754 bit pattern, lowest byte first.
inline void append_f32_le(std::vector<std::uint8_t>& bytes, float value) {
    append_u32_le(bytes, std::bit_cast<std::uint32_t>(value));
}

inline void append_f64_le(std::vector<std::uint8_t>& bytes, double value) {
    append_u64_le(bytes, std::bit_cast<std::uint64_t>(value));
}

// Reads a little-endian value of type T (f32, f64, int32, u32, u64, or any other integer) at
// offset, assembling it byte by byte so the result does not depend on the host's byte order.
// The caller checks that offset + sizeof(T) bytes exist; a read past the end yields 0.
template <typename T>
    requires(std::integral<T> || std::same_as<T, float> || std::same_as<T, double>)
T read_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return T{};
    }
    if constexpr (std::same_as<T, float>) {
        return std::bit_cast<float>(read_le<std::uint32_t>(bytes, offset));
    } else if constexpr (std::same_as<T, double>) {
        return std::bit_cast<double>(read_le<std::uint64_t>(bytes, offset));
    } else {
        using Unsigned = std::make_unsigned_t<T>;
        Unsigned value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[offset + i]) << (8 * i));
        }
        return static_cast<T>(value);
    }
}

}  // namespace zavrin::platform
