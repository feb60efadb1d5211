// Streaming steps of an Avia connection attempt: the data and IMU sockets, and the loop that
// moves every datagram of the device into the packet ring.

#include "livox_avia/live_avia_attempt.hpp"
#include "livox_avia/live_avia_messages.hpp"
#include "livox_avia/live_trace.hpp"
#include "livox_avia/livox_control_protocol.hpp"

namespace zavrin::livox_avia {

namespace {

constexpr std::uint8_t kStartSampling = 1;
constexpr std::uint8_t kStopSampling = 0;

// Bounds one socket's share of a round so a flood on one port cannot starve the others or the
// heartbeat; the receive buffers hold the rest until the next round.
constexpr int kMaxDatagramsPerDrain = 1024;

}  // namespace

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

    const auto take_point = [&](gnss::UdpDatagram&& datagram) {
        points_flowed = true;
        points_due = DriverClock::now() + stream_silence;
        lost = false;
        note_point_datagram(push_datagram(std::move(datagram)));
    };

    while (!stop_requested()) {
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
                note_imu_datagram(push_datagram(std::move(*datagram)));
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
            points_silent_since_.exchange(last_point_ns_);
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
