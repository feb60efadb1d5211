#pragma once

// Operator sentences of the Livox Avia driver: failure texts and scan-pattern status lines.
// Durations are passed in so the sentences always name the wait that actually ran.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/device_settings.hpp"

namespace zavrin::livox_avia {

std::string command_socket_failure_text();
std::string discovery_failure_text(std::string_view configured_code, std::int32_t timeout_ms);
std::string no_route_failure_text();
std::string handshake_failure_text(int timeout_ms);
std::string data_ports_failure_text(std::uint16_t data_port, std::uint16_t imu_port);
std::string capture_thread_failure_text(std::string_view what);
std::string reconnects_exhausted_failure_text(int attempts);
// The device took the connection each time, and not one of its datagrams came in.
std::string data_never_arrived_failure_text(int attempts, std::uint16_t data_port, std::uint16_t imu_port);

// "repetitive (band)" for Band, otherwise "non-repetitive (flower)".
std::string_view scan_pattern_phrase(ScanPattern pattern);

std::string scan_pattern_no_device_info_status(ScanPattern pattern, int timeout_ms);
std::string scan_pattern_firmware_status(ScanPattern pattern, std::string_view firmware_error);
std::string scan_pattern_already_set_status(ScanPattern pattern);
std::string scan_pattern_write_unanswered_status(ScanPattern pattern, int timeout_ms);
std::string scan_pattern_write_rejected_status(ScanPattern pattern, std::string_view error_text);
std::string scan_pattern_applied_status(ScanPattern pattern, bool confirmed_by_read_back);

}  // namespace zavrin::livox_avia
