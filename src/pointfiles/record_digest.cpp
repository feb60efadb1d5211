#include "pointfiles/record_digest.hpp"

#include "pointfiles/las_format.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zavrin::desktop {

namespace {

constexpr std::size_t wave_packet_bytes = 29;

// One word of a record at its place k among the record's words: through an exclusive or and a
// multiplication by an odd constant, each of its own place, so that the term is a bijection of
// the word and a record that differs in one word always differs in its sum. The words' terms do
// not depend on each other, so that the processor works on several at once.
inline std::uint64_t word_term(std::uint64_t word, std::size_t k) {
    const std::uint64_t salt = 0x243F'6A88'85A3'08D3ULL * (k + 1);
    const std::uint64_t odd = 0x9E37'79B9'7F4A'7C15ULL + 0x632B'E59B'D9B4'E01AULL * k;
    return std::rotl((word ^ salt) * odd, static_cast<int>((k * 29 + 7) & 63));
}

// The sum of the words' terms of length bytes, the words numbered from k on; the number of the
// word after them. A short last word is read as the last eight bytes shifted down past those of
// the word before, so that no copy of a length known only here is made for it.
inline std::size_t add_words(std::uint64_t& sum, const unsigned char* bytes, std::size_t length,
                             std::size_t k) {
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8, ++k) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        sum += word_term(word, k);
    }
    const std::size_t tail = length - at;
    if (tail == 0) return k;
    std::uint64_t word = 0;
    if (length >= 8) {
        std::memcpy(&word, bytes + length - 8, 8);
        word >>= 8 * (8 - tail);
    } else {
        std::memcpy(&word, bytes, tail);
    }
    sum += word_term(word, k);
    return k + 1;
}

std::uint64_t finish(std::uint64_t sum, std::uint64_t place, std::size_t length) {
    return spread_bits(sum + (place ^ (std::uint64_t{length} << 48)) * 0xD6E8'FEB8'6659'FD93ULL);
}

}  // namespace

std::uint64_t record_term(std::uint64_t place, const unsigned char* bytes, std::size_t length) {
    std::uint64_t sum = 0;
    add_words(sum, bytes, length, 0);
    return finish(sum, place, length);
}

std::uint64_t records_read_term(std::uint64_t first, std::uint64_t count) {
    // The sum of first + 1 to first + count: count × first + count × (count + 1) / 2, the halving
    // done on whichever of count and count + 1 is even, so that nothing is lost to the wrap.
    const std::uint64_t triangle = count % 2 == 0 ? count / 2 * (count + 1) : (count + 1) / 2 * count;
    return (count * first + triangle) * record_read_term(0);
}

std::uint64_t las_record_term(std::uint64_t place, const unsigned char* record, std::size_t length,
                              unsigned format) {
    if (!las_format_has_wave_packets(format)) return record_term(place, record, length);
    // The wave packet ends every format's own fields; extra bytes may follow it.
    const std::size_t wave_at =
        static_cast<std::size_t>(las_point_layout(format)->minimum_length) - wave_packet_bytes;
    std::uint64_t sum = 0;
    const std::size_t k = add_words(sum, record, std::min(wave_at, length), 0);
    if (length > wave_at + wave_packet_bytes)
        add_words(sum, record + wave_at + wave_packet_bytes, length - wave_at - wave_packet_bytes, k);
    return finish(sum, place, length);
}

std::uint64_t chunk_fields_digest(const PointChunk& chunk, std::size_t from, std::uint64_t first_place) {
    // Each field's bits are a word of their own: no record is laid out to be hashed.
    const std::size_t n = chunk.positions.size();
    const bool intensities = chunk.intensities.size() >= n;
    const bool colours = chunk.colours.size() >= n;
    const bool times = chunk.gps_times.size() >= n;
    const bool classes = chunk.classes.size() >= n;
    const bool returns = chunk.returns.size() >= n;
    std::uint64_t digest = 0;
    for (std::size_t i = from; i < n; ++i) {
        const Vec3d& p = chunk.positions[i];
        std::uint64_t sum = word_term(std::bit_cast<std::uint64_t>(p[0]), 0) +
                            word_term(std::bit_cast<std::uint64_t>(p[1]), 1) +
                            word_term(std::bit_cast<std::uint64_t>(p[2]), 2);
        if (intensities) sum += word_term(std::bit_cast<std::uint32_t>(chunk.intensities[i]), 3);
        if (colours) {
            const Vec3f& c = chunk.colours[i];
            sum += word_term(std::bit_cast<std::uint32_t>(c[0]) |
                                 std::uint64_t{std::bit_cast<std::uint32_t>(c[1])} << 32,
                             4) +
                   word_term(std::bit_cast<std::uint32_t>(c[2]), 5);
        }
        if (times) sum += word_term(std::bit_cast<std::uint64_t>(chunk.gps_times[i]), 6);
        if (classes || returns)
            sum += word_term((classes ? chunk.classes[i] : 0u) | (returns ? chunk.returns[i] : 0u) << 8, 7);
        digest += finish(sum, first_place + i, 0);
    }
    return digest;
}

}  // namespace zavrin::desktop
