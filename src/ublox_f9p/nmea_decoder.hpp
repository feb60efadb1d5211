#pragma once

// NMEA 0183 decoding for receivers whose UBX output is off: RMC, GSA and GST update what is
// remembered, a GGA produces a fix completed with it. Used by one thread; holds no lock.

#include "domain/gnss_fix.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::ublox_f9p {

// Checks the "*hh" checksum, splits the text between "$" and "*" at commas and checks the
// field count and that the address field ends with `type` (any talker). Empty when rejected.
std::optional<std::vector<std::string_view>> parse_nmea_fields(std::string_view sentence,
                                                               std::string_view type,
                                                               std::size_t minimum_fields);

// A GGA sentence whose checksum holds, whatever it says: the receiver sends one every navigation
// epoch, with or without a position.
bool is_gga_sentence(std::string_view sentence);
// The first line of the text a u-blox receiver prints as it starts (its own NMEA output is on by
// default): a TXT sentence of any talker reading "u-blox AG - www.u-blox.com".
bool is_receiver_boot_text(std::string_view sentence);

class NmeaDecoder {
public:
    // A fix for a valid GGA, nothing for every other sentence.
    std::optional<gnss::GnssFix> decode(std::string_view sentence);
    void reset();

private:
    bool take_rmc(std::string_view sentence);
    bool take_gsa(std::string_view sentence);
    bool take_gst(std::string_view sentence);
    std::optional<gnss::GnssFix> take_gga(std::string_view sentence);

    bool rmc_present_ = false;
    std::int64_t rmc_utc_ns_ = 0;
    double rmc_speed_mps_ = 0.0;  // parsed for completeness, used by no fix
    bool gsa_present_ = false;
    int gsa_fix_mode_ = 0;
    bool gsa_dops_readable_ = false;
    double pdop_ = 0.0;
    double hdop_ = 0.0;
    double vdop_ = 0.0;
    bool gst_present_ = false;
    double latitude_sigma_m_ = 0.0;
    double longitude_sigma_m_ = 0.0;
    double altitude_sigma_m_ = 0.0;
};

}  // namespace zavrin::ublox_f9p
