// Streaming steps of an Avia connection attempt: the data and IMU sockets, and the loop that
// moves every datagram of the device into the packet ring.

#include "livox_avia/live_avia_attempt.hpp"
#include "livox_avia/live_avia_messages.hpp"
#include "livox_avia/live_trace.hpp"
#include "livox_avia/livox_control_protocol.hpp"
#include "platform/host_clock.hpp"

#include <utility>

namespace zavrin::livox_avia {

namespace {

constexpr std::uint8_t kStartSampling = 1;
constexpr std::uint8_t kStopSampling = 0;

// Bounds one socket's share of a round so a flood on one port cannot starve the others or the
// heartbeat; the receive buffers hold the rest until the next round.
constexpr int kMaxDatagramsPerDrain = 1024;

// The capture thread did not run for this long at least between two rounds: the host sent the
// device no heartbeat, and a device drops a host it has not heard from for a few seconds.
constexpr std::uint64_t kHostHeldNs = 1'000'000'000;
// How far before and after such a hold the device's last datagram may have been sent for the hold
// to be why the stream fell silent: its stamps tell that time within milliseconds; where they
// cannot tell, its receive time stands in, once the backlog after the hold was read.
constexpr std::uint64_t kHoldSentBeforeNs = 100'000'000;
constexpr std::uint64_t kHoldSentAfterNs = 500'000'000;

}  // namespace

void LiveAviaSource::tell_points_silent(Attempt& attempt) {
    // What the socket refused after the datagram read last was sent after it, and no datagram
    // came to tell it: the stream ran on that much longer.
    const std::uint32_t refused_after = gnss::udp_take_refused(attempt.data_socket);
    refused_not_told_ += refused_after;
    const std::uint64_t sent_ns = point_send_times_.last_sent_ns(refused_after, platform::host_now_ns());
    points_host_held_ns_.exchange(host_held_when(sent_ns));
    points_silent_since_.exchange(sent_ns);
}

std::uint64_t LiveAviaSource::host_held_when(std::uint64_t sent_ns) const {
    if (!host_hold_ || sent_ns + kHoldSentBeforeNs < host_hold_->from_ns ||
        sent_ns > host_hold_->to_ns + kHoldSentAfterNs) {
        return 0;
    }
    return host_hold_->to_ns - host_hold_->from_ns;
}

void LiveAviaSource::keep_untold_refusals(Attempt& attempt) {
    refused_not_told_ +=
        gnss::udp_take_refused(attempt.data_socket) + gnss::udp_take_refused(attempt.imu_socket);
}

LiveAviaSource::StepEnd LiveAviaSource::open_data_sockets(Attempt& attempt) {
    attempt.data_socket = gnss::open_udp_socket();
    attempt.imu_socket = gnss::open_udp_socket();
    gnss::udp_set_receive_buffer(attempt.data_socket, kDataReceiveBufferBytes);
    gnss::udp_set_receive_buffer(attempt.imu_socket, kImuReceiveBufferBytes);
    if (!gnss::udp_bind(attempt.data_socket, config_.data_port) ||
        !gnss::udp_bind(attempt.imu_socket, config_.imu_port)) {
        record_failure(data_ports_failure_text(config_.data_port, config_.imu_port));
        return StepEnd::Done;
    }
    return StepEnd::Continue;
}

LiveAviaSource::StepEnd LiveAviaSource::stream(Attempt& attempt) {
    send_request(attempt, kGeneralCommandSet, kSamplingId, byte_payload(kStartSampling));
    store_phase(Phase::Sampling);
    const auto heartbeat_period = std::chrono::milliseconds(timings_.heartbeat_period_ms);
    const auto stream_silence = std::chrono::milliseconds(timings_.stream_silence_ms);
    auto last_heartbeat = DriverClock::now() - heartbeat_period;
    // Each stream has until then to bring its next datagram: first the time a device takes to
    // start streaming, then, once it flows, the time it may stay silent.
    auto points_due = after_milliseconds(timings_.silence_limit_ms);
    auto imu_due = points_due;
    bool points_flowed = false;
    // Since when the point stream that flowed has been silent, while the connection is kept.
    bool lost = false;
    auto lost_since = DriverClock::now();
    // A broadcast of the device while it is lost: it dropped the connection (it restarted, or it
    // stopped hearing the heartbeats) and must be connected anew.
    bool device_broadcast = false;
    heard_broadcast_.reset();
    // The device's clock may have been set since the last connection.
    point_send_times_.restart();
    host_hold_.reset();
    std::uint64_t round_began_ns = platform::host_now_ns();

    const auto take_point = [&](gnss::UdpDatagram&& datagram) {
        points_flowed = true;
        points_due = DriverClock::now() + stream_silence;
        lost = false;
        const std::uint64_t received_ns = platform::host_now_ns();
        point_send_times_.note(datagram.bytes, received_ns);
        note_point_datagram(push_datagram(std::move(datagram), received_ns));
    };

    while (!stop_requested()) {
        const std::uint64_t previous_round_ns = std::exchange(round_began_ns, platform::host_now_ns());
        if (round_began_ns - previous_round_ns >= kHostHeldNs) {
            host_hold_ = HostHold{previous_round_ns, round_began_ns};
        }
        if (DriverClock::now() - last_heartbeat >= heartbeat_period) {
            send_request(attempt, kGeneralCommandSet, kHeartbeatId, {});
            last_heartbeat = DriverClock::now();
        }

        // Silence is judged as of the moment the sockets began to be drained: a thread held up
        // anywhere in the round (a process stopped, a starved machine) finds what waited for it on
        // every socket before a stream counts as silent, so a stall of the host's own making is
        // no silence of the device's.
        const auto now = DriverClock::now();
        bool any_datagram = false;
        for (int i = 0; i < kMaxDatagramsPerDrain; ++i) {
            auto datagram = gnss::udp_receive(attempt.data_socket, 0);
            if (!datagram) {
                break;
            }
            any_datagram = true;
            if (datagram->address == attempt.device.address) {
                take_point(std::move(*datagram));
            } else {
                live_trace("point packet from an unexpected address, discarded");
            }
        }
        for (int i = 0; i < kMaxDatagramsPerDrain; ++i) {
            auto datagram = gnss::udp_receive(attempt.imu_socket, 0);
            if (!datagram) {
                break;
            }
            any_datagram = true;
            if (datagram->address == attempt.device.address) {
                update_device_status(datagram->bytes);
                imu_due = DriverClock::now() + stream_silence;
                note_imu_datagram(push_datagram(std::move(*datagram), platform::host_now_ns()));
            } else {
                live_trace("IMU packet from an unexpected address, discarded");
            }
        }
        // Heartbeat replies and anything else on the command port are read and thrown away, but
        // for broadcasts: a device that broadcasts is no longer connected, and tells its code.
        for (int i = 0; i < kMaxDatagramsPerDrain; ++i) {
            auto datagram = gnss::udp_receive(attempt.command_socket, 0);
            if (!datagram) {
                break;
            }
            any_datagram = true;
            if (datagram->address == attempt.device.address && hear_broadcast(*datagram)) {
                std::lock_guard lock(broadcast_code_mutex_);
                broadcast_code_ = heard_broadcast_->code;
                device_broadcast = true;
            }
        }
        if (!any_datagram) {
            // A slow stream arrives mostly here, so this datagram counts as flowing too; a device
            // streaming below the idle-wait rate would otherwise be torn down as silent.
            auto datagram = gnss::udp_receive(attempt.data_socket, timings_.idle_wait_ms);
            if (datagram && datagram->address == attempt.device.address) {
                take_point(std::move(*datagram));
            }
        }

        if (points_flowed) {
            pattern_change_pending_ = false;
        }
        if (now > points_due && !points_flowed) {
            send_request(attempt, kGeneralCommandSet, kSamplingId, byte_payload(kStopSampling));
            // A device that falls silent after a pattern change does so by itself; one that never
            // sent a datagram since the source started has its data stopped on the way here.
            if (!data_arrived_.load() && !pattern_change_pending_) sampled_in_vain_.exchange(true);
            live_trace(pattern_change_pending_
                           ? "still silent after a scan-pattern change -- tearing down and reconnecting"
                           : "no point data since sampling started -- tearing down and reconnecting");
            return StepEnd::Reconnect;
        }
        if (now > points_due && !lost) {
            // The connection is kept, heartbeats and all: a stream that stalled flows on by itself.
            live_trace("the point stream stopped -- the device is lost, listening for it");
            tell_points_silent(attempt);
            lost = true;
            lost_since = now;
            device_broadcast = false;
        }
        if (lost &&
            (device_broadcast || now - lost_since > std::chrono::milliseconds(timings_.lost_listen_ms))) {
            live_trace(device_broadcast ? "the lost device broadcasts -- connecting to it anew"
                                        : "the lost device did not stream again -- looking for it again");
            send_request(attempt, kGeneralCommandSet, kSamplingId, byte_payload(kStopSampling));
            return StepEnd::Lost;
        }
        // The IMU counts as stopped only while points still flow: when both stop, the device is
        // lost, which says it all.
        const bool points_flowing = points_due - now > stream_silence / 2;
        if (now > imu_due && points_flowing && imu_silent_since_.load() == kNotSilent) {
            live_trace("the IMU stream stopped while points flow");
            imu_silent_since_.exchange(last_imu_ns_);
        }
    }
    send_request(attempt, kGeneralCommandSet, kSamplingId, byte_payload(kStopSampling));
    send_request(attempt, kGeneralCommandSet, kDisconnectId, {});
    return stopped_here();
}

}  // namespace zavrin::livox_avia
