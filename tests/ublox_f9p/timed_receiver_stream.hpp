#pragma once

// Streams for the stand-in receiver's --timed mode (tests/ublox_f9p/fake_receiver.py): records of
// an offset in ms, a length and that many bytes, each written once at its offset.

#include "ubx_test_frames.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zavrin::ublox_f9p::testing_support {

inline void append_timed(std::ofstream& out, std::uint32_t offset_ms, const std::string& bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    out.write(reinterpret_cast<const char*>(&offset_ms), 4);
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// An RXM-RAWX epoch without measurements: its receiver time of week and week number.
inline std::vector<std::uint8_t> rxm_rawx_payload(double time_of_week_s, std::uint16_t week) {
    std::vector<std::uint8_t> p(16, 0);
    put(p, 0, time_of_week_s);
    put(p, 8, week);
    p[10] = 18;  // leap seconds
    p[12] = 0x01;
    p[13] = 0x01;  // version
    return p;
}

// The latitude of epoch `index` of `write_epochs`: each epoch's fix is a little further north, so
// a test can tell which epoch the receiver handled last.
inline double epoch_latitude_deg(std::size_t index) {
    return 47.5 + static_cast<double>(index) * 1e-6;
}

// One navigation epoch a second, the first at `first_ms`: a NAV-PVT with a 3D fix, an RXM-RAWX
// where `raw` has 'R' for the epoch (any other character: none), and a GGA of the same position.
inline void write_epochs(const std::filesystem::path& path, const std::string& raw,
                         std::uint32_t first_ms = 500) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto offset = static_cast<std::uint32_t>(first_ms + 1000 * i);
        PvtFields fields;
        fields.itow_ms = 100000 + 1000 * static_cast<std::uint32_t>(i);
        fields.second = static_cast<std::uint8_t>(i % 60);
        fields.minute = static_cast<std::uint8_t>(34 + i / 60);
        fields.latitude_e7 = static_cast<std::int32_t>(epoch_latitude_deg(i) * 1e7 + 0.5);
        append_timed(out, offset, as_text(frame(0x01, 0x07, nav_pvt_payload(fields))));
        if (raw[i] == 'R') {
            append_timed(out, offset,
                         as_text(frame(0x02, 0x15, rxm_rawx_payload(fields.itow_ms / 1000.0, 2315))));
        }
        const double minutes = (epoch_latitude_deg(i) - 47.0) * 60.0;
        char gga[128];
        std::snprintf(gga, sizeof gga,
                      "GNGGA,12%02u%02u.00,47%010.7f,N,00815.000,E,1,12,0.9,548.0,M,48.0,M,,",
                      static_cast<unsigned>(fields.minute), static_cast<unsigned>(fields.second), minutes);
        append_timed(out, offset, nmea_sentence(gga) + "\r\n");
    }
}

}  // namespace zavrin::ublox_f9p::testing_support
