#pragma once

#include "deliverables/gnss_raw_export.hpp"
#include "mapping/mapping_worker.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::desktop {

// Per-point map times (seconds since the first scan) as LAS adjusted standard GPS time when the
// worker knows how its clock maps to the host's; otherwise unchanged. The flag says which.
struct MapPointTimes {
    std::vector<double> times;
    bool adjusted_gps = false;
};
MapPointTimes adjusted_gps_times(std::vector<double> seconds, const std::optional<CameraClockInfo>& clock);

// The worker's map written as PLY, PCD, LAS, LAZ or E57 by the path's extension, after the
// pending loop-closure rebuilds are applied. Shared by every bridge that exports a map.
ExportOutcome export_map(MappingWorker& worker, const std::filesystem::path& path);

}  // namespace zavrin::desktop
