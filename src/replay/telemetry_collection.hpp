#pragma once

#include "domain/raw_packet.hpp"
#include "replay/telemetry_timeline.hpp"

#include <span>
#include <vector>

namespace zavrin::replay {

struct TelemetryRows {
    std::vector<domain::ImuSample> imu_samples;  // in packet order
    std::vector<GnssFixRow> gnss_rows;           // in packet order
};

// The IMU samples and GNSS fixes of a session's packets, for TelemetryTimeline::assign. Each
// packet's data-type byte is read first and only IMU (6) and GNSS-fix (0xF1) packets are
// decoded; packets that do not decode are skipped.
TelemetryRows collect_telemetry(std::span<const domain::RawPacket> packets);

}  // namespace zavrin::replay
