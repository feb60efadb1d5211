#pragma once

// Packets shaped like the Avia's point packets: an 18-byte header and 96 returns (96 single-return
// points or 32 triple-return points) of int32 x/y/z in millimetres, reflectivity and tag, with smoothly
// varying coordinates and a little noise, as a real scan has. Every packet holds its own points
// and is stamped at the sensor's packet period at 240,000 rays/s.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zavrin::bench {

// Nanoseconds between two point packets at the Avia's 240,000 rays/s: 96 rays a packet on one
// return, 32 on three.
inline std::uint64_t avia_packet_period_ns(bool triple_return) {
    return triple_return ? 400'000ull / 3 : 400'000ull;
}

inline std::vector<std::vector<std::uint8_t>> avia_like_packets(bool triple_return, std::size_t count) {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 8.0);
    const std::size_t points = triple_return ? 32 : 96;
    const std::size_t returns = triple_return ? 3 : 1;
    std::vector<std::vector<std::uint8_t>> packets;
    packets.reserve(count);
    double angle = 0.0;
    for (std::size_t p = 0; p < count; ++p) {
        std::vector<std::uint8_t> b(18);
        b[0] = 5;
        b[9] = triple_return ? 7 : 2;
        const std::uint64_t t = 1'000'000'000ull + p * avia_packet_period_ns(triple_return);
        for (int i = 0; i < 8; ++i) b[10 + i] = std::uint8_t(t >> (8 * i));
        for (std::size_t i = 0; i < points; ++i) {
            angle += 0.0007;
            for (std::size_t r = 0; r < returns; ++r) {
                const double range = 12000.0 + 3000.0 * std::sin(angle * 3.1) + 400.0 * double(r);
                const std::int32_t xyz[3] = {std::int32_t(range + noise(rng)),
                                             std::int32_t(range * std::sin(angle) + noise(rng)),
                                             std::int32_t(range * 0.2 * std::cos(angle * 1.7) + noise(rng))};
                for (std::int32_t v : xyz) {
                    for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * k)));
                }
                b.push_back(std::uint8_t(40 + int(angle * 50) % 60));
                b.push_back(0x10);
            }
        }
        packets.push_back(std::move(b));
    }
    return packets;
}

}  // namespace zavrin::bench
