/*
 * Builds the bytes a receiver would send, so that tests can choose each value and know what a
 * decoder should return. For UBX, a payload builder fills a zeroed buffer of the message's fixed
 * size through put, and frame then wraps it with build_ubx_frame. NMEA text takes a separate path,
 * where nmea_sentence adds the start sign and checksum to a body. No state is shared, so calls can
 * come in any order.
 */
#pragma once

// Builders of UBX payloads for tests, written field by field from the message layouts.

#include "ublox_f9p/ubx_protocol.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zavrin::ublox_f9p::testing_support {

// The type of the value decides how many bytes are written, so callers pass exact-width types: a
// plain int meant for a one-byte field would overwrite the next three. The offset plus that size
// must lie within the vector, as nothing checks it.
template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));  // x86-64 is little-endian like UBX
}

// Fields hold raw wire units: 475000000 is 47.5 degrees, 548000 is 548 m and a pdop_centi of 123
// is 1.23. The defaults form a valid 3D fix, so a test sets only what it is about.
struct PvtFields {
    std::uint16_t year = 2024;
    std::uint8_t month = 5, day = 17, hour = 12, minute = 34, second = 56;
    std::uint8_t validity = 0x07;
    std::int32_t nanoseconds = 0;
    std::uint8_t fix_type = 3;
    std::uint8_t flags = 0x01;
    std::uint8_t satellites = 12;
    std::int32_t longitude_e7 = 82500000;
    std::int32_t latitude_e7 = 475000000;
    std::int32_t height_mm = 548000;
    std::int32_t height_msl_mm = 500000;
    std::uint32_t horizontal_accuracy_mm = 15;
    std::uint32_t vertical_accuracy_mm = 25;
    std::int32_t velocity_north_mms = 100, velocity_east_mms = -200, velocity_down_mms = 300;
    std::uint32_t speed_accuracy_mms = 40;
    std::uint16_t pdop_centi = 123;
    std::uint32_t itow_ms = 100000;
};

inline std::vector<std::uint8_t> nav_pvt_payload(const PvtFields& f) {
    // Bytes not written below stay zero, among them ground speed and heading at 60 to 67.
    std::vector<std::uint8_t> p(92, 0);
    put(p, 0, f.itow_ms);
    put(p, 4, f.year);
    p[6] = f.month;
    p[7] = f.day;
    p[8] = f.hour;
    p[9] = f.minute;
    p[10] = f.second;
    p[11] = f.validity;
    put(p, 16, f.nanoseconds);
    p[20] = f.fix_type;
    p[21] = f.flags;
    p[23] = f.satellites;
    put(p, 24, f.longitude_e7);
    put(p, 28, f.latitude_e7);
    put(p, 32, f.height_mm);
    put(p, 36, f.height_msl_mm);
    put(p, 40, f.horizontal_accuracy_mm);
    put(p, 44, f.vertical_accuracy_mm);
    put(p, 48, f.velocity_north_mms);
    put(p, 52, f.velocity_east_mms);
    put(p, 56, f.velocity_down_mms);
    put(p, 68, f.speed_accuracy_mms);
    put(p, 76, f.pdop_centi);
    return p;
}

// Latitude comes first in the parameters, but longitude comes first in the payload.
inline std::vector<std::uint8_t> nav_hpposllh_payload(std::uint32_t itow_ms, std::int32_t latitude_e7,
                                                      std::int8_t latitude_hp, std::int32_t longitude_e7,
                                                      std::int8_t longitude_hp) {
    std::vector<std::uint8_t> p(36, 0);
    put(p, 4, itow_ms);
    put(p, 8, longitude_e7);
    put(p, 12, latitude_e7);
    put(p, 16, std::int32_t{548000});
    put(p, 20, std::int32_t{500000});
    put(p, 24, longitude_hp);
    put(p, 25, latitude_hp);
    // High-precision parts count tenths of a millimetre: the heights become 548.0005 m and
    // 499.9995 m, so one is raised and the other lowered.
    put(p, 26, std::int8_t{5});
    put(p, 27, std::int8_t{-5});
    // Accuracies are in tenths of a millimetre too: 12.3 mm and 45.6 mm.
    put(p, 28, std::uint32_t{123});
    put(p, 32, std::uint32_t{456});
    return p;
}

inline std::vector<std::uint8_t> frame(std::uint8_t message_class, std::uint8_t id,
                                       const std::vector<std::uint8_t>& payload) {
    return build_ubx_frame(message_class, id, payload);
}

// "$" + body + "*" + the two hex digits of the body's XOR.
inline std::string nmea_sentence(const std::string& body) {
    unsigned checksum = 0;
    for (const char c : body) checksum ^= static_cast<unsigned char>(c);
    // The XOR of bytes stays below 256, so two digits and the terminator fit. The line ending is
    // left to the caller.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", checksum);
    return "$" + body + "*" + digits;
}

// A receiver's proprietary satellite status with fifteen satellites in view: far longer than
// NMEA's 82 characters.
inline std::string pubx03_sentence() {
    // The 15 must match the loop count. Each satellite adds 19 characters, so the full sentence
    // has 299.
    std::string body = "PUBX,03,15";
    for (int i = 0; i < 15; ++i) {
        char satellite[40];
        std::snprintf(satellite, sizeof satellite, ",%02d,%c,%03d,%02d,%02d,%03d", 2 + 5 * i,
                      i % 4 == 3 ? '-' : 'U', (37 * i) % 360, 10 + (7 * i) % 80, 25 + i, 64 * (i % 3));
        body += satellite;
    }
    return nmea_sentence(body);
}

}  // namespace zavrin::ublox_f9p::testing_support
