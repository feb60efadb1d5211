#pragma once

#include "gnss/gnss_settings.hpp"

#include <cstdint>
#include <string>

namespace zavrin::ublox_f9p {

// What the receiver driver needs of the GNSS settings.
struct ReceiverConfig {
    std::string port;  // device path such as "/dev/ttyACM0"; empty: search the serial ports
    std::uint32_t baud_rate = 38400;
    std::uint32_t rate_hz = 5;
    bool configure_receiver = true;
    bool set_measurement_rate = false;
};

// Field by field from the settings; negative numbers (which validation refuses) become 0.
ReceiverConfig make_receiver_config(const gnss::GnssSettings& settings);

enum class ReceiverState : std::uint8_t {
    Idle = 0,
    SearchingDevice = 1,
    Opening = 2,
    Configuring = 3,
    Streaming = 4,
    Failed = 5,
};

// A short lower-case name of the state for links and logs.
const char* receiver_state_name(ReceiverState state);

// A snapshot of the driver's counters. All but dropped_packets describe the current
// connection (zeroed at each successful open).
struct ReceiverCounters {
    std::uint64_t bytes_read = 0;
    std::uint64_t ubx_messages = 0;
    std::uint64_t nmea_sentences = 0;
    std::uint64_t fixes = 0;
    std::uint64_t high_precision_fixes = 0;
    std::uint64_t rawx_messages = 0;
    std::uint64_t sfrbx_messages = 0;
    std::uint64_t bad_checksums = 0;
    std::uint64_t discarded_bytes = 0;
    std::uint64_t dropped_packets = 0;
    std::uint64_t last_fix_host_time_ns = 0;
    std::uint64_t configuration_accepted = 0;
    std::uint64_t correction_frames_written = 0;
    std::uint64_t correction_bytes_written = 0;
    std::uint64_t correction_write_failures = 0;
    // Restarts of the receiver seen on this connection (its start-up text, or its UBX output
    // stopping while its NMEA goes on) after which its configuration was written again.
    std::uint64_t receiver_restarts = 0;
    // Stretches in which raw observations (RXM-RAWX) stopped while the receiver was still heard.
    std::uint64_t raw_observation_gaps = 0;
    // While they are missing, the host time of the last one; 0 while they arrive.
    std::uint64_t raw_missing_since_ns = 0;

    bool operator==(const ReceiverCounters&) const = default;
};

}  // namespace zavrin::ublox_f9p
