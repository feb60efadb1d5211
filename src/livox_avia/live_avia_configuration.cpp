// Configuration steps of an Avia connection attempt: return mode, IMU push rate and the scan
// pattern, with the request/reply exchanges they use.

#include <cstdio>
#include <string>

#include "livox_avia/live_avia_attempt.hpp"
#include "livox_avia/live_avia_messages.hpp"
#include "livox_avia/live_trace.hpp"
#include "livox_avia/livox_control_protocol.hpp"

namespace zavrin::livox_avia {

namespace {

constexpr std::uint8_t kImuPush200Hz = 1;
constexpr std::uint8_t kStopSampling = 0;

}  // namespace

bool LiveAviaSource::send_request(Attempt& attempt, std::uint8_t command_set, std::uint8_t command_id,
                                  std::span<const std::uint8_t> payload) {
    return gnss::udp_send(
        attempt.command_socket, attempt.device,
        build_control_frame(CommandType::Cmd, attempt.next_sequence(), command_set, command_id, payload));
}

std::optional<std::vector<std::uint8_t>> LiveAviaSource::wait_for_ack(Attempt& attempt,
                                                                      std::uint8_t command_set,
                                                                      std::uint8_t command_id,
                                                                      int timeout_ms) {
    const auto deadline = after_milliseconds(timeout_ms);
    while (!stop_requested() && DriverClock::now() < deadline) {
        auto datagram = gnss::udp_receive(attempt.command_socket,
                                          std::min(timings_.receive_wait_ms, milliseconds_until(deadline)));
        if (!datagram || datagram->address != attempt.device.address) {
            continue;
        }
        auto frame = parse_control_frame(datagram->bytes);
        if (frame && frame->command_type == static_cast<std::uint8_t>(CommandType::Ack) &&
            frame->command_set == command_set && frame->command_id == command_id) {
            return std::move(frame->payload);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> LiveAviaSource::request(Attempt& attempt, std::uint8_t command_set,
                                                                 std::uint8_t command_id,
                                                                 std::span<const std::uint8_t> payload,
                                                                 int timeout_ms) {
    if (!send_request(attempt, command_set, command_id, payload)) {
        return std::nullopt;
    }
    return wait_for_ack(attempt, command_set, command_id, timeout_ms);
}

void LiveAviaSource::send_command_with_ack(Attempt& attempt, const char* label, std::uint8_t command_id,
                                           std::span<const std::uint8_t> payload) {
    const std::string name(label);
    if (!send_request(attempt, kLidarCommandSet, command_id, payload)) {
        live_trace(name + ": send failed");
        return;
    }
    const auto reply = wait_for_ack(attempt, kLidarCommandSet, command_id, timings_.command_timeout_ms);
    if (!live_trace_enabled()) {
        return;
    }
    if (!reply) {
        live_trace(name + ": no ACK within " + std::to_string(timings_.command_timeout_ms) + "ms");
        return;
    }
    const auto return_code = parse_return_code(*reply);
    live_trace(name +
               ": ret_code=" + (return_code ? std::to_string(*return_code) : std::string("parse-failed")));
}

LiveAviaSource::StepEnd LiveAviaSource::configure(Attempt& attempt) {
    send_command_with_ack(attempt, "set point cloud return mode", kReturnModeId,
                          byte_payload(static_cast<std::uint8_t>(config_.return_mode)));
    if (stop_requested()) {
        return stopped_here();
    }
    send_command_with_ack(attempt, "set IMU push frequency (200Hz)", kImuPushFrequencyId,
                          byte_payload(kImuPush200Hz));
    return stop_requested() ? stopped_here() : StepEnd::Continue;
}

std::optional<std::uint8_t> LiveAviaSource::read_scan_pattern(Attempt& attempt) {
    const auto reply = request(attempt, kGeneralCommandSet, kReadParametersId,
                               read_parameter_payload(kScanPatternKey), timings_.command_timeout_ms);
    if (!reply) {
        if (live_trace_enabled()) {
            live_trace("read scan pattern: no ACK within " + std::to_string(timings_.command_timeout_ms) +
                       "ms");
        }
        return std::nullopt;
    }
    if (live_trace_enabled()) {
        std::string line = "read scan pattern ACK payload:";
        char hex[4];
        for (const std::uint8_t byte : *reply) {
            std::snprintf(hex, sizeof hex, " %02X", unsigned{byte});
            line += hex;
        }
        live_trace(line);
    }
    const auto parsed = parse_parameter_read_reply(*reply);
    if (!parsed) {
        live_trace("read scan pattern: ACK did not parse as a config-parameter response");
        return std::nullopt;
    }
    return scan_pattern_from_reply(*parsed);
}

LiveAviaSource::StepEnd LiveAviaSource::apply_scan_pattern(Attempt& attempt) {
    const ScanPattern pattern = config_.scan_pattern;
    const auto wanted = static_cast<std::uint8_t>(pattern);
    const int timeout_ms = timings_.command_timeout_ms;
    std::string status;
    bool applied = false;

    const auto info_reply = request(attempt, kGeneralCommandSet, kQueryDeviceInfoId, {}, timeout_ms);
    if (stop_requested()) {
        return stopped_here();
    }
    const auto info = info_reply ? parse_device_info(*info_reply) : std::nullopt;
    if (!info) {
        status = scan_pattern_no_device_info_status(pattern, timeout_ms);
    } else if (const std::string firmware_error = scan_pattern_firmware_error(info->firmware_version);
               !firmware_error.empty()) {
        status = scan_pattern_firmware_status(pattern, firmware_error);
    } else if (read_scan_pattern(attempt) == wanted) {
        status = scan_pattern_already_set_status(pattern);
        applied = true;
    } else {
        if (stop_requested()) {
            return stopped_here();
        }
        const auto ack_reply = request(attempt, kGeneralCommandSet, kWriteParametersId,
                                       scan_pattern_write_payload(wanted), timeout_ms);
        if (stop_requested()) {
            return stopped_here();
        }
        const auto ack = ack_reply ? parse_parameter_ack(*ack_reply) : std::nullopt;
        if (!ack) {
            status = scan_pattern_write_unanswered_status(pattern, timeout_ms);
        } else if (ack->return_code != 0) {
            status = scan_pattern_write_rejected_status(pattern, parameter_write_error_text(*ack));
        } else {
            // The Avia stops streaming after a pattern change: stop it and connect afresh.
            const bool confirmed = read_scan_pattern(attempt) == wanted;
            status = scan_pattern_applied_status(pattern, confirmed);
            live_trace(status);
            store_scan_pattern_status(status, confirmed);
            send_request(attempt, kGeneralCommandSet, kSamplingId, byte_payload(kStopSampling));
            pattern_change_pending_ = true;
            return StepEnd::Reconnect;
        }
    }
    live_trace(status);
    store_scan_pattern_status(status, applied);
    return stop_requested() ? stopped_here() : StepEnd::Continue;
}

}  // namespace zavrin::livox_avia
