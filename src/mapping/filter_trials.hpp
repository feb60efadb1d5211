#pragma once

// Settling the start orientation of a remap: the filter runs over the first seconds of the
// session in throw-away feeds, and the gravity direction it ends with says how far the start
// was tilted.

#include "domain/raw_packet.hpp"
#include "mapping/mapping_config.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <span>

namespace zavrin::desktop {

using TrialOutcome = std::optional<Eigen::Vector3d>;  // unit gravity direction, map frame

struct StartOrientationResult {
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    double tilt_deg = 0.0;
};
using StartOrientation = std::optional<StartOrientationResult>;

// The stretch of a session a trial replays: the packets within window_s of the first packet's
// host time, and of those none later than settle_s after the filter began to track. The gravity
// of a filter that tracks settles within seconds, so a settle span keeps the cost of a trial
// bounded wherever in the window tracking begins.
struct TrialSpan {
    double window_s = 90.0;
    double settle_s = std::numeric_limits<double>::infinity();
};

// Hands the session's packets in time order, from its first, to the visitor until it returns
// false or the session ends; each trial calls it once. A session too long to hold replays from
// its file.
using TrialPacketVisitor = std::function<bool(const domain::RawPacket&)>;
using TrialPackets = std::function<void(const TrialPacketVisitor&)>;

// One trial without keyframes from the given start orientation over the span's packets.
// Nothing when the feed is not tracking at the end or its gravity is shorter than 1 m/s^2, or
// when `cancelled` is set while it runs.
TrialOutcome run_filter_trial(const TrialPackets& packets, MappingConfig config,
                              const Eigen::Quaterniond& start, TrialSpan span,
                              const std::atomic<bool>* cancelled = nullptr);
TrialOutcome run_filter_trial(std::span<const domain::RawPacket> packets, MappingConfig config,
                              const Eigen::Quaterniond& start, TrialSpan span,
                              const std::atomic<bool>* cancelled = nullptr);

// Angle in degrees between a gravity direction and straight down.
double gravity_tilt_deg(const Eigen::Vector3d& g);

// Two trials: the first measures the tilt (refused above 15 degrees), the second refines it.
StartOrientation find_start_orientation(const TrialPackets& packets, const MappingConfig& config,
                                        TrialSpan span, const std::atomic<bool>* cancelled = nullptr);
StartOrientation find_start_orientation(std::span<const domain::RawPacket> packets,
                                        const MappingConfig& config, TrialSpan span,
                                        const std::atomic<bool>* cancelled = nullptr);

// The packets of a span as a trial replays them.
TrialPackets trial_packets_of(std::span<const domain::RawPacket> packets);

}  // namespace zavrin::desktop
