#pragma once

#include "deliverables/gnss_raw_export.hpp"
#include "mapping/mapping_worker.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
// The keyframe trajectory as TUM text, whatever the extension.
ExportOutcome export_trajectory(const MappingWorker& worker, const std::filesystem::path& path);
// The map in earth coordinates once aligned: ENU PLY, or LAS, LAZ or E57 in `crs_definition`
// (the UTM zone of the alignment origin when empty).
ExportOutcome export_georeferenced_map(MappingWorker& worker, const std::filesystem::path& path,
                                       const std::string& crs_definition);
// The keyframe trajectory in ENU and WGS84 as CSV, once aligned.
ExportOutcome export_georeferenced_trajectory(MappingWorker& worker, const std::filesystem::path& path);

}  // namespace zavrin::desktop
