#pragma once

#include "domain/decoded_packet.hpp"
#include "domain/gnss_fix.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zavrin::replay {

// A receiver fix with the host receive time of the packet that carried it.
struct GnssFixRow {
    gnss::GnssFix fix;
    std::uint64_t host_time_ns = 0;
};

struct ImuRate {
    double rate_hz = 0.0;
    std::uint64_t samples = 0;
};

// One point of the IMU plot: position in the window (0 start, 1 end) and the norms of the
// acceleration (m/s^2) and rotation rate (rad/s).
struct ImuTracePoint {
    double u = 0.0;
    double accel = 0.0;
    double gyro = 0.0;
};

// A session's IMU samples and GNSS fixes in host-time order, with the lookups behind the
// replay screen's sensor panels, the IMU plot and the RINEX export.
struct TelemetryTimeline {
    std::vector<domain::ImuSample> imu_samples;  // ascending by host_time_ns
    std::vector<GnssFixRow> gnss_rows;           // ascending by host_time_ns

    void clear();
    // Takes both lists and sorts each by host time (stable).
    void assign(std::vector<domain::ImuSample> samples, std::vector<GnssFixRow> rows);
    // The last sample or fix at or before t.
    std::optional<domain::ImuSample> sample_at(std::uint64_t t) const;
    std::optional<GnssFixRow> fix_at(std::uint64_t t) const;
    // Samples in [t - window, t] (clamped at 0) over the whole window's length.
    ImuRate rate_over(std::uint64_t t, std::uint64_t window_ns) const;
    // The samples of [t - window, t], decimated to at most max_points points.
    std::vector<ImuTracePoint> trace(std::uint64_t t, std::uint64_t window_ns,
                                     std::uint64_t max_points) const;
    // Mean latitude, longitude and ellipsoidal height of the fixes marked OK.
    std::optional<gnss::GnssFix> mean_valid_fix() const;
};

}  // namespace zavrin::replay
