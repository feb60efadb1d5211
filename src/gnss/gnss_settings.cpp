/*
 * Checks the operator's GNSS settings and holds the fixed choice tables behind them. Validation
 * runs from general rules to those of the chosen correction source and stops at the first broken
 * one, whose sentence it returns. The same tables supply the ids that validation accepts for the
 * fix filter and correction source and the labels that the label functions look up, so a row added
 * to a table takes effect in both. There is no shared state: each call builds its table anew.
 */
#include "gnss/gnss_settings.hpp"

#include "gnss/ntrip_config.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::gnss {
namespace {

// Both ends are allowed, and the receiver port and the base station port share this range.
bool baud_in_range(std::int32_t baud) {
    return baud >= 4800 && baud <= 921600;
}

bool has_id(const std::vector<GnssChoice>& choices, std::string_view id) {
    return std::any_of(choices.begin(), choices.end(), [&](const GnssChoice& row) { return row.id == id; });
}

// An unknown id gets the label of default_row instead of an error. default_row is used as an index
// without a check, so it must be smaller than the table's row count.
std::string label_or(const std::vector<GnssChoice>& choices, std::string_view id, std::size_t default_row) {
    for (const auto& row : choices) {
        if (row.id == id) return row.label;
    }
    return choices[default_row].label;
}

// Runs only when the correction source is "serial", so a leftover base station port does not block
// the other sources.
std::string validate_serial_base(const GnssSettings& s) {
    if (!is_serial_device_path(s.correctionPort)) {
        return "Base station port must be a serial device path, e.g. /dev/ttyUSB0.";
    }
    // The comparison is on the exact path text. An empty receiver port, which stands for automatic
    // detection, cannot match here because correctionPort has already passed the path check.
    if (s.correctionPort == s.port) {
        return "The base station port must be different from the receiver port.";
    }
    if (!baud_in_range(s.correctionBaudRate)) {
        return "Base station baud rate must be between 4800 and 921600.";
    }
    return {};
}

std::string validate_ntrip(const GnssSettings& s) {
    if (s.ntripUrl.empty()) {
        return "Enter the NTRIP caster and mountpoint your correction provider gave you.";
    }
    // Asked before parsing because parse_ntrip_config also gives no value for an https address,
    // and the operator would then be told that a part is missing instead of that TLS is not
    // supported.
    if (auto refusal = ntrip_url_refusal(s.ntripUrl); !refusal.empty()) return refusal;
    // The parsed result is dropped; only whether the text yields both host and mountpoint matters
    // here.
    if (!parse_ntrip_config(s.ntripUrl)) {
        return "The NTRIP settings need both a caster (host, optionally :port) and a mountpoint.";
    }
    return {};
}

}  // namespace

// Something must follow the prefix: "/dev/" alone is refused and "/dev/ttyACM0" is accepted. Only
// the text is judged, not whether the device exists.
bool is_serial_device_path(std::string_view port) {
    constexpr std::string_view prefix = "/dev/";
    return port.size() > prefix.size() && port.substr(0, prefix.size()) == prefix;
}

// The order of the checks decides which sentence the operator sees when several fields are wrong.
// Height and antenna type come before the test of enabled, so they must be valid even with GNSS
// switched off; they are the two values that write_gnss_occupation stores.
std::string validate_gnss_settings(const GnssSettings& s) {
    // Written so that NaN fails each range check instead of slipping through it.
    if (!(s.antennaHeight >= 0.0 && s.antennaHeight <= 10.0)) {
        return "Antenna height above the mark must be between 0 and 10 m.";
    }
    if (s.antennaType.size() > 20) {
        return "Antenna type must be at most 20 characters (IGS name plus radome).";
    }
    // With GNSS off, the port, rate, filter and correction fields may hold anything.
    if (!s.enabled) return {};
    if (!s.port.empty() && !is_serial_device_path(s.port)) {
        return "Port must be a serial device path, e.g. /dev/ttyACM0, or empty to detect the "
               "receiver automatically.";
    }
    if (!baud_in_range(s.baudRate)) return "Baud rate must be between 4800 and 921600.";
    if (s.rateHz < 1 || s.rateHz > 20) return "Measurement rate must be between 1 and 20 Hz.";
    // A comparison with NaN is false, so a NaN component makes lever_arm_ok false. Each axis is
    // limited by itself: 20, 20 and 20 passes although that point is about 34.6 m away.
    const bool lever_arm_ok =
        std::abs(s.leverArmX) <= 20.0 && std::abs(s.leverArmY) <= 20.0 && std::abs(s.leverArmZ) <= 20.0;
    if (!lever_arm_ok) {
        return "Antenna lever arm components must be within 20 m of the sensor origin.";
    }
    // Zero is refused here, unlike for the antenna height, since the lower comparison is strict.
    if (!(s.maxHorizontalAccuracy > 0.0 && s.maxHorizontalAccuracy <= 100.0)) {
        return "Horizontal accuracy limit must be between 0 and 100 m.";
    }
    if (!has_id(fix_filter_choices(), s.fixFilter)) return "Unknown fix filter.";
    if (!has_id(correction_source_choices(), s.correctionSource)) return "Unknown correction source.";
    // The literals must stay equal to the ids in correction_source_choices. The ids "standalone"
    // and "direct" have no fields of their own to check and fall through to acceptance.
    if (s.correctionSource == "serial") return validate_serial_base(s);
    if (s.correctionSource == "ntrip") return validate_ntrip(s);
    return {};
}

// The ids are what GnssSettings::correctionSource holds and what validation compares; label and
// help are text for the operator. Row 0 must stay "standalone", because correction_source_label
// falls back to it by position.
std::vector<GnssChoice> correction_source_choices() {
    return {
        {"standalone", "None (standalone)",
         "The receiver solves on its own, to metre-class absolute accuracy. This is a normal mode "
         "and is enough to place a map on the globe."},
        {"direct", "Radio or cable to the receiver",
         "Corrections reach the receiver over its own link, which this application never sees. "
         "Their age cannot be measured here -- judge the link by the receiver's RTK state."},
        {"serial", "Base station on a port of this PC",
         "A base station connected to this computer by USB, Bluetooth serial or a cable. This "
         "application reads it and writes the corrections through to the receiver."},
        {"ntrip", "NTRIP caster on the network",
         "A correction service reached over the internet. This application connects, subscribes "
         "to the mountpoint and writes the corrections through to the receiver."},
    };
}

// The rows run from the loosest to the strictest requirement. fix_filter_label falls back to row 0
// by position.
std::vector<GnssChoice> fix_filter_choices() {
    return {
        {"any3d", "Any 3D fix", "Metre-level. Enough to place a map on a datum, not to survey with."},
        {"dgnss", "DGNSS or better", "Sub-metre. A correction stream is reaching the receiver."},
        {"rtkfloat", "RTK float or better",
         "Decimetre-level. The carrier ambiguities are estimated but not resolved."},
        {"rtkfixed", "RTK fixed only",
         "Centimetre-level. The only setting that supports a survey accuracy claim."},
    };
}

std::vector<GnssChoice> antenna_reference_choices() {
    return {
        {"lidar", "From the LiDAR's front window",
         "The centre of the Avia's front glass, which is where its point cloud's own origin is. "
         "You can put a tape on it. The app adds the sensor's internal IMU offset for you."},
        {"imu", "From the sensor origin (IMU)",
         "The three values are already in the body frame. Only use this if you know the offset to "
         "the Avia's internal IMU and have already applied it."},
    };
}

std::string correction_source_label(std::string_view id) {
    return label_or(correction_source_choices(), id, 0);
}

std::string fix_filter_label(std::string_view id) {
    return label_or(fix_filter_choices(), id, 0);
}

// Falls back to row 1, "imu", which is also the default of leverArmReference; swapping the two
// rows would change the fallback.
std::string antenna_reference_label(std::string_view id) {
    return label_or(antenna_reference_choices(), id, 1);
}

}  // namespace zavrin::gnss
