/*
 * Shifts point times from the feed's origin to adjusted standard GPS time, or copies them when no
 * clock mapping is given.
 */
#include "capture/live_export.hpp"

#include <cmath>

namespace zavrin::capture {

AdjustedGpsTimes adjusted_gps_times(const std::vector<double>& point_times,
                                    const std::optional<desktop::CameraClockInfo>& clock) {
    AdjustedGpsTimes out;
    if (!clock) {
        out.times = point_times;
        return out;
    }
    constexpr double kGpsEpochUnixSeconds = 315'964'800.0;
    constexpr double kGpsMinusUtcSeconds = 18.0;
    constexpr double kAdjustedStandardOffset = 1'000'000'000.0;
    out.adjusted_standard = true;
    out.times.reserve(point_times.size());
    for (const double t : point_times) {
        // The three terms are added as whole nanoseconds, so the sum is exact and only its result
        // is rounded to a double.
        const auto since_origin = static_cast<std::int64_t>(std::llround(t * 1e9));
        const std::int64_t ns =
            static_cast<std::int64_t>(clock->time_origin) + since_origin + clock->host_minus_device;
        // A UTC time of 1,700,000,000 s becomes 384,035,218 s.
        out.times.push_back(static_cast<double>(ns) * 1e-9 - kGpsEpochUnixSeconds + kGpsMinusUtcSeconds -
                            kAdjustedStandardOffset);
    }
    return out;
}

}  // namespace zavrin::capture
