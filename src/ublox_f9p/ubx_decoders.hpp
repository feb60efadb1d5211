#pragma once

// Decoders of the UBX messages this application reads. Each returns an empty optional for a
// payload it cannot use (wrong length, too short).

#include "domain/gnss_fix.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::ublox_f9p {

// NAV-HPPOSLLH.
struct HighPrecisionPosition {
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    double height_m = 0.0;
    double height_msl_m = 0.0;
    double horizontal_accuracy_m = 0.0;
    double vertical_accuracy_m = 0.0;
    std::uint32_t itow_ms = 0;
};

// NAV-RELPOSNED: the antenna relative to the base station.
struct GnssBaseline {
    double north_m = 0.0;
    double east_m = 0.0;
    double down_m = 0.0;
    double length_m = 0.0;
    double north_accuracy_m = 0.0;
    double east_accuracy_m = 0.0;
    double down_accuracy_m = 0.0;
    double heading_deg = 0.0;
    bool heading_valid = false;
    bool baseline_valid = false;
    std::uint8_t carrier_solution = 0;  // 0 none, 1 float, 2 fixed
    bool differential = false;
    bool moving = false;
    std::uint32_t itow_ms = 0;

    bool operator==(const GnssBaseline&) const = default;
};

// One tracked signal of RXM-RAWX.
struct RawxMeasurement {
    std::uint8_t gnss_id = 0;  // 0..6, or 255 for any other value
    std::uint8_t satellite_id = 0;
    std::uint8_t frequency_slot = 0;
    std::uint8_t cn0_dbhz = 0;
    double pseudorange_m = 0.0;
    double carrier_phase_cycles = 0.0;
    double doppler_hz = 0.0;
    double pseudorange_sigma_m = 0.0;
    double carrier_phase_sigma_cycles = 0.0;
    double doppler_sigma_hz = 0.0;
    std::uint16_t lock_time_ms = 0;
    bool pseudorange_valid = false;
    bool carrier_phase_valid = false;
    bool half_cycle_resolved = false;
};

struct RawxEpoch {
    double receiver_time_of_week_s = 0.0;
    std::uint16_t week = 0;
    std::int8_t leap_seconds = 0;
    bool leap_seconds_known = false;
    bool clock_reset = false;
    std::vector<RawxMeasurement> measurements;
};

struct UbxAck {
    std::uint8_t message_class = 0;
    std::uint8_t id = 0;
    bool accepted = false;
};

std::optional<gnss::GnssFix> decode_nav_pvt(std::span<const std::uint8_t> payload);
std::optional<std::uint32_t> nav_pvt_itow(std::span<const std::uint8_t> payload);
std::optional<HighPrecisionPosition> decode_nav_hpposllh(std::span<const std::uint8_t> payload);
std::optional<GnssBaseline> decode_nav_relposned(std::span<const std::uint8_t> payload);
std::optional<RawxEpoch> decode_rxm_rawx(std::span<const std::uint8_t> payload);
// The measurement time of RXM-RAWX as UTC ns since 1970, taking 18 leap seconds while the
// receiver has not yet learnt the current count.
std::int64_t rawx_utc_ns(const RawxEpoch& epoch);
std::optional<UbxAck> decode_ubx_ack(const UbxMessage& message);

}  // namespace zavrin::ublox_f9p
