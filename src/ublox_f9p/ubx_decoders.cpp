/*
 * Turns the payload bytes of single UBX messages into plain structs, reading little-endian fields
 * at fixed offsets and scaling the integers to metres, degrees and seconds. Each decoder checks
 * the payload length before its first field read, because the reads rely on that check. The
 * functions share no state and can be called in any order; the raw observation time is computed
 * separately from an epoch decoded earlier. Validity bits are passed on beside the numbers instead
 * of rejecting the message, so a caller has to look at them before using a value.
 */
#include "ublox_f9p/ubx_decoders.hpp"

#include "platform/byte_order.hpp"

#include <cmath>
#include <limits>

namespace zavrin::ublox_f9p {
namespace {

// Callers have checked the payload length before reading fields.
using platform::read_le;

constexpr std::size_t kNavPvtLength = 92;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Every early return leaves the fix's time fields as they were, so a fix with an unusable time
// still carries its position.
void decode_pvt_utc(std::span<const std::uint8_t> p, gnss::GnssFix& fix) {
    const auto year = read_le<std::uint16_t>(p, 4);
    const unsigned month = p[6];
    const unsigned day = p[7];
    const std::uint8_t validity = p[11];
    // Date valid, time valid and fully resolved must all be set: 0x07 passes, while 0x03 (seconds
    // not yet resolved) does not.
    const bool resolved = (validity & 0x07) == 0x07;
    if (!resolved || month < 1 || month > 12 || day < 1 || day > 31) return;
    // Clock fields a clock cannot show are damage, not a time (second 60 is a leap second).
    const std::int32_t nanoseconds = read_le<std::int32_t>(p, 16);
    // The nanosecond field is signed, because the receiver rounds the clock fields: second 10 with
    // -200 ns means 9.9999998 s.
    if (p[8] > 23 || p[9] > 59 || p[10] > 60 || nanoseconds < -kNanosecondsPerSecond ||
        nanoseconds > kNanosecondsPerSecond) {
        return;
    }
    // Second 60 runs on into the next minute: 23:59:60 gives 86399 + 1 = 86400, the same count as
    // the following midnight.
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + p[8] * 3600 + p[9] * 60 +
                                 static_cast<std::int64_t>(p[10]);
    // Years past 2262 do not fit the nanosecond time scale.
    if (seconds >= std::numeric_limits<std::int64_t>::max() / kNanosecondsPerSecond - 1) return;
    // The bound above keeps seconds at or below 9,223,372,034, so the product plus a nanosecond
    // part of up to one whole second still fits 64 bits.
    const std::int64_t t = seconds * kNanosecondsPerSecond + nanoseconds;
    if (t > 0) {
        fix.utc_ns = t;
        fix.utc_valid = true;
    }
}

}  // namespace

// A fix the receiver itself does not vouch for is still returned, with fix_ok false.
std::optional<gnss::GnssFix> decode_nav_pvt(std::span<const std::uint8_t> p) {
    if (p.size() != kNavPvtLength) return std::nullopt;
    gnss::GnssFix fix;
    fix.fix_type = p[20];
    const std::uint8_t flags = p[21];
    fix.fix_ok = (flags & 0x01) != 0;
    fix.differential = (flags & 0x02) != 0;
    // The top two bits hold the carrier solution: flags 0x83 give 2 (fixed), with fix_ok and
    // differential set. The undefined value 3 becomes 0, so consumers see 0 to 2.
    const std::uint8_t carrier = static_cast<std::uint8_t>(flags >> 6);
    fix.carrier_solution = carrier <= 2 ? carrier : 0;
    fix.satellites = p[23];
    fix.longitude_deg = read_le<std::int32_t>(p, 24) * 1e-7;
    fix.latitude_deg = read_le<std::int32_t>(p, 28) * 1e-7;
    fix.height_m = read_le<std::int32_t>(p, 32) * 0.001;
    fix.height_msl_m = read_le<std::int32_t>(p, 36) * 0.001;
    fix.horizontal_accuracy_m = read_le<std::uint32_t>(p, 40) * 0.001;
    fix.vertical_accuracy_m = read_le<std::uint32_t>(p, 44) * 0.001;
    fix.velocity_north_mps = read_le<std::int32_t>(p, 48) * 0.001;
    fix.velocity_east_mps = read_le<std::int32_t>(p, 52) * 0.001;
    fix.velocity_up_mps = -(read_le<std::int32_t>(p, 56) * 0.001);  // negated as a double: no wrap
    fix.speed_accuracy_mps = read_le<std::uint32_t>(p, 68) * 0.001;
    fix.pdop = read_le<std::uint16_t>(p, 76) * 0.01;
    // A horizontal accuracy of exactly 0 counts as no estimate, and 1000 m or more in either
    // direction as unusable.
    fix.accuracy_valid = fix.fix_type != 0 && fix.horizontal_accuracy_m > 0.0 &&
                         fix.horizontal_accuracy_m < 1000.0 && fix.vertical_accuracy_m < 1000.0;
    decode_pvt_utc(p, fix);
    return fix;
}

// Uses the same length test as decode_nav_pvt, so a time of week is returned exactly when that
// function returns a fix.
std::optional<std::uint32_t> nav_pvt_itow(std::span<const std::uint8_t> p) {
    if (p.size() != kNavPvtLength) return std::nullopt;
    return read_le<std::uint32_t>(p, 0);
}

std::optional<HighPrecisionPosition> decode_nav_hpposllh(std::span<const std::uint8_t> p) {
    if (p.size() != 36) return std::nullopt;
    HighPrecisionPosition hp;
    hp.itow_ms = read_le<std::uint32_t>(p, 4);
    // The extra byte is a signed correction to the coarse value and must be read as signed:
    // 115,000,000 with -25 gives 11.5 - 0.000000025 = 11.499999975 degrees.
    hp.longitude_deg = read_le<std::int32_t>(p, 8) * 1e-7 + read_le<std::int8_t>(p, 24) * 1e-9;
    hp.latitude_deg = read_le<std::int32_t>(p, 12) * 1e-7 + read_le<std::int8_t>(p, 25) * 1e-9;
    hp.height_m = read_le<std::int32_t>(p, 16) * 0.001 + read_le<std::int8_t>(p, 26) * 1e-4;
    hp.height_msl_m = read_le<std::int32_t>(p, 20) * 0.001 + read_le<std::int8_t>(p, 27) * 1e-4;
    // Accuracies come in 0.1 mm here, not in the millimetres of NAV-PVT: 140 means 0.014 m.
    hp.horizontal_accuracy_m = read_le<std::uint32_t>(p, 28) * 1e-4;
    hp.vertical_accuracy_m = read_le<std::uint32_t>(p, 32) * 1e-4;
    return hp;
}

std::optional<GnssBaseline> decode_nav_relposned(std::span<const std::uint8_t> p) {
    if (p.size() != 64) return std::nullopt;
    GnssBaseline b;
    b.itow_ms = read_le<std::uint32_t>(p, 4);
    // Centimetres plus a signed 0.1 mm part: -150 and -25 give -1.5 - 0.0025 = -1.5025 m.
    b.north_m = read_le<std::int32_t>(p, 8) * 0.01 + read_le<std::int8_t>(p, 32) * 1e-4;
    b.east_m = read_le<std::int32_t>(p, 12) * 0.01 + read_le<std::int8_t>(p, 33) * 1e-4;
    b.down_m = read_le<std::int32_t>(p, 16) * 0.01 + read_le<std::int8_t>(p, 34) * 1e-4;
    b.length_m = read_le<std::int32_t>(p, 20) * 0.01 + read_le<std::int8_t>(p, 35) * 1e-4;
    b.heading_deg = read_le<std::int32_t>(p, 24) * 1e-5;
    b.north_accuracy_m = read_le<std::uint32_t>(p, 36) * 1e-4;
    b.east_accuracy_m = read_le<std::uint32_t>(p, 40) * 1e-4;
    b.down_accuracy_m = read_le<std::uint32_t>(p, 44) * 1e-4;
    // Worked example: 0x137 sets differential, baseline_valid, moving and heading_valid, and its
    // bits 3 and 4 give carrier 2 (fixed).
    const auto flags = read_le<std::uint32_t>(p, 60);
    b.differential = (flags & (1u << 1)) != 0;
    b.baseline_valid = (flags & (1u << 2)) != 0;
    const std::uint32_t carrier = (flags >> 3) & 0x03;
    b.carrier_solution = carrier == 1 || carrier == 2 ? static_cast<std::uint8_t>(carrier) : 0;
    b.moving = (flags & (1u << 5)) != 0;
    b.heading_valid = (flags & (1u << 8)) != 0;
    return b;
}

// GPS time does not follow leap seconds, so they are subtracted to reach UTC: week 2300 at second
// 0 with 18 leap seconds gives 1,707,004,782 s. At this size a double resolves about a quarter of
// a microsecond, which limits the precision of the result.
std::int64_t rawx_utc_ns(const RawxEpoch& epoch) {
    constexpr double kGpsEpochUnixSeconds = 315'964'800.0;
    constexpr double kSecondsPerWeek = 604'800.0;
    const double leap = epoch.leap_seconds_known ? static_cast<double>(epoch.leap_seconds) : 18.0;
    const double seconds = static_cast<double>(epoch.week) * kSecondsPerWeek + kGpsEpochUnixSeconds +
                           epoch.receiver_time_of_week_s - leap;
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

std::optional<RawxEpoch> decode_rxm_rawx(std::span<const std::uint8_t> p) {
    if (p.size() < 16) return std::nullopt;
    const std::size_t count = p[11];
    // The count byte is checked against the real length before the loop relies on it: 3
    // measurements need 16 + 96 = 112 bytes. Extra bytes at the end are ignored.
    if (p.size() < 16 + 32 * count) return std::nullopt;
    RawxEpoch epoch;
    // This double comes straight from the payload and may be NaN. The range test below is written
    // negated because comparisons with NaN are false, so NaN is rejected too.
    epoch.receiver_time_of_week_s = read_le<double>(p, 0);
    // A time outside the week would date every measurement of the epoch wrongly.
    if (!(epoch.receiver_time_of_week_s >= 0.0 && epoch.receiver_time_of_week_s < 604'800.0))
        return std::nullopt;
    epoch.week = read_le<std::uint16_t>(p, 8);
    epoch.leap_seconds = read_le<std::int8_t>(p, 10);
    epoch.leap_seconds_known = (p[12] & 0x01) != 0;
    epoch.clock_reset = (p[12] & 0x02) != 0;
    epoch.measurements.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t o = 16 + 32 * k;
        RawxMeasurement m;
        m.pseudorange_m = read_le<double>(p, o);
        m.carrier_phase_cycles = read_le<double>(p, o + 8);
        m.doppler_hz = read_le<float>(p, o + 16);
        m.gnss_id = p[o + 20] <= 6 ? p[o + 20] : 255;
        m.satellite_id = p[o + 21];
        m.frequency_slot = p[o + 23];
        m.lock_time_ms = read_le<std::uint16_t>(p, o + 24);
        m.cn0_dbhz = p[o + 26];
        // The low four bits are an exponent for pseudorange and Doppler but a plain factor for
        // carrier phase: 5 gives 0.01 * 32 = 0.32 m here, while 3 gives 0.012 cycles below.
        m.pseudorange_sigma_m = 0.01 * std::ldexp(1.0, p[o + 27] & 0x0F);
        m.carrier_phase_sigma_cycles = 0.004 * (p[o + 28] & 0x0F);
        m.doppler_sigma_hz = 0.002 * std::ldexp(1.0, p[o + 29] & 0x0F);
        // Measurements with cleared validity bits are kept, so the vector holds as many entries as
        // the message announced.
        const std::uint8_t tracking = p[o + 30];
        m.pseudorange_valid = (tracking & 0x01) != 0;
        m.carrier_phase_valid = (tracking & 0x02) != 0;
        m.half_cycle_resolved = (tracking & 0x04) != 0;
        epoch.measurements.push_back(m);
    }
    return epoch;
}

// An empty result means the message is no acknowledgement at all; a refusal (id 0x00) is returned
// with accepted false. The two payload bytes name the class and id of the message being answered.
std::optional<UbxAck> decode_ubx_ack(const UbxMessage& message) {
    if (message.message_class != 0x05 || message.payload.size() != 2) return std::nullopt;
    if (message.id != 0x01 && message.id != 0x00) return std::nullopt;
    return UbxAck{message.payload[0], message.payload[1], message.id == 0x01};
}

}  // namespace zavrin::ublox_f9p
