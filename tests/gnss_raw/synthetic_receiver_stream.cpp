/*
 * Packs simulated GPS orbits and ranges into the bytes of receiver messages, with the help of a
 * decoder of its own. The constructor lays out the orbits, packs each into three subframes and
 * decodes those itself, so measurement_frame can ask where the satellites are. That method refines
 * a guessed pseudorange against the decoder's answers, then derives code, carrier and Doppler from
 * the result. Calls on one receiver share its ephemerides and a lock time that grows up to a cap.
 */
#include "synthetic_receiver_stream.hpp"

#include "platform/byte_order.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>

namespace zavrin::gnss::testing_support {
namespace {

constexpr double kC = 299792458.0;
constexpr double kEarthRotation = 7.2921151467e-5;
constexpr double kL1 = 1.57542e9;
constexpr double kL2 = 1.22760e9;
constexpr std::uint8_t kCodeL1 = 1;  // the decoder library's L1 C/A code
constexpr int kSatellites = 24;      // six planes of four

// The 24 data bits of each of the ten words of one subframe, written field after field.
class SubframeBits {
public:
    // Writes the low `bits` bits, highest first. A negative value goes in as two's complement: -1
    // in 8 bits becomes eight ones. Bits above the width are dropped, so the caller keeps the
    // value within its field.
    void put(std::int64_t value, int bits) {
        const auto u = static_cast<std::uint64_t>(value);
        for (int i = bits - 1; i >= 0; --i) {
            bits_[static_cast<std::size_t>(position_++)] = ((u >> i) & 1u) != 0;
        }
    }
    void skip(int bits) { position_ += bits; }
    std::uint32_t word(int index) const {
        std::uint32_t w = 0;
        for (int i = 0; i < 24; ++i) {
            w = (w << 1) | (bits_[static_cast<std::size_t>(24 * index + i)] ? 1u : 0u);
        }
        return w;
    }

private:
    std::array<bool, 240> bits_{};
    int position_ = 0;
};

// Gives the count of 2^-power_of_two steps that a navigation field holds: 55/180 semicircles with
// 31 becomes 656175559.
std::int64_t scaled(double value, int power_of_two) {
    return static_cast<std::int64_t>(std::llround(std::ldexp(value, power_of_two)));
}

struct Orbit {
    int prn = 0;
    double right_ascension_sc = 0.0;  // semicircles
    double mean_anomaly_sc = 0.0;
};

// Header and body fill 48 + 190 = 238 bits in each of the three branches; the last two bits of
// word ten stay 0. A changed width shifts every field after it. An id other than 1 or 2 is packed
// as subframe 3.
std::vector<std::uint8_t> subframe_frame(const Orbit& orbit, int id, double toe_s, std::uint16_t week,
                                         std::uint8_t issue_of_data) {
    SubframeBits b;
    b.put(0x8B, 8);  // preamble
    b.skip(16);
    b.put(static_cast<std::int64_t>(toe_s / 6.0), 17);
    b.skip(2);
    b.put(id, 3);
    b.skip(2);
    if (id == 1) {
        // Ten bits hold the week modulo 1024: 2400 goes out as 352, while the measurement frame
        // carries the full number.
        b.put(week % 1024, 10);
        b.skip(2);
        b.put(0, 4);  // accuracy index: 2.4 m
        b.put(0, 6);  // healthy
        b.put(0, 2);  // issue of data, clock: high bits
        b.skip(1 + 87);
        b.put(0, 8);  // group delay
        b.put(issue_of_data, 8);
        b.put(static_cast<std::int64_t>(toe_s / 16.0), 16);  // clock reference time
        b.put(0, 8);
        b.put(0, 16);
        b.put(0, 22);  // a perfect satellite clock
    } else if (id == 2) {
        b.put(issue_of_data, 8);
        b.put(0, 16);  // Crs
        b.put(0, 16);  // mean motion difference
        b.put(scaled(orbit.mean_anomaly_sc, 31), 32);
        b.put(0, 16);                   // Cuc
        b.put(0, 32);                   // circular orbit
        b.put(0, 16);                   // Cus
        b.put(scaled(5153.6, 19), 32);  // square root of the semi-major axis
        b.put(static_cast<std::int64_t>(toe_s / 16.0), 16);
        b.skip(6);
    } else {
        b.put(0, 16);  // Cic
        b.put(scaled(orbit.right_ascension_sc, 31), 32);
        b.put(0, 16);                         // Cis
        b.put(scaled(55.0 / 180.0, 31), 32);  // inclination
        b.put(0, 16);                         // Crc
        b.put(0, 32);                         // argument of perigee
        b.put(scaled(-2.6e-9, 43), 24);       // rate of right ascension
        b.put(issue_of_data, 8);
        b.put(0, 14);
    }
    std::vector<std::uint8_t> payload{0, static_cast<std::uint8_t>(orbit.prn), 0, 0, 10, 0, 2, 0};
    // Preamble 0x8B, for example, makes the first 24 bits 0x8B0000, sent as 0x22C00000.
    for (int i = 0; i < 10; ++i) {
        // Right-aligned 30-bit words; the parity bits are left 0, decoders read the data bits.
        platform::append_u32_le(payload, b.word(i) << 6);
    }
    return ublox_f9p::build_ubx_frame(ublox_f9p::kUbxClassRxm, 0x13, payload);
}

struct Signal {
    int prn = 0;
    std::uint8_t signal_id = 0;
    double pseudorange_m = 0.0;
    double carrier_cycles = 0.0;
    double doppler_hz = 0.0;
};

}  // namespace

SyntheticReceiver::SyntheticReceiver(const ReceiverStreamOptions& options)
    : options_(options), decoder_(GnssMeasurementConfig{0.2617993877991494, 0.0, 1.0, false}) {
    for (int k = 0; k < kSatellites; ++k) {
        const int plane = k / 4;
        const int slot = k % 4;
        Orbit orbit;
        orbit.prn = k + 1;
        orbit.right_ascension_sc = -1.0 + plane / 3.0;
        // The remainder lies in [0, 2), so the anomaly lies in [-1, 1) and fits a signed 32-bit
        // field scaled by 2^31. Plane 1, slot 2 gives 3.0833, then 1.0833, then 0.0833.
        orbit.mean_anomaly_sc = std::fmod(slot * 0.5 + plane * 0.0833 + 2.0, 2.0) - 1.0;
        prns_.push_back(orbit.prn);
        for (int id = 1; id <= 3; ++id) {
            navigation_.push_back(subframe_frame(orbit, id, options_.ephemeris_time_of_week_s, options_.week,
                                                 options_.issue_of_data));
        }
    }
    for (const auto& frame : navigation_) {
        decoder_.decode(frame);
    }
}

// Counts from the GPS epoch expressed as Unix time, with no leap seconds taken off. The fraction
// is kept apart so it loses no precision beside a count near 1.77e9.
GnssTime SyntheticReceiver::gnss_time(double time_of_week_s) const {
    const double whole = std::floor(time_of_week_s);
    const std::int64_t week_start = 315'964'800 + static_cast<std::int64_t>(options_.week) * 604'800;
    return {week_start + static_cast<std::int64_t>(whole), time_of_week_s - whole};
}

Eigen::Vector3d SyntheticReceiver::site_ecef() const {
    const Vec3 e = geodetic_to_ecef(options_.site_geodetic);
    return {e[0], e[1], e[2]};
}

// A rotation's inverse is its transpose. Map reads the nine values column by column, so the result
// depends on the order ecef_to_enu_rotation stores them in. The declared return type copies the
// matrix out before r goes away.
Eigen::Matrix3d SyntheticReceiver::ecef_from_enu() const {
    const auto r = ecef_to_enu_rotation(options_.site_geodetic[0], options_.site_geodetic[1]);
    return Eigen::Map<const Eigen::Matrix3d>(r.data()).transpose();
}

std::vector<std::uint8_t> SyntheticReceiver::measurement_frame(const AntennaState& antenna) {
    const Eigen::Vector3d& receiver = antenna.position_ecef;
    const Vec3 receiver_array{receiver.x(), receiver.y(), receiver.z()};
    ObservationEpoch epoch;
    epoch.time = gnss_time(antenna.time_of_week_s);
    for (const int prn : prns_) {
        RawObservation o;
        o.sat = prn;
        o.system = GnssSystem::Gps;
        o.prn = prn;
        o.code1 = kCodeL1;
        o.pseudorange1 = 2.2e7;
        epoch.observations.push_back(o);
    }
    // The decoder places each satellite at the transmit time the pseudorange implies and removes
    // its modelled atmosphere; three rounds settle both on the range this geometry gives.
    SatelliteEpoch satellites;
    for (int round = 0; round < 3; ++round) {
        satellites = decoder_.satellite_epoch(epoch, receiver_array);
        ObservationEpoch next;
        next.time = epoch.time;
        // Only satellites the decoder returns reach the next round, which is how those under the
        // elevation mask drop out.
        for (const SatelliteObservation& s : satellites.observations) {
            const auto used = std::find_if(epoch.observations.begin(), epoch.observations.end(),
                                           [&](const RawObservation& o) { return o.sat == s.sat; });
            const Eigen::Vector3d position(s.satellite_position[0], s.satellite_position[1],
                                           s.satellite_position[2]);
            // The Earth turns while the signal travels; this first-order term corrects the
            // straight distance for it, by tens of metres at most.
            const double sagnac =
                kEarthRotation * (position.x() * receiver.y() - position.y() * receiver.x()) / kC;
            const double range = (position - receiver).norm() + sagnac;
            // What the decoder took off the raw value, apart from its satellite clock correction.
            // Added back below, it makes the decoder's corrected pseudorange come out as range
            // plus receiver clock.
            const double atmosphere = used->pseudorange1 - (s.pseudorange_m - kC * s.satellite_clock_bias_s);
            RawObservation o = *used;
            o.pseudorange1 = range + options_.receiver_clock_m - kC * s.satellite_clock_bias_s + atmosphere;
            next.observations.push_back(o);
        }
        epoch = std::move(next);
    }

    // Grows 100 ms per call whatever the spacing of the epochs, and stops at 64500 on call 645, so
    // it fits the 16-bit field.
    lock_time_ms_ = std::min<std::uint32_t>(lock_time_ms_ + 100, 64'500);
    const double gamma = (kL1 / kL2) * (kL1 / kL2);
    std::vector<Signal> signals;
    for (std::size_t i = 0; i < satellites.observations.size(); ++i) {
        const SatelliteObservation& s = satellites.observations[i];
        const Eigen::Vector3d position(s.satellite_position.data());
        const Eigen::Vector3d velocity(s.satellite_velocity.data());
        const Eigen::Vector3d line_of_sight = (position - receiver).normalized();
        // Positive when the distance grows, hence the minus sign in the Doppler: closing at 500
        // m/s gives about +2628 Hz on L1.
        const double range_rate = line_of_sight.dot(velocity - antenna.velocity_ecef) +
                                  options_.receiver_clock_drift_m_s - kC * s.satellite_clock_drift;
        const auto extra = antenna.l1_ionosphere_m.find(s.prn);
        const double iono = extra == antenna.l1_ionosphere_m.end() ? 0.0 : extra->second;
        // Index i pairs the two lists because the last round pushed one observation per satellite,
        // in the same order.
        const double p1 = epoch.observations[i].pseudorange1 + iono;
        // A whole-cycle offset fixed per satellite, 107000 for PRN 7, so the phase does not jump
        // between frames.
        const double cycles = 100'000.0 + 1000.0 * s.prn;
        // The ionosphere delays the code and advances the phase by the same length. With iono = 10
        // m, p1 already holds +10, so taking off 20 leaves the carrier at -10. On L2 both shifts
        // are 16.47 m, as gamma is about 1.647.
        signals.push_back({s.prn, 0, p1, (p1 - 2.0 * iono) * kL1 / kC + cycles, -range_rate * kL1 / kC});
        if (options_.dual_frequency) {
            const double p2 = p1 + (gamma - 1.0) * iono;
            signals.push_back(
                {s.prn, 3, p2, (p2 - 2.0 * gamma * iono) * kL2 / kC + cycles, -range_rate * kL2 / kC});
        }
    }

    std::vector<std::uint8_t> payload;
    platform::append_f64_le(payload, antenna.time_of_week_s);
    platform::append_u16_le(payload, options_.week);
    payload.push_back(18);  // leap seconds
    payload.push_back(static_cast<std::uint8_t>(signals.size()));
    payload.push_back(0x01);  // leap seconds known
    payload.push_back(1);     // message version
    payload.push_back(0);
    payload.push_back(0);
    // Each signal takes 32 bytes after the 16-byte header, and the count byte above must match the
    // number of these blocks.
    for (const Signal& signal : signals) {
        platform::append_f64_le(payload, signal.pseudorange_m);
        platform::append_f64_le(payload, signal.carrier_cycles);
        platform::append_f32_le(payload, static_cast<float>(signal.doppler_hz));
        payload.push_back(0);  // GPS
        payload.push_back(static_cast<std::uint8_t>(signal.prn));
        payload.push_back(signal.signal_id);
        payload.push_back(0);
        platform::append_u16_le(payload, static_cast<std::uint16_t>(lock_time_ms_));
        payload.push_back(45);    // C/N0
        payload.push_back(3);     // pseudorange deviation 0.08 m
        payload.push_back(1);     // carrier deviation 0.004 cycles
        payload.push_back(4);     // Doppler deviation 0.032 Hz
        payload.push_back(0x07);  // pseudorange and carrier valid, half cycle resolved
        payload.push_back(0);
    }
    return ublox_f9p::build_ubx_frame(ublox_f9p::kUbxClassRxm, ublox_f9p::kUbxIdRxmRawx, payload);
}

}  // namespace zavrin::gnss::testing_support
