#pragma once

// The Sequoia stills of a recorded scan, made into deliverables: the NDVI/NDRE rasters of every
// capture, one per-point layer per band plus NDVI and NDRE for the map file, the operator's
// summary and the stills that were not used. The stills lie beside the session file, in the
// folder named after the file with ".sequoia" appended, with "sequoia.json" holding the camera's
// clock offsets against the host.

#include "multispectral/sequoia_projection.hpp"
#include "rig/rig_calibration.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

// The scan clock of a remapped session: host ns since 1970 = host_origin_ns + first_scan_ns +
// scan time in ns.
struct ScanClock {
    std::int64_t first_scan_ns = 0;
    std::int64_t host_origin_ns = 0;
};

// One per-point float attribute of the map file; `values` views the array of the same index in
// the owning result's layer_values.
struct PointLayer {
    std::string name;
    std::string description;
    std::span<const float> values;
};

struct SequoiaStillsResult {
    std::vector<std::vector<float>> layer_values;  // one array per layer, one value per map point
    std::vector<std::string> layer_names;
    std::vector<std::string> layer_descriptions;
    std::vector<PointLayer> layers;  // filled only when at least one still was used
    std::string summary;
    std::vector<std::string> stills_not_used;

    SequoiaStillsResult() = default;
    SequoiaStillsResult(SequoiaStillsResult&&) noexcept = default;
    SequoiaStillsResult& operator=(SequoiaStillsResult&&) noexcept = default;
    // A copy's layers view the copy's own arrays, never the original's.
    SequoiaStillsResult(const SequoiaStillsResult& other);
    SequoiaStillsResult& operator=(const SequoiaStillsResult& other);
};

// Entry point for the deliverables job. Inputs: the session file, the folder that receives the
// index rasters ("sequoia-indices" of the deliverables), the map points in map order, the
// loop-corrected trajectory in time order, the scan clock when known and the rig calibration.
// Outputs: `rasters_written` (set to 0 first, then the number of index rasters written, also
// when no result comes back); the result on success; otherwise `message` holds the operator
// sentence saying why, or stays untouched when the session has no stills folder. Runs on the
// caller's thread; the projection starts and joins its own workers.
std::optional<SequoiaStillsResult> project_sequoia_stills(
    const std::filesystem::path& session_path, const std::filesystem::path& index_folder,
    std::uint64_t& rasters_written, std::span<const Eigen::Vector3d> map_points,
    std::span<const camera::TrajectorySample> trajectory, const std::optional<ScanClock>& scan_clock,
    const RigCalibration& rig, std::string& message);

// "camera_minus_host_us" of an offset object (integer, unsigned or a float truncated toward
// zero); nothing for anything else, null included.
std::optional<std::int64_t> read_sequoia_clock_offset(const nlohmann::json& value);

// "RedEdge" for "Red edge", any other name unchanged.
std::string band_layer_name(const std::string& band_name);

std::optional<std::size_t> find_band_index(const camera::SequoiaProjection& projection,
                                           const std::string& band_name);

}  // namespace zavrin::desktop
