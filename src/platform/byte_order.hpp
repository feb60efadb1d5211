#pragma once

// Little-endian reads and writes that do not depend on the host's byte order. They sit on the
// hot paths of the packet decoder and the MCAP reader and writer: on a little-endian host each
// is one unaligned load or store (a fixed-size memcpy; GCC does not unroll the byte loops at
// -O2), and only a big-endian host assembles the bytes one by one.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace zavrin::platform {

template <typename T>
concept LittleEndianValue =
    (std::integral<T> && !std::same_as<T, bool>) || std::same_as<T, float> || std::same_as<T, double>;

// The value of type T in the sizeof(T) bytes at p; the caller has checked that they exist.
template <LittleEndianValue T>
inline T load_le(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    } else if constexpr (std::same_as<T, float>) {
        return std::bit_cast<float>(load_le<std::uint32_t>(p));
    } else if constexpr (std::same_as<T, double>) {
        return std::bit_cast<double>(load_le<std::uint64_t>(p));
    } else {
        using Unsigned = std::make_unsigned_t<T>;
        Unsigned value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<Unsigned>(static_cast<Unsigned>(p[i]) << (8 * i));
        }
        return static_cast<T>(value);
    }
}

// Reads a little-endian value of type T at offset. The caller checks that offset + sizeof(T)
// bytes exist; a read past the end yields 0.
template <LittleEndianValue T>
inline T read_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return T{};
    }
    return load_le<T>(bytes.data() + offset);
}

// Writes value into the sizeof(T) bytes at p, lowest byte first.
template <std::unsigned_integral T>
inline void store_le(std::uint8_t* p, T value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            p[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

// Appends value, lowest byte first.
template <std::unsigned_integral T>
inline void append_le(std::vector<std::uint8_t>& bytes, T value) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    store_le(bytes.data() + at, value);
}

// Appends the low `count` bytes (at most 4) of value, lowest byte first.
inline void append_u32_le(std::vector<std::uint8_t>& bytes, std::uint32_t value, std::size_t count = 4) {
    if (count >= 4) {
        append_le(bytes, value);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline void append_u16_le(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    append_le(bytes, value);
}

inline void append_u64_le(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    append_le(bytes, value);
}

// Floats are written as their IEEE 754 bit pattern, lowest byte first.
inline void append_f32_le(std::vector<std::uint8_t>& bytes, float value) {
    append_u32_le(bytes, std::bit_cast<std::uint32_t>(value));
}

inline void append_f64_le(std::vector<std::uint8_t>& bytes, double value) {
    append_u64_le(bytes, std::bit_cast<std::uint64_t>(value));
}

}  // namespace zavrin::platform
