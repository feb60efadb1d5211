// One connection attempt of the Avia driver: command socket, discovery and handshake, then the
// configuration, scan-pattern and streaming steps (live_avia_configuration.cpp,
// live_avia_streaming.cpp).

#include <cctype>
#include <string>

#include "livox_avia/live_avia_attempt.hpp"
#include "livox_avia/live_avia_messages.hpp"
#include "livox_avia/live_trace.hpp"
#include "livox_avia/livox_control_protocol.hpp"

namespace zavrin::livox_avia {

namespace {

std::uint32_t network_address(const Ipv4Octets& octets) {
    return gnss::ipv4_address(octets[0], octets[1], octets[2], octets[3]);
}

bool same_code_ignoring_case(const std::string& wanted, const std::string& found) {
    if (wanted.size() != found.size()) {
        return false;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // The unsigned char casts are needed because std::tolower is undefined for negative
        // values, which a plain char can have.
        const auto a = static_cast<unsigned char>(wanted[i]);
        const auto b = static_cast<unsigned char>(found[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs the steps in order until one returns something other than Continue, and translates that
// into the end of the attempt. The Attempt lives for this one call: the command socket and the
// device address set by one step reach the later ones through it, and the next attempt starts with
// a new one.
LiveAviaSource::AttemptEnd LiveAviaSource::run_attempt() {
    Attempt attempt;
    using Step = StepEnd (LiveAviaSource::*)(Attempt&);
    // The order matters: discover needs the open command socket, and handshake needs the device
    // address that discover stores.
    static constexpr Step kSteps[] = {
        &LiveAviaSource::open_command_socket,
        &LiveAviaSource::discover,
        &LiveAviaSource::handshake,
        &LiveAviaSource::configure,
        &LiveAviaSource::apply_scan_pattern,
        &LiveAviaSource::open_data_sockets,
        &LiveAviaSource::stream,
    };
    for (const Step step : kSteps) {
        const StepEnd end = (this->*step)(attempt);
        if (end != StepEnd::Continue) {
            keep_untold_refusals(attempt);
        }
        if (end == StepEnd::Reconnect) {
            return AttemptEnd::Reconnect;
        }
        if (end == StepEnd::Lost) {
            return AttemptEnd::Lost;
        }
        if (end == StepEnd::Done) {
            return AttemptEnd::Done;
        }
    }
    return AttemptEnd::Done;
}

// Ends a step on a requested stop: the phase goes back to Idle and no failure is recorded.
LiveAviaSource::StepEnd LiveAviaSource::stopped_here() {
    store_phase(Phase::Idle);
    return StepEnd::Done;
}

LiveAviaSource::StepEnd LiveAviaSource::open_command_socket(Attempt& attempt) {
    attempt.command_socket = gnss::open_udp_socket();
    // The device is told this same port in the handshake, so the socket must be bound to it to get
    // the answers. A port that cannot be bound ends the attempt as Done with a failure, not as
    // Reconnect.
    if (!gnss::udp_bind(attempt.command_socket, kHostCommandPort) ||
        !gnss::udp_set_broadcast(attempt.command_socket, true)) {
        record_failure(command_socket_failure_text());
        return StepEnd::Done;
    }
    return StepEnd::Continue;
}

// Waits on the command socket for one of two signs of a device: an accepted broadcast, or an Ack
// from the last known address, which is probed directly. Either one fixes attempt.device and the
// shared device address; a timeout records a failure, a stop does not.
LiveAviaSource::StepEnd LiveAviaSource::discover(Attempt& attempt) {
    discovery_retries_.exchange(0);
    // A device that streamed and was lost has no time limit: the capture waits for it.
    const bool lost_device = stream_silence().points.has_value();
    const auto deadline =
        lost_device ? DriverClock::time_point::max() : after_milliseconds(config_.discovery_timeout_ms);

    // A device known from the previous source is probed directly, in case its broadcasts do
    // not reach this host.
    std::optional<gnss::Ipv4Endpoint> probe_target;
    std::uint32_t announced = 0;
    if (config_.last_device_known) {
        const gnss::Ipv4Endpoint target{network_address(config_.last_device_ip), kDeviceCommandPort};
        // A configured host address wins over the one found by routing. When there is neither, no
        // probe is sent and only broadcasts can find the device.
        const auto local =
            config_.host_ip_set ? std::optional(network_address(config_.host_ip)) : route_to(target);
        if (local) {
            probe_target = target;
            announced = *local;
        }
    }
    std::uint16_t probe_sequence = 1;
    // The first probe is held back so that a broadcast can settle the search before it.
    auto next_probe = after_milliseconds(timings_.broadcast_wait_ms);
    int probe_interval_ms = timings_.probe_interval_ms;

    std::optional<std::uint32_t> found;
    while (!found && !stop_requested() && DriverClock::now() < deadline) {
        if (probe_target && DriverClock::now() >= next_probe) {
            discovery_retries_.fetch_add(1);
            live_trace("discovery: probing last-known device directly at", probe_target->address,
                       probe_target->port);
            const auto payload = handshake_payload(
                {gnss::ipv4_octets(announced), config_.data_port, kHostCommandPort, config_.imu_port});
            gnss::udp_send(attempt.command_socket, *probe_target,
                           build_control_frame(CommandType::Cmd, probe_sequence++, kGeneralCommandSet,
                                               kHandshakeId, payload));
            next_probe = after_milliseconds(probe_interval_ms);
            // The pause doubles up to the cap: starting at 500 ms with a cap of 3000, the probes
            // would follow each other after 500, 1000, 2000, 3000 and 3000 ms.
            probe_interval_ms = std::min(probe_interval_ms * 2, timings_.probe_interval_max_ms);
        }
        // The wait is cut to the nearest of the receive limit, the deadline and the next probe, so
        // a stop request, a timeout or a due probe is noticed without long delay.
        int wait_ms = std::min(timings_.receive_wait_ms, milliseconds_until(deadline));
        if (probe_target) {
            wait_ms = std::min(wait_ms, milliseconds_until(next_probe));
        }
        const auto datagram = gnss::udp_receive(attempt.command_socket, wait_ms);
        if (!datagram) {
            continue;
        }
        const auto frame = parse_control_frame(datagram->bytes);
        if (!frame) {
            continue;
        }
        if (frame->command_type == static_cast<std::uint8_t>(CommandType::Msg) &&
            frame->command_set == kGeneralCommandSet && frame->command_id == kBroadcastId) {
            if (hear_broadcast(*datagram)) {
                {
                    // The lock covers just the assignment, so the trace below runs without it.
                    std::lock_guard lock(broadcast_code_mutex_);
                    broadcast_code_ = heard_broadcast_->code;
                }
                live_trace("device broadcast from", datagram->address, datagram->port);
                found = datagram->address;
            }
        } else if (probe_target && frame->command_type == static_cast<std::uint8_t>(CommandType::Ack) &&
                   frame->command_set == kGeneralCommandSet && frame->command_id == kHandshakeId &&
                   datagram->address == probe_target->address && parse_return_code(frame->payload) == 0) {
            // The answer must be a handshake Ack with return code 0 from the probed address; a
            // refusal leaves the search running. Although the probe was itself a handshake
            // request, handshake() still sends its own afterwards.
            live_trace("discovery: direct probe answered by", datagram->address, datagram->port);
            found = probe_target->address;
            // The code of whatever answered is the one it broadcast since the last connection, or
            // not known: it need not be the device that answered there before.
            const bool heard_there = heard_broadcast_ && heard_broadcast_->address == *found;
            std::lock_guard lock(broadcast_code_mutex_);
            broadcast_code_ = heard_there ? heard_broadcast_->code : std::string();
        }
    }
    if (!found) {
        if (stop_requested()) {
            return StepEnd::Done;
        }
        live_trace(
            "no broadcast received (and no direct probe answered) before discovery_timeout_ms elapsed");
        record_failure(discovery_failure_text(config_.broadcast_code, config_.discovery_timeout_ms));
        return StepEnd::Done;
    }
    // The device's fixed command port is used, not the port the datagram came from.
    attempt.device = {*found, kDeviceCommandPort};
    {
        std::lock_guard lock(device_address_mutex_);
        device_address_ = DeviceEndpoint{gnss::ipv4_octets(*found), true};
    }
    return stop_requested() ? stopped_here() : StepEnd::Continue;
}

bool LiveAviaSource::hear_broadcast(const gnss::UdpDatagram& datagram) {
    const auto frame = parse_control_frame(datagram.bytes);
    if (!frame || frame->command_type != static_cast<std::uint8_t>(CommandType::Msg) ||
        frame->command_set != kGeneralCommandSet || frame->command_id != kBroadcastId) {
        return false;
    }
    const auto info = parse_broadcast(frame->payload);
    if (!info) {
        return false;
    }
    // With no configured code any device's broadcast is accepted; otherwise the codes must match
    // apart from letter case.
    if (!config_.broadcast_code.empty() &&
        !same_code_ignoring_case(config_.broadcast_code, info->broadcast_code)) {
        if (live_trace_enabled()) {
            live_trace("ignoring broadcast from a non-matching device, code=" + info->broadcast_code);
        }
        return false;
    }
    // Kept for discover(), which compares the address to learn whether this code belongs to a
    // direct answer. A broadcast turned away above does not replace it.
    heard_broadcast_ = HeardBroadcast{datagram.address, info->broadcast_code};
    return true;
}

LiveAviaSource::StepEnd LiveAviaSource::handshake(Attempt& attempt) {
    store_phase(Phase::Handshaking);
    // This address goes into the payload as the host's own, so a host with several interfaces
    // needs the one that routes to the device, unless the configuration names it.
    const auto announced =
        config_.host_ip_set ? std::optional(network_address(config_.host_ip)) : route_to(attempt.device);
    if (!announced) {
        live_trace("local_address_for_route_to() found no route to the device");
        record_failure(no_route_failure_text());
        return StepEnd::Done;
    }
    live_trace("resolved local_address (told to device as host_ip)", *announced, config_.data_port);

    const int timeout_ms = timings_.handshake_timeout_ms;
    const auto payload = handshake_payload(
        {gnss::ipv4_octets(*announced), config_.data_port, kHostCommandPort, config_.imu_port});
    bool acknowledged = false;
    // A failed send skips the wait and falls through to the failure below.
    if (gnss::udp_send(attempt.command_socket, attempt.device,
                       build_control_frame(CommandType::Cmd, attempt.next_sequence(), kGeneralCommandSet,
                                           kHandshakeId, payload))) {
        if (live_trace_enabled()) {
            live_trace("handshake request sent, waiting up to " + std::to_string(timeout_ms) + "ms for ACK");
        }
        const auto deadline = after_milliseconds(timeout_ms);
        while (DriverClock::now() < deadline) {
            if (stop_requested()) {
                return stopped_here();
            }
            const auto datagram = gnss::udp_receive(
                attempt.command_socket, std::min(timings_.receive_wait_ms, milliseconds_until(deadline)));
            if (!datagram) {
                continue;
            }
            live_trace("received something during handshake wait, from", datagram->address, datagram->port);
            const auto frame = parse_control_frame(datagram->bytes);
            if (!frame) {
                live_trace("  -> failed to parse as a control frame (bad CRC/SOF/length)");
                continue;
            }
            if (live_trace_enabled()) {
                live_trace(std::string("  -> parsed frame: type=") + command_type_name(frame->command_type) +
                           " cmd_set=" + std::to_string(frame->command_set) +
                           " cmd_id=" + std::to_string(frame->command_id));
            }
            // Broadcasts and other frames can arrive on the same socket and are passed over. The
            // sequence number is not compared, so a handshake Ack from this address counts
            // whichever request it answers, a direct probe included.
            if (frame->command_type == static_cast<std::uint8_t>(CommandType::Ack) &&
                frame->command_set == kGeneralCommandSet && frame->command_id == kHandshakeId &&
                datagram->address == attempt.device.address) {
                const auto return_code = parse_return_code(frame->payload);
                if (live_trace_enabled()) {
                    live_trace("  -> handshake response ret_code=" +
                               (return_code ? std::to_string(*return_code) : std::string("parse-failed")));
                }
                // An unreadable return code compares unequal to 0 and counts as a refusal. The
                // loop ends in either case, so a refusal is reported at once and not after the
                // timeout.
                acknowledged = return_code == 0;
                break;
            }
        }
    }
    if (!acknowledged) {
        // A stop during the last wait must not be recorded as a handshake failure.
        if (stop_requested()) {
            return stopped_here();
        }
        if (live_trace_enabled()) {
            live_trace("handshake FAILED (no valid ACK within " + std::to_string(timeout_ms) + "ms)");
        }
        record_failure(handshake_failure_text(timeout_ms));
        return StepEnd::Done;
    }
    live_trace("handshake OK");
    accepted_.exchange(true);
    return stop_requested() ? stopped_here() : StepEnd::Continue;
}

}  // namespace zavrin::livox_avia
