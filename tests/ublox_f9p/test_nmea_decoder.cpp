/*
 * Checks how NMEA text becomes position fixes, from splitting one sentence into fields up to the
 * decoder that answers a GGA with a fix. The decoder carries state between calls: what a GSA, GST
 * or RMC said shows up only in the fix of a later GGA, so the order of the decode calls is part of
 * each case. Cases that must not inherit earlier sentences start with a new NmeaDecoder or call
 * reset(). Most bodies pass through sentence(), which adds a matching checksum, so that a refusal
 * comes from the content.
 */
#include "ublox_f9p/nmea_decoder.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zavrin::ublox_f9p {
namespace {

// Appends "*hh" computed here, so the cases below only spell out the body.
std::string sentence(const std::string& body, bool lower_case = false) {
    // The sum is the XOR of the characters between "$" and "*", with neither of these two
    // included.
    unsigned checksum = 0;
    // Without the cast a negative char would be sign-extended, and "%02X" would print more than
    // two digits.
    for (const char c : body) checksum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, lower_case ? "*%02x" : "*%02X", checksum);
    return "$" + body + tail;
}

// Reads as 47 + 30/60 = 47.5 degrees north and 8 + 15/60 = 8.25 degrees east, with quality 4 and
// 17 satellites.
constexpr const char* kGga = "GPGGA,123456.50,4730.0000,N,00815.0000,E,4,17,0.9,500.0,M,48.0,M,,";

// The last argument is the least number of fields the caller needs: a body with more passes, while
// "GPGGA,1" fails against 10.
TEST(NmeaFields, ChecksumRules) {
    EXPECT_TRUE(parse_nmea_fields(sentence(kGga), "GGA", 10));
    EXPECT_TRUE(parse_nmea_fields(sentence("GPGGA,1,2,3,4,5,6,7,8,9,10", true), "GGA", 10));
    std::string wrong = sentence(kGga);
    // Swaps the last digit for another valid hex digit, so the sentence keeps its form and only
    // the checksum value is wrong.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_FALSE(parse_nmea_fields(wrong, "GGA", 10));
    std::string one_digit = sentence(kGga);
    one_digit.pop_back();
    EXPECT_FALSE(parse_nmea_fields(one_digit, "GGA", 10));
    // Asks for two fields only, so the missing checksum is the reason for the refusal and not the
    // field count.
    EXPECT_FALSE(parse_nmea_fields("$GPGGA,1,2", "GGA", 2));
    EXPECT_FALSE(parse_nmea_fields(sentence("GPGGA,1"), "GGA", 10));
    // Has more than enough fields; the sentence type alone makes it fail.
    EXPECT_FALSE(parse_nmea_fields(sentence("GPRMC,1,2,3,4,5,6,7,8,9"), "GGA", 2));
}

// Qualities 4 and 5 differ only in the carrier solution (2 and 1), and quality 2 is differential
// without one. Quality 0 still yields a fix, marked not ok, so callers must look at fix_ok and not
// just at the presence of a result.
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
        // A decoder per case keeps GSA, GST and RMC data out, which is why accuracy and UTC are
        // expected to be invalid below.
        NmeaDecoder decoder;
        const std::string body = std::string(c.talker) + "GGA,123456.50,4730.0000,S,00815.0000,W," +
                                 std::to_string(c.quality) + ",17,0.9,500.0,M,48.0,M,,";
        const auto fix = decoder.decode(sentence(body));
        ASSERT_TRUE(fix) << body;
        EXPECT_EQ(fix->fix_type, c.fix_type) << body;
        EXPECT_EQ(fix->carrier_solution, c.carrier);
        EXPECT_EQ(fix->differential, c.differential);
        EXPECT_EQ(fix->fix_ok, c.quality != 0);
        // South and west turn the sign: 4730.0000,S gives -47.5.
        EXPECT_DOUBLE_EQ(fix->latitude_deg, -47.5);
        EXPECT_DOUBLE_EQ(fix->longitude_deg, -8.25);
        // Altitude 500.0 plus geoid separation 48.0.
        EXPECT_DOUBLE_EQ(fix->height_m, 548.0);
        EXPECT_EQ(fix->satellites, 17);
        EXPECT_FALSE(fix->accuracy_valid);
        EXPECT_FALSE(fix->utc_valid);
    }
}

TEST(NmeaDecoder, GsaAndGstCompleteTheFix) {
    NmeaDecoder decoder;
    EXPECT_FALSE(decoder.decode(sentence("GNGSA,A,2,01,02,03,,,,,,,,,,1.50,0.90,1.20")));
    // The last three fields are the latitude, longitude and height deviations in metres.
    EXPECT_FALSE(decoder.decode(sentence("GNGST,123456.50,1.0,0.5,0.4,30,0.03,0.04,0.05")));
    const auto fix =
        decoder.decode(sentence("GNGGA,123456.50,4730.0000,N,00815.0000,E,6,17,0.9,500.0,M,48.0,M,,"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->fix_type, 2);  // the GSA mode wins over quality 6
    EXPECT_DOUBLE_EQ(fix->pdop, 1.5);
    EXPECT_TRUE(fix->accuracy_valid);
    // Combines both horizontal deviations: sqrt(0.03² + 0.04²) = 0.05. The vertical one is taken
    // as it is.
    EXPECT_DOUBLE_EQ(fix->horizontal_accuracy_m, 0.05);
    EXPECT_DOUBLE_EQ(fix->vertical_accuracy_m, 0.05);
}

// A GGA has a time but no date, so the day comes from the last RMC. When the two times lie on
// either side of midnight, the day moves by one towards the nearer date.
TEST(NmeaDecoder, RmcDayAndMidnightWrap) {
    NmeaDecoder decoder;
    decoder.decode(sentence("GPRMC,235959.50,A,4730.0000,N,00815.0000,E,0.0,0.0,311223,,,A"));
    // Half a second past midnight against an RMC of 23:59:59.50 on 31 December: one second later,
    // hence 1 January.
    const auto fix =
        decoder.decode(sentence("GPGGA,000000.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"));
    ASSERT_TRUE(fix && fix->utc_valid);
    EXPECT_EQ(fix->utc_ns, days_from_civil(2024, 1, 1) * 86'400'000'000'000LL + 500'000'000LL);

    // The other direction: the RMC is already in the new day and the GGA still belongs to the old
    // one.
    decoder.decode(sentence("GPRMC,000000.50,A,4730.0000,N,00815.0000,E,0.0,0.0,010124,,,A"));
    const auto before =
        decoder.decode(sentence("GPGGA,235959.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"));
    EXPECT_EQ(before->utc_ns, days_from_civil(2023, 12, 31) * 86'400'000'000'000LL + 86'399'500'000'000LL);

    // A reset forgets the day, so the same GGA no longer gets a UTC time.
    decoder.reset();
    EXPECT_FALSE(
        decoder.decode(sentence("GPGGA,235959.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"))
            ->utc_valid);
}

TEST(NmeaDecoder, RefusedGgas) {
    NmeaDecoder decoder;
    // Altitude and, two cases below, the dilution field may not be empty; a missing number is not
    // read as zero.
    EXPECT_FALSE(decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,,M,48.0,M,,")));
    EXPECT_FALSE(
        decoder.decode(sentence("GPGGA,123456.50,4730.0000,X,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,")));
    EXPECT_FALSE(decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,,500.0,M,48.0,M,,")));
    // The satellite count must be plain digits; a leading sign is refused.
    EXPECT_FALSE(
        decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,+8,0.9,500.0,M,48.0,M,,")));
    // Ends after the altitude unit. The geoid separation is optional and counts as 0, so the
    // height is the altitude alone.
    const auto eleven = decoder.decode(sentence("GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M"));
    ASSERT_TRUE(eleven);
    EXPECT_DOUBLE_EQ(eleven->height_m, 500.0);
    // An absurd time of day is not a time; the fix still comes, without UTC.
    decoder.decode(sentence("GPRMC,000000.50,A,4730.0000,N,00815.0000,E,0.0,0.0,010124,,,A"));
    // The RMC above supplied a day, so only the time can withhold UTC: after hour 00 and minute 00
    // the rest reads as 1e300 seconds.
    const auto absurd =
        decoder.decode(sentence("GPGGA,0000001e300,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,"));
    ASSERT_TRUE(absurd);
    EXPECT_FALSE(absurd->utc_valid);
}

// Numbers the text reader accepts but no position can hold: not-a-number and infinite values,
// minutes of 60 or more, latitudes beyond the poles, longitudes beyond the date line. Each would
// otherwise reach the map as a fix.
TEST(NmeaDecoder, RefusesGgasWithImpossibleNumbers) {
    // Each body spoils one field of an otherwise good sentence. 4760.0000 means 47 degrees and 60
    // minutes, 47-1.0000 has minus one minute, and 1e400 is beyond the range of a double.
    const char* bodies[] = {
        "GPGGA,123456.50,nan,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,",
        "GPGGA,123456.50,47inf,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,",
        "GPGGA,123456.50,4760.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,",
        "GPGGA,123456.50,47-1.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,",
        "GPGGA,123456.50,9100.0000,N,00815.0000,E,1,08,0.9,500.0,M,48.0,M,,",
        "GPGGA,123456.50,4730.0000,N,18100.0000,E,1,08,0.9,500.0,M,48.0,M,,",
        "GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,nan,M,48.0,M,,",
        "GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,1e400,M,48.0,M,,",
        "GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,0.9,500.0,M,inf,M,,",
        "GPGGA,123456.50,4730.0000,N,00815.0000,E,1,08,nan,500.0,M,48.0,M,,",
    };
    for (const char* body : bodies) {
        NmeaDecoder decoder;
        EXPECT_FALSE(decoder.decode(sentence(body))) << body;
    }
    // The limits themselves are valid positions, and so is a negative altitude.
    NmeaDecoder decoder;
    const auto pole =
        decoder.decode(sentence("GPGGA,123456.50,9000.0000,S,18000.0000,W,1,08,0.9,-20.0,M,0,M,,"));
    ASSERT_TRUE(pole);
    EXPECT_DOUBLE_EQ(pole->latitude_deg, -90.0);
    EXPECT_DOUBLE_EQ(pole->longitude_deg, -180.0);
}

// A GST whose deviations are not numbers does not make the fix's accuracy valid.
TEST(NmeaDecoder, GstWithoutFiniteDeviationsGivesNoAccuracy) {
    // The last sentence holds a finite but negative deviation, which is refused in the same way.
    for (const char* gst :
         {"GPGST,123456.50,1.0,0.5,0.4,30.0,nan,0.02,0.03", "GPGST,123456.50,1.0,0.5,0.4,30.0,0.01,inf,0.03",
          "GPGST,123456.50,1.0,0.5,0.4,30.0,0.01,0.02,-0.03"}) {
        NmeaDecoder decoder;
        decoder.decode(sentence(gst));
        const auto fix = decoder.decode(sentence(kGga));
        ASSERT_TRUE(fix) << gst;
        EXPECT_FALSE(fix->accuracy_valid) << gst;
    }
}

}  // namespace
}  // namespace zavrin::ublox_f9p
