#include "livox_avia/live_avia_messages.hpp"

namespace zavrin::livox_avia {

namespace {

std::string not_applied(ScanPattern pattern, std::string_view reason) {
    return "Scan pattern: " + std::string(scan_pattern_phrase(pattern)) +
           " was requested but NOT applied -- " + std::string(reason);
}

}  // namespace

std::string command_socket_failure_text() {
    return "could not open Livox command socket on UDP port 55000; check for another Livox application or a "
           "blocked port";
}

std::string discovery_failure_text(std::string_view configured_code, std::int32_t timeout_ms) {
    std::string text = "no Livox Avia broadcast received";
    if (!configured_code.empty()) {
        text += " for device " + std::string(configured_code);
    }
    text += " within " + std::to_string(timeout_ms) +
            " ms; check LiDAR power, the Ethernet link, and the host IPv4 adapter configuration";
    return text;
}

std::string no_route_failure_text() {
    return "the Avia was discovered, but there is no IPv4 route to it from this computer; check the Ethernet "
           "adapter subnet";
}

std::string handshake_failure_text(int timeout_ms) {
    return "the Avia was discovered, but did not acknowledge the Livox handshake within " +
           std::to_string(timeout_ms) + " ms; check the host IP, firewall, and device connection state";
}

std::string data_ports_failure_text(std::uint16_t data_port, std::uint16_t imu_port) {
    return "could not bind the Avia data/IMU UDP ports " + std::to_string(data_port) + "/" +
           std::to_string(imu_port) + "; check for another ZAVRIN or Livox process using those ports";
}

std::string capture_thread_failure_text(std::string_view what) {
    return "capture thread stopped: " + std::string(what);
}

std::string reconnects_exhausted_failure_text(int attempts) {
    return "the Avia did not resume streaming after " + std::to_string(attempts) +
           " connection attempts; power-cycle the LiDAR and reconnect";
}

std::string data_never_arrived_failure_text(int attempts, std::uint16_t data_port, std::uint16_t imu_port) {
    return "the Avia accepted the connection " + std::to_string(attempts) +
           " times, but none of its data reached this computer on UDP ports " + std::to_string(data_port) +
           " (points) and " + std::to_string(imu_port) +
           " (IMU); check that no firewall on this computer drops them";
}

std::string_view scan_pattern_phrase(ScanPattern pattern) {
    return pattern == ScanPattern::Band ? "repetitive (band)" : "non-repetitive (flower)";
}

std::string scan_pattern_no_device_info_status(ScanPattern pattern, int timeout_ms) {
    return not_applied(pattern,
                       "no response to Query Device Information within " + std::to_string(timeout_ms) +
                           "ms, so the firmware version could not be confirmed. Switching scan pattern "
                           "on unverified firmware is refused rather than risked.");
}

std::string scan_pattern_firmware_status(ScanPattern pattern, std::string_view firmware_error) {
    return not_applied(pattern, firmware_error);
}

std::string scan_pattern_already_set_status(ScanPattern pattern) {
    return "Scan pattern: " + std::string(scan_pattern_phrase(pattern)) +
           " confirmed by reading the device back; already set, no write needed.";
}

std::string scan_pattern_write_unanswered_status(ScanPattern pattern, int timeout_ms) {
    return not_applied(
        pattern, "no ACK to the configuration-parameter write within " + std::to_string(timeout_ms) + "ms.");
}

std::string scan_pattern_write_rejected_status(ScanPattern pattern, std::string_view error_text) {
    return not_applied(pattern, error_text);
}

std::string scan_pattern_applied_status(ScanPattern pattern, bool confirmed_by_read_back) {
    std::string text = "Scan pattern: " + std::string(scan_pattern_phrase(pattern)) + " applied";
    text += confirmed_by_read_back ? " and confirmed by reading the device back."
                                   : ", but the device did not read back as that pattern.";
    text += " Reconnecting -- the Avia stops streaming after a pattern change.";
    return text;
}

}  // namespace zavrin::livox_avia
