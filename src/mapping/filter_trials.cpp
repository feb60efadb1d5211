/*
 * Replays the start of a session through a fresh feed and reads off the gravity direction its
 * filter ends with. The search for a start orientation does this twice, first from identity and
 * then from the orientation corrected by the first result. Both runs call the same packet source,
 * so it must begin again from the first packet on each call. The overloads taking a span wrap it
 * in such a source and share the rest.
 */
#include "mapping/filter_trials.hpp"

#include "domain/packet_codec.hpp"
#include "domain/sensor_clock.hpp"
#include "mapping/mapping_feed.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace zavrin::desktop {
namespace {

// The shortest rotation taking g to straight down; a g of (0, 0, -1) gives identity. Since g is in
// the map frame, callers multiply it on the left of the orientation.
Eigen::Quaterniond correction_of(const Eigen::Vector3d& g) {
    return Eigen::Quaterniond::FromTwoVectors(g, Eigen::Vector3d(0.0, 0.0, -1.0));
}

}  // namespace

// The returned function holds only the span, so the packets themselves must outlive it.
TrialPackets trial_packets_of(std::span<const domain::RawPacket> packets) {
    return [packets](const TrialPacketVisitor& visit) {
        for (const domain::RawPacket& packet : packets)
            if (!visit(packet)) return;
    };
}

TrialOutcome run_filter_trial(const TrialPackets& packets, MappingConfig config,
                              const Eigen::Quaterniond& start, TrialSpan span,
                              const std::atomic<bool>* cancelled) {
    config.keyframes_enabled = false;
    config.start_orientation = start;
    // Refuses a NaN window as well as a negative one.
    if (!(span.window_s >= 0.0)) {
        return std::nullopt;
    }
    MappingFeed feed(config);
    domain::SensorClock clock;
    const double window_ns = span.window_s * 1e9;
    const double settle_ns = span.settle_s * 1e9;
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> tracking_since;
    bool stopped = false;
    packets([&](const domain::RawPacket& packet) {
        // Relaxed order is enough, as the flag guards no other data. `stopped` tells a cancelled
        // run from one that reached the end of its span, since both return false.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        if (!first) first = packet.host_time_ns;
        // An earlier host time than the first ends the replay; it is tested first because the
        // unsigned difference would wrap.
        if (packet.host_time_ns < *first || static_cast<double>(packet.host_time_ns - *first) > window_ns) {
            return false;
        }
        // Looked at before this packet is fed, so tracking that begins with one packet is dated by
        // the next. It is set once: losing track later doesn't restart the settle span.
        if (!tracking_since && feed.tracking_state == TrackingState::Tracking) {
            tracking_since = packet.host_time_ns;
        }
        // With the default infinite settle time this never holds, and the window alone ends the
        // run.
        if (tracking_since && packet.host_time_ns >= *tracking_since &&
            static_cast<double>(packet.host_time_ns - *tracking_since) > settle_ns) {
            return false;
        }
        std::optional<domain::DecodedPacket> decoded =
            domain::decode_packet(packet.bytes, packet.host_time_ns);
        if (!decoded) {
            return true;
        }
        clock.apply(&*decoded, packet.host_time_ns);
        if (auto* imu = std::get_if<domain::ImuReading>(&*decoded)) {
            feed.addImu(domain::to_imu_sample(*imu));
        } else if (auto* points = std::get_if<std::vector<domain::DecodedPoint>>(&*decoded)) {
            feed.addScan(*points);
        }
        return true;
    });
    if (stopped || !first || feed.tracking_state != TrackingState::Tracking) {
        return std::nullopt;
    }
    const Eigen::Vector3d g = feed.gravity();
    // Also refuses a NaN norm, and keeps the division below away from zero.
    if (!(g.norm() >= 1.0)) {
        return std::nullopt;
    }
    return Eigen::Vector3d(g / g.norm());
}

TrialOutcome run_filter_trial(std::span<const domain::RawPacket> packets, MappingConfig config,
                              const Eigen::Quaterniond& start, TrialSpan span,
                              const std::atomic<bool>* cancelled) {
    return run_filter_trial(trial_packets_of(packets), std::move(config), start, span, cancelled);
}

double gravity_tilt_deg(const Eigen::Vector3d& g) {
    // Expects a unit vector: z = -1 gives 0 degrees, z = 0 gives 90. The clamp absorbs rounding
    // just past 1, for which acos would return NaN.
    return std::acos(std::clamp(-g.z(), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

StartOrientation find_start_orientation(std::span<const domain::RawPacket> packets,
                                        const MappingConfig& config, TrialSpan span,
                                        const std::atomic<bool>* cancelled) {
    if (packets.empty()) {
        return std::nullopt;
    }
    return find_start_orientation(trial_packets_of(packets), config, span, cancelled);
}

StartOrientation find_start_orientation(const TrialPackets& packets, const MappingConfig& config,
                                        TrialSpan span, const std::atomic<bool>* cancelled) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    const TrialOutcome first = run_filter_trial(packets, config, q, span, cancelled);
    if (!first) {
        return std::nullopt;
    }
    const double tilt = gravity_tilt_deg(*first);
    if (tilt > 15.0) {
        return std::nullopt;
    }
    q = (correction_of(*first) * q).normalized();
    const TrialOutcome second = run_filter_trial(packets, config, q, span, cancelled);
    // Without a second result the orientation from the first trial stands.
    if (second) {
        q = (correction_of(*second) * q).normalized();
    }
    // The tilt reported is the one measured from identity, not what remained after the correction.
    return StartOrientationResult{q, tilt};
}

}  // namespace zavrin::desktop
