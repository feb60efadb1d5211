#pragma once

// The operator's LiDAR device settings: the return-mode and scan-pattern choice tables and the
// settings record with its validation. Plain data, so that capture profiles can advise on it
// without the driver; the driver's configuration is made from it in livox_avia.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zavrin::livox_avia {

// Values are the bytes sent to the device.
enum class ReturnMode : std::uint8_t { First = 0, Strongest = 1, Dual = 2, Triple = 3 };
enum class ScanPattern : std::uint8_t { Flower = 0, Band = 1 };

struct DeviceChoice {
    std::uint8_t value = 0;
    std::string_view id;
    std::string_view label;
    std::string_view help;
};

struct DeviceSettings {
    std::string broadcast_code;
    std::string host_ip_text;
    std::uint16_t data_port = 57000;
    std::uint16_t imu_port = 57001;
    std::int32_t discovery_timeout_ms = 10000;
    ReturnMode return_mode = ReturnMode::First;
    ScanPattern scan_pattern = ScanPattern::Flower;
};

// IPv4 address, first octet first.
using Ipv4Octets = std::array<std::uint8_t, 4>;

std::span<const DeviceChoice> return_mode_choices();
std::span<const DeviceChoice> scan_pattern_choices();

ReturnMode parse_return_mode(std::string_view id);
ScanPattern parse_scan_pattern(std::string_view id);
std::string_view return_mode_id(ReturnMode value);
std::string_view return_mode_label(ReturnMode value);
std::string_view scan_pattern_id(ScanPattern value);
std::string_view scan_pattern_label(ScanPattern value);

// Without leading and trailing space, tab, line feed, vertical tab, form feed, carriage return.
std::string trim_spaces(std::string_view text);

// "a.b.c.d" with decimal parts below 256 (leading zeros allowed), spaces around it allowed.
std::optional<Ipv4Octets> parse_dotted_quad(std::string_view text);

// The first problem as an operator sentence, or empty text when the settings are usable.
std::string validate_device_settings(const DeviceSettings& settings);

}  // namespace zavrin::livox_avia
