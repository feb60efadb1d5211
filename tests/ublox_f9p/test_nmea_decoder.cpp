#include "ublox_f9p/nmea_decoder.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zavrin::ublox_f9p {
namespace {

// Appends "*hh" computed here, so the cases below only spell out the body.
std::string sentence(const std::string& body, bool lower_case = false) {
    unsigned checksum = 0;
    for (const char c : body) checksum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, lower_case ? "*%02x" : "*%02X", checksum);
    return "$" + body + tail;
}

constexpr const char* kGga = "GPGGA,123456.50,4730.0000,N,00815.0000,E,4,17,0.9,500.0,M,48.0,M,,";

TEST(NmeaFields, ChecksumRules) {
    EXPECT_TRUE(parse_nmea_fields(sentence(kGga), "GGA", 10));
    EXPECT_TRUE(parse_nmea_fields(sentence("GPGGA,1,2,3,4,5,6,7,8,9,10", true), "GGA", 10));
    std::string wrong = sentence(kGga);
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_FALSE(parse_nmea_fields(wrong, "GGA", 10));
    std::string one_digit = sentence(kGga);
    one_digit.pop_back();
    EXPECT_FALSE(parse_nmea_fields(one_digit, "GGA", 10));
    EXPECT_FALSE(parse_nmea_fields("$GPGGA,1,2", "GGA", 2));
    EXPECT_FALSE(parse_nmea_fields(sentence("GPGGA,1"), "GGA", 10));
    EXPECT_FALSE(parse_nmea_fields(sentence("GPRMC,1,2,3,4,5,6,7,8,9"), "GGA", 2));
}

TEST(NmeaDecoder, TalkersAndQualities) {
    struct Case {
        const char* talker;
        int quality;
        std::uint8_t fix_type;
        std::uint8_t carrier;
        bool differential;
    };
    for (const Case c :
         {Case{"GN", 4, 3, 2, true}, Case{"GP", 5, 3, 1, true}, Case{"GL", 2, 3, 0, true},
          Case{"GA", 1, 3, 0, false}, Case{"GP", 6, 1, 0, false}, Case{"GP", 0, 0, 0, false}}) {
        NmeaDecoder decoder;
        const std::string body = std::string(c.talker) + "GGA,123456.50,4730.0000,S,00815.0000,W," +
                                 std::to_string(c.quality) + ",17,0.9,500.0,M,48.0,M,,";
        const auto fix = decoder.decode(sentence(body));
        ASSERT_TRUE(fix) << body;
        EXPECT_EQ(fix->fix_type, c.fix_type) << body;
        EXPECT_EQ(fix->carrier_solution, c.carrier);
        EXPECT_EQ(fix->differential, c.differential);
        EXPECT_EQ(fix->fix_ok, c.quality != 0);
        EXPECT_DOUBLE_EQ(fix->latitude_deg, -47.5);
        EXPECT_DOUBLE_EQ(fix->longitude_deg, -8.25);
        EXPECT_DOUBLE_EQ(fix->height_m, 548.0);
        EXPECT_EQ(fix->satellites, 17);
        EXPECT_FALSE(fix->accuracy_valid);
        EXPECT_FALSE(fix->utc_valid);
    }
}

TEST(NmeaDecoder, GsaAndGstCompleteTheFix) {
    NmeaDecoder decoder;
    EXPECT_FALSE(decoder.decode(sentence("GNGSA,A,2,01,02,03,,,,,,,,,,1.50,0.90,1.20")));
    EXPECT_FALSE(decoder.decode(sentence("GNGST,123456.50,1.0,0.5,0.4,30,0.03,0.04,0.05")));
    const auto fix =
        decoder.decode(sentence("GNGGA,123456.50,4730.0000,N,00815.0000,E,6,17,0.9,500.0,M,48.0,M,,"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->fix_type, 2);  // the GSA mode wins over quality 6
    EXPECT_DOUBLE_EQ(fix->pdop, 1.5);
    EXPECT_TRUE(fix->accuracy_valid);
    EXPECT_DOUBLE_EQ(fix->horizontal_accuracy_m, 0.05);
    EXPECT_DOUBLE_EQ(fix->vertical_accuracy_m, 0.05);
}

TEST(NmeaDecoder, RmcDayAndMidnightWrap) {
    NmeaDecoder decoder;
    decoder.decode(sentence("GPRMC,235959.50,A,4730.0000,N,00815.0000,E,0.0,0.0,311223,,,A"));
    const auto fix =
        decoder.decode(sentence("GPGGA,000000.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"));
    ASSERT_TRUE(fix && fix->utc_valid);
    EXPECT_EQ(fix->utc_ns, days_from_civil(2024, 1, 1) * 86'400'000'000'000LL + 500'000'000LL);

    decoder.decode(sentence("GPRMC,000000.50,A,4730.0000,N,00815.0000,E,0.0,0.0,010124,,,A"));
    const auto before =
        decoder.decode(sentence("GPGGA,235959.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"));
    EXPECT_EQ(before->utc_ns, days_from_civil(2023, 12, 31) * 86'400'000'000'000LL + 86'399'500'000'000LL);

    decoder.reset();
    EXPECT_FALSE(
        decoder.decode(sentence("GPGGA,235959.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"))
            ->utc_valid);
}

TEST(NmeaDecoder, RefusedGgas) {
    NmeaDecoder decoder;
    EXPECT_FALSE(decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,,M,48.0,M,,")));
    EXPECT_FALSE(
        decoder.decode(sentence("GPGGA,123456.50,4730.0000,X,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,")));
    EXPECT_FALSE(decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,,500.0,M,48.0,M,,")));
    EXPECT_FALSE(
        decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,+8,0.9,500.0,M,48.0,M,,")));
    const auto eleven = decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M"));
    ASSERT_TRUE(eleven);
    EXPECT_DOUBLE_EQ(eleven->height_m, 500.0);
    // An absurd time of day is not a time; the fix still comes, without UTC.
    decoder.decode(sentence("GPRMC,000000.50,A,4730.0000,N,00815.0000,E,0.0,0.0,010124,,,A"));
    const auto absurd =
        decoder.decode(sentence("GPGGA,0000001e300,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"));
    ASSERT_TRUE(absurd);
    EXPECT_FALSE(absurd->utc_valid);
}

}  // namespace
}  // namespace zavrin::ublox_f9p
