#pragma once

// Point times of a live map as the LAS files want them.

#include "mapping/mapping_worker.hpp"

#include <optional>
#include <vector>

namespace zavrin::capture {

struct AdjustedGpsTimes {
    std::vector<double> times;
    bool adjusted_standard = false;  // false: the point times unchanged
};

// With the feed's clock mapping, each point time (s since the feed origin) becomes adjusted
// standard GPS time: UTC ns since 1970 from the mapping, the GPS epoch removed, the 18 leap
// seconds added and 1e9 s removed. Without it the times pass unchanged.
AdjustedGpsTimes adjusted_gps_times(const std::vector<double>& point_times,
                                    const std::optional<desktop::CameraClockInfo>& clock);

}  // namespace zavrin::capture
