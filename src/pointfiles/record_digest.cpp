#include "pointfiles/record_digest.hpp"

#include "pointfiles/las_format.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zavrin::desktop {

namespace {

constexpr std::size_t wave_packet_bytes = 29;

// A bijection of 64-bit words that spreads every input bit over the whole output.
std::uint64_t finalise(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51'AFD7'ED55'8CCDULL;
    h ^= h >> 33;
    h *= 0xC4CE'B9FE'1A85'EC53ULL;
    return h ^ (h >> 33);
}

// Two lanes, so that the multiplications of neighbouring words overlap; each word goes through a
// multiplication by an odd constant, which loses none of its bits.
struct Lanes {
    std::uint64_t a;
    std::uint64_t b;

    void take(std::uint64_t word, bool second) {
        if (second) {
            b = std::rotl(b ^ (word * 0xC2B2'AE3D'27D4'EB4FULL), 31) * 0x9E37'79B9'7F4A'7C15ULL;
        } else {
            a = std::rotl(a ^ (word * 0x1656'67B1'9E37'79F9ULL), 27) * 0xD6E8'FEB8'6659'FD93ULL;
        }
    }
};

void take_bytes(Lanes& lanes, std::size_t& words, const unsigned char* bytes, std::size_t length) {
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, 8);
        lanes.take(word, (words++ & 1) != 0);
    }
    if (at < length) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, length - at);
        lanes.take(word ^ (std::uint64_t{length - at} << 59), (words++ & 1) != 0);
    }
}

std::uint64_t finish(const Lanes& lanes, std::size_t length) {
    return finalise(lanes.a ^ std::rotl(lanes.b, 17) ^ (std::uint64_t{length} * 0xA076'1D64'78BD'642FULL));
}

Lanes start(std::uint64_t place) {
    return {finalise(place ^ 0x5851'F42D'4C95'7F2DULL), place * 0xE703'7ED1'A0B4'28DBULL};
}

}  // namespace

std::uint64_t record_term(std::uint64_t place, const unsigned char* bytes, std::size_t length) {
    Lanes lanes = start(place);
    std::size_t words = 0;
    take_bytes(lanes, words, bytes, length);
    return finish(lanes, length);
}

std::uint64_t las_record_term(std::uint64_t place, const unsigned char* record, std::size_t length,
                              unsigned format) {
    if (!las_format_has_wave_packets(format)) return record_term(place, record, length);
    // The wave packet ends every format's own fields; extra bytes may follow it.
    const std::size_t wave_at =
        static_cast<std::size_t>(las_point_layout(format)->minimum_length) - wave_packet_bytes;
    Lanes lanes = start(place);
    std::size_t words = 0;
    take_bytes(lanes, words, record, std::min(wave_at, length));
    if (length > wave_at + wave_packet_bytes)
        take_bytes(lanes, words, record + wave_at + wave_packet_bytes, length - wave_at - wave_packet_bytes);
    return finish(lanes, length);
}

std::uint64_t chunk_fields_digest(const PointChunk& chunk, std::size_t from, std::uint64_t first_place) {
    std::uint64_t digest = 0;
    unsigned char fields[64];
    for (std::size_t i = from; i < chunk.positions.size(); ++i) {
        std::size_t length = 0;
        const auto put = [&](const auto& value) {
            std::memcpy(fields + length, &value, sizeof value);
            length += sizeof value;
        };
        put(chunk.positions[i]);
        if (i < chunk.intensities.size()) put(chunk.intensities[i]);
        if (i < chunk.colours.size()) put(chunk.colours[i]);
        if (i < chunk.gps_times.size()) put(chunk.gps_times[i]);
        if (i < chunk.classes.size()) put(chunk.classes[i]);
        if (i < chunk.returns.size()) put(chunk.returns[i]);
        digest += record_term(first_place + i, fields, length);
    }
    return digest;
}

}  // namespace zavrin::desktop
