/*
 * Turns NMEA sentences into fixes. Each sentence goes through parse_nmea_fields, which verifies
 * the checksum and cuts the text into views. decode tries RMC, GSA and GST first; their date, fix
 * mode, dilution values and sigmas stay in members until replaced or reset. Only a GGA yields a
 * fix: it supplies position, quality and time of day and borrows the rest from what was
 * remembered. The result therefore depends on sentence order, and reset keeps values of one
 * connection out of the next.
 */
#include "ublox_f9p/nmea_decoder.hpp"

#include "platform/numeric_conversion.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace zavrin::ublox_f9p {
namespace {

constexpr std::int64_t kNanosecondsPerDay = 86'400'000'000'000;
constexpr std::int64_t kHalfDayNs = 43'200'000'000'000;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the digits after an optional minus and ignores what follows them, so "12x" gives 12 and
// "x12" gives nothing.
std::optional<std::int32_t> read_integer(std::string_view field) {
    std::size_t i = 0;
    const bool negative = !field.empty() && field[0] == '-';
    if (negative) i = 1;
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (field[i] - '0');
        // Ends a long run of digits before the 64-bit value can overflow. The limit is one above
        // the largest int32 so that "-2147483648" still passes; the same number without the minus
        // is refused by the range check below.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// General notation, optional minus only, inf/nan words accepted; trailing text ignored.
std::optional<double> read_real(std::string_view field) {
    if (field.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end == field.data()) return std::nullopt;
    return value;
}

// The minutes begin at a fixed column, after 2 degree digits for latitude and 3 for longitude:
// "4807.038" with 2 gives 48 + 7.038 / 60 = 48.1173 degrees.
std::optional<double> read_angle(std::string_view field, std::size_t degree_digits) {
    if (field.size() <= degree_digits) return std::nullopt;
    const auto degrees = read_integer(field.substr(0, degree_digits));
    const auto minutes = read_real(field.substr(degree_digits));
    if (!degrees || !minutes) return std::nullopt;
    // The text reader takes signs, "nan" and "inf"; none of them is part of an angle.
    if (*degrees < 0 || !(*minutes >= 0.0 && *minutes < 60.0)) return std::nullopt;
    return *degrees + *minutes / 60.0;
}

// Seconds since midnight: "123519" gives 12 * 3600 + 35 * 60 + 19 = 45319. The parts are not
// range-checked here; take_gga bounds the sum itself.
std::optional<double> read_time_of_day(std::string_view field) {
    if (field.size() <= 5) return std::nullopt;
    const auto hours = read_integer(field.substr(0, 2));
    const auto minutes = read_integer(field.substr(2, 2));
    const auto seconds = read_real(field.substr(4));
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

}  // namespace

// The returned views point into the text of `sentence`, which must outlive them.
std::optional<std::vector<std::string_view>> parse_nmea_fields(std::string_view sentence,
                                                               std::string_view type,
                                                               std::size_t minimum_fields) {
    const auto dollar = sentence.find('$');
    const auto star = sentence.find('*');
    if (dollar == std::string_view::npos || star == std::string_view::npos || star < dollar)
        return std::nullopt;
    if (sentence.size() - star - 1 < 2) return std::nullopt;
    std::uint8_t checksum = 0;
    // The checksum is the XOR of the characters between "$" and "*", both excluded.
    for (std::size_t i = dollar + 1; i < star; ++i) checksum ^= static_cast<std::uint8_t>(sentence[i]);
    int written = 0;
    int digits = 0;
    for (std::size_t i = star + 1; i < sentence.size() && digits < 2; ++i, ++digits) {
        const int value = hex_value(sentence[i]);
        if (value < 0) break;
        written = written * 16 + value;
    }
    if (digits == 0 || written != checksum) return std::nullopt;

    std::vector<std::string_view> fields;
    const std::string_view body = sentence.substr(dollar + 1, star - dollar - 1);
    std::size_t start = 0;
    // Empty fields are kept so that every field keeps its index: "a,,b" gives three. Even an empty
    // body gives one, which makes fields[0] below valid.
    while (true) {
        const auto comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(body.substr(start));
            break;
        }
        fields.push_back(body.substr(start, comma - start));
        start = comma + 1;
    }
    if (fields.size() < minimum_fields) return std::nullopt;
    const std::string_view address = fields[0];
    if (address.size() < type.size() || address.substr(address.size() - type.size()) != type)
        return std::nullopt;
    return fields;
}

// True means that the sentence was an RMC, not that it held a usable date.
bool NmeaDecoder::take_rmc(std::string_view sentence) {
    const auto fields = parse_nmea_fields(sentence, "RMC", 10);
    if (!fields) return false;
    const auto& f = *fields;
    if (const auto knots = read_real(f[7])) rmc_speed_mps_ = *knots * 0.514444;
    // 0 stands for "no date known". It also replaces an earlier good value, so after an RMC
    // without date or time take_gga leaves its fixes undated.
    std::int64_t utc_ns = 0;
    const auto time_of_day = read_time_of_day(f[1]);
    if (time_of_day && f[9].size() == 6) {
        const auto day = read_integer(f[9].substr(0, 2));
        const auto month = read_integer(f[9].substr(2, 2));
        const auto year = read_integer(f[9].substr(4, 2));
        if (day && month && year && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31) {
            const double t = static_cast<double>(days_from_civil(2000 + *year, static_cast<unsigned>(*month),
                                                                 static_cast<unsigned>(*day)) *
                                                 86400) +
                             *time_of_day;
            if (t > 0) utc_ns = platform::round_to<std::int64_t>(t * 1e9).value_or(0);
        }
    }
    rmc_utc_ns_ = utc_ns;
    rmc_present_ = true;
    return true;
}

bool NmeaDecoder::take_gsa(std::string_view sentence) {
    const auto fields = parse_nmea_fields(sentence, "GSA", 18);
    if (!fields) return false;
    const auto& f = *fields;
    // An unreadable mode becomes 0, which makes take_gga fall back on the GGA quality.
    gsa_fix_mode_ = read_integer(f[2]).value_or(0);
    const auto pdop = read_real(f[15]);
    const auto hdop = read_real(f[16]);
    const auto vdop = read_real(f[17]);
    // The three values are taken together or not at all, and the flag speaks for the latest GSA
    // alone.
    gsa_dops_readable_ = pdop && hdop && vdop;
    if (gsa_dops_readable_) {
        pdop_ = *pdop;
        hdop_ = *hdop;
        vdop_ = *vdop;
    }
    gsa_present_ = true;
    return true;
}

bool NmeaDecoder::take_gst(std::string_view sentence) {
    const auto fields = parse_nmea_fields(sentence, "GST", 9);
    if (!fields) return false;
    const auto& f = *fields;
    const auto latitude = read_real(f[6]);
    const auto longitude = read_real(f[7]);
    const auto altitude = read_real(f[8]);
    // A comparison with NaN is false and infinity passes ">= 0", hence the separate finite test.
    const auto usable = [](const std::optional<double>& sigma) {
        return sigma && std::isfinite(*sigma) && *sigma >= 0.0;
    };
    if (!usable(latitude) || !usable(longitude) || !usable(altitude))
        return true;  // parsed, but it does not count
    // Reached only with three good sigmas; after an unusable GST those of an earlier one stay in
    // force.
    latitude_sigma_m_ = *latitude;
    longitude_sigma_m_ = *longitude;
    altitude_sigma_m_ = *altitude;
    gst_present_ = true;
    return true;
}

std::optional<gnss::GnssFix> NmeaDecoder::take_gga(std::string_view sentence) {
    const auto fields = parse_nmea_fields(sentence, "GGA", 10);
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    auto latitude = read_angle(f[2], 2);
    auto longitude = read_angle(f[4], 3);
    const auto quality = read_integer(f[6]);
    const auto satellites = read_integer(f[7]);
    const auto hdop = read_real(f[8]);
    const auto altitude = read_real(f[9]);
    // A receiver without a position leaves these fields empty, so such a GGA gives no fix at all
    // rather than one at latitude and longitude 0.
    if (!latitude || !longitude || !quality || !satellites || !hdop || !altitude) return std::nullopt;
    if (*latitude > 90.0 || *longitude > 180.0 || !std::isfinite(*hdop) || !std::isfinite(*altitude)) {
        return std::nullopt;
    }
    if ((f[3] != "N" && f[3] != "S") || (f[5] != "E" && f[5] != "W")) return std::nullopt;
    if (f[3] == "S") *latitude = -*latitude;
    if (f[5] == "W") *longitude = -*longitude;
    double separation = 0.0;
    // Without a readable geoid separation both heights come out equal.
    if (f.size() >= 12) separation = read_real(f[11]).value_or(0.0);
    if (!std::isfinite(separation)) return std::nullopt;

    gnss::GnssFix fix;
    fix.latitude_deg = *latitude;
    fix.longitude_deg = *longitude;
    fix.height_msl_m = *altitude;
    fix.height_m = *altitude + separation;
    fix.satellites = *satellites;
    const int q = *quality;
    // First guess from the GGA quality: 0 is no fix, 6 (estimated) is dead reckoning, the rest
    // count as 3D. A remembered GSA mode then overrides it, since GGA cannot tell 2D from 3D, but
    // never turns quality 0 into a fix.
    fix.fix_type = q == 0 ? 0 : (q == 6 ? 1 : 3);
    if (gsa_present_ && gsa_fix_mode_ > 0 && q != 0) {
        fix.fix_type = gsa_fix_mode_ == 2 ? 2 : (gsa_fix_mode_ == 3 ? 3 : 0);
    }
    // Quality 4 is an RTK fixed solution (2), 5 a float one (1).
    fix.carrier_solution = q == 4 ? 2 : (q == 5 ? 1 : 0);
    fix.differential = q == 2 || q == 4 || q == 5;
    fix.fix_ok = q != 0;
    fix.pdop = gsa_present_ && gsa_dops_readable_ ? pdop_ : 0.0;
    if (gst_present_) {
        // The two sigmas are at right angles: 0.03 m and 0.04 m give 0.05 m.
        fix.horizontal_accuracy_m = std::hypot(latitude_sigma_m_, longitude_sigma_m_);
        fix.vertical_accuracy_m = altitude_sigma_m_;
        fix.accuracy_valid = true;
    }
    const auto time_of_day = read_time_of_day(f[1]);
    // A time of day beyond two days is nonsense; refusing it also keeps the sums below in range.
    const bool time_usable = time_of_day && std::abs(*time_of_day) < 2 * 86400.0;
    const auto time_of_day_ns =
        time_usable ? platform::round_to<std::int64_t>(*time_of_day * 1e9) : std::nullopt;
    if (rmc_present_ && rmc_utc_ns_ != 0 && time_of_day_ns) {
        const std::int64_t r = rmc_utc_ns_;
        // A GGA carries no date, so its time is put on the day of the last RMC. Around midnight
        // that can be the wrong day: with an RMC at 23:59:59.8 and a GGA at 00:00:00.0, u lands
        // almost 24 hours before r, and one day is added. The half-day limit picks the day that
        // brings the two closest.
        std::int64_t u = *time_of_day_ns + (r - r % kNanosecondsPerDay);
        if (u - r > kHalfDayNs) {
            u -= kNanosecondsPerDay;
        } else if (r - u > kHalfDayNs) {
            u += kNanosecondsPerDay;
        }
        if (u > 0) {
            fix.utc_ns = u;
            fix.utc_valid = true;
        }
    }
    return fix;
}

bool is_gga_sentence(std::string_view sentence) {
    // A minimum of one field lets a GGA without position through.
    return parse_nmea_fields(sentence, "GGA", 1).has_value();
}

bool is_receiver_boot_text(std::string_view sentence) {
    const auto fields = parse_nmea_fields(sentence, "TXT", 5);
    return fields && (*fields)[4] == "u-blox AG - www.u-blox.com";
}

std::optional<gnss::GnssFix> NmeaDecoder::decode(std::string_view sentence) {
    // Each call returns true only for its own sentence type, so the chain stops at the first match
    // and other sentences reach take_gga, which checks the type again.
    if (take_rmc(sentence) || take_gsa(sentence) || take_gst(sentence)) return std::nullopt;
    return take_gga(sentence);
}

void NmeaDecoder::reset() {
    // Clearing the flags is enough: take_gga reads the remembered values only behind them.
    rmc_present_ = false;
    gsa_present_ = false;
    gst_present_ = false;
}

}  // namespace zavrin::ublox_f9p
