#pragma once

#include "domain/gnss_fix.hpp"
#include "replay/telemetry_timeline.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::replay {

// The replay screen's sensor panels at the cursor's host time t. Texts are UTF-8 with fixed
// decimals; "—" stands for a value the recording does not give there.

std::string gnss_status_text(const TelemetryTimeline& telemetry, std::uint64_t t);
// The fix of a row, for the fix texts every screen shares (domain/gnss_fix_texts.hpp), which the
// replay shows with gnss::kReplayFixMetreDecimals.
std::optional<gnss::GnssFix> fix_of(const std::optional<GnssFixRow>& row);
std::string gnss_time_since_fix_text(const std::optional<GnssFixRow>& row, std::uint64_t t);

std::string imu_status_text(std::uint64_t samples);
std::string imu_accel_text(const std::optional<domain::ImuSample>& sample);
std::string imu_gyro_text(const std::optional<domain::ImuSample>& sample);
// The sample rate over the two seconds up to t.
std::string imu_rate_text(const TelemetryTimeline& telemetry, std::uint64_t t);

}  // namespace zavrin::replay
