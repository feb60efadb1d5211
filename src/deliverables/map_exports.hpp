#pragma once

#include "deliverables/gnss_raw_export.hpp"
#include "deliverables/session_qa.hpp"
#include "domain/packet_format.hpp"
#include "mapping/mapping_worker.hpp"
#include "pointfiles/map_point_attributes.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

// Per-point map times (seconds since the first scan) as LAS adjusted standard GPS time when the
// worker knows how its clock maps to the host's; otherwise unchanged. The flag says which.
struct MapPointTimes {
    std::vector<double> times;
    bool adjusted_gps = false;
};
MapPointTimes adjusted_gps_times(std::vector<double> seconds, const std::optional<CameraClockInfo>& clock);

// The worker's map copied under its lock after the pending loop-closure rebuilds are applied,
// with its point times converted, so that another thread can write it while mapping goes on.
struct MapCopy {
    MappingWorker::MapSnapshot map;
    MapPointTimes times;
};
MapCopy copy_map(MappingWorker& worker);
// PLY, PCD, LAS, LAZ or E57 by the path's extension; `extra_attributes` are per-point values
// for the formats that carry them.
bool write_map_copy(const MapCopy& copy, const std::filesystem::path& path,
                    std::span<const ExtraAttribute> extra_attributes = {});
// In earth coordinates (see export_georeferenced_map). On success `crs_name` names the system
// written; on failure `error` holds the writer's or the coordinate system's sentence.
bool write_georeferenced_map_copy(const MapCopy& copy, const gnss::Georeference& georeference,
                                  const std::filesystem::path& path, const std::string& crs_definition,
                                  std::string& error, std::string& crs_name,
                                  std::span<const ExtraAttribute> extra_attributes = {});

// What the session's quality report is made from, copied from the worker's read-outs.
struct SessionQaInputs {
    MappingStatus status;
    std::vector<TimedPose> trajectory;
    gnss::Georeference alignment;
    std::vector<gnss::FixTrackRow> fix_track;
    std::array<double, 3> lever_arm_m{};
    // What of the session could not be read or mapped, as a sentence; empty when it was read
    // whole. The report then says that it covers only the rest.
    std::string not_read;
    // The session's point packets and those of them the mapping could not date: the report
    // says what of it the map holds.
    domain::ClockModeTally clock_modes;
    // What the session file lacks of what the device sent, as its capture stored it; empty for
    // a file that holds no such record.
    std::optional<recording::RecordingLoss> recording_loss;
    // The stretches of it without LiDAR data and without IMU data, as its capture stored them;
    // empty for a file that holds no such record.
    std::optional<recording::RecordingGaps> recording_gaps;
};
SessionQaInputs copy_session_qa_inputs(const MappingWorker& worker, const MappingStatus& status);
// "2152 of 4592 point packets were not mapped: the device's clock mode PPS+GPS (packed UTC) is
// not supported", or "none of the 4592 point packets were mapped: ..."; empty when every point
// packet could be dated.
std::string unmapped_points_text(const domain::ClockModeTally& tally);
bool write_session_qa(const SessionQaInputs& inputs, const std::filesystem::path& path);

// The worker's map written as PLY, PCD, LAS, LAZ or E57 by the path's extension, after the
// pending loop-closure rebuilds are applied. Shared by every bridge that exports a map.
ExportOutcome export_map(MappingWorker& worker, const std::filesystem::path& path);
// The trajectory every screen exports: the keyframe poses, so that a live capture and the replay
// of its session write the same file.
std::vector<TimedPose> exported_trajectory(const MappingWorker& worker);
// The poses as TUM text, whatever the extension; refused without poses.
ExportOutcome write_exported_trajectory(const std::vector<TimedPose>& poses,
                                        const std::filesystem::path& path);
// Both of the above.
ExportOutcome export_trajectory(const MappingWorker& worker, const std::filesystem::path& path);
// The map in earth coordinates once aligned: ENU PLY, or LAS, LAZ or E57 in `crs_definition`
// (the UTM zone of the alignment origin when empty).
ExportOutcome export_georeferenced_map(MappingWorker& worker, const std::filesystem::path& path,
                                       const std::string& crs_definition);
// The keyframe trajectory in ENU and WGS84 as CSV, once aligned.
ExportOutcome export_georeferenced_trajectory(MappingWorker& worker, const std::filesystem::path& path);

}  // namespace zavrin::desktop
