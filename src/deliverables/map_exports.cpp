/*
 * Takes copies of the mapping worker's state and writes them as map files, trajectories and the
 * session's quality report. A map export has two stages: copy_map settles the worker's rebuilds,
 * takes a snapshot and converts its times, then a write function works from that copy alone. The
 * georeferenced exports first refresh the alignment and refuse unless it is complete. The export
 * functions answer with an ExportOutcome, the lower write functions with a bool.
 */
#include "deliverables/map_exports.hpp"

#include "deliverables/georeferenced_exports.hpp"
#include "deliverables/session_qa_report.hpp"
#include "pointfiles/map_writers.hpp"

#include <cmath>

namespace zavrin::desktop {

namespace {

// Unix time at which GPS time starts; subtracting it moves a host time to the GPS epoch.
constexpr double kGpsEpochUnixSeconds = 315'964'800.0;
// GPS time does not insert leap seconds and so runs ahead of Unix time, hence the addition. The
// value is fixed and not looked up per session.
constexpr double kLeapSeconds = 18.0;
// Adjusted standard GPS time is GPS seconds minus this offset, which keeps the stored numbers
// smaller and their resolution finer.
constexpr double kAdjustedStandardOffset = 1'000'000'000.0;

// Keeps the order of the points, because intensities, colours, flags and times are matched to them
// by index.
std::vector<Vec3d> map_points(const std::vector<Eigen::Vector3d>& points) {
    std::vector<Vec3d> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back({p.x(), p.y(), p.z()});
    return out;
}

}  // namespace

// Without a clock, or without times, the values pass through with adjusted_gps left false, which
// tells the writers that they still count from the first scan.
MapPointTimes adjusted_gps_times(std::vector<double> seconds, const std::optional<CameraClockInfo>& clock) {
    MapPointTimes out;
    if (!clock || seconds.empty()) {
        out.times = std::move(seconds);
        return out;
    }
    for (double& t : seconds) {
        // The sum is made in integer nanoseconds. As doubles, Unix times of this size are about
        // 256 ns apart, so here rounding to that grid happens once, after the exact sum, and not
        // at each addition.
        const auto ns = static_cast<std::int64_t>(std::llround(t * 1e9));
        const std::int64_t host =
            static_cast<std::int64_t>(clock->time_origin) + ns + clock->host_minus_device;
        // A host time of 1,700,000,000 s becomes 1,384,035,200 s after the epoch, 1,384,035,218 s
        // with leap seconds and 384,035,218 s once adjusted.
        t = static_cast<double>(host) * 1e-9 - kGpsEpochUnixSeconds + kLeapSeconds - kAdjustedStandardOffset;
    }
    out.times = std::move(seconds);
    out.adjusted_gps = true;
    return out;
}

MapCopy copy_map(MappingWorker& worker) {
    worker.collectRebuild();
    MapCopy copy{worker.mapSnapshot(), {}};
    // The times are moved out of the snapshot, so afterwards copy.times holds them and
    // copy.map.times must not be used.
    copy.times = adjusted_gps_times(std::move(copy.map.times), worker.cameraClockInfo());
    return copy;
}

bool write_map_copy(const MapCopy& copy, const std::filesystem::path& path,
                    std::span<const ExtraAttribute> extra_attributes) {
    const std::vector<Vec3f> colours(copy.map.colours.begin(), copy.map.colours.end());
    return write_map_cloud(path, map_points(copy.map.points), copy.map.intensities, colours, copy.map.flags,
                           {}, extra_attributes, copy.times.times, copy.times.adjusted_gps);
}

// Either make_export_crs or the writer fills `error`. `crs_name` is set only after a successful
// write, so on failure it keeps what the caller had in it.
bool write_georeferenced_map_copy(const MapCopy& copy, const gnss::Georeference& georeference,
                                  const std::filesystem::path& path, const std::string& crs_definition,
                                  std::string& error, std::string& crs_name,
                                  std::span<const ExtraAttribute> extra_attributes) {
    // The coordinate system is made on the writing thread: its projection context stays there.
    const auto crs = make_export_crs(crs_definition, georeference, error);
    if (!crs) return false;
    const std::vector<Vec3f> colours(copy.map.colours.begin(), copy.map.colours.end());
    if (!write_georeferenced_ply(path, map_points(copy.map.points), georeference, &*crs, error,
                                 copy.map.intensities, colours, copy.map.flags, extra_attributes,
                                 copy.times.times, copy.times.adjusted_gps))
        return false;
    crs_name = crs->name();
    return true;
}

SessionQaInputs copy_session_qa_inputs(const MappingWorker& worker, const MappingStatus& status) {
    // The values are positional and must follow the field order of SessionQaInputs. The last four
    // stay empty here: what was not read, the clock mode tally, the recording loss and the
    // recording gaps are for the caller to fill in.
    return {status,
            worker.keyframeTrajectory(),
            worker.georeference(),
            worker.gnssFixes(),
            worker.georeferenceDetails().lever_arm_body_m,
            {},
            {},
            {},
            {}};
}

std::string unmapped_points_text(const domain::ClockModeTally& tally) {
    const std::uint64_t unmapped = tally.undatable_point_packets;
    // Tested first, so that a session without point packets, 0 of 0, does not read as "none of the
    // 0 point packets".
    if (unmapped == 0) return {};
    const std::string how_many =
        unmapped == tally.point_packets
            ? "none of the " + std::to_string(tally.point_packets) + " point packets were mapped"
            : std::to_string(unmapped) + " of " + std::to_string(tally.point_packets) + " point packets " +
                  (unmapped == 1 ? "was" : "were") + " not mapped";
    return how_many + ": the device's clock mode " +
           std::string(domain::timestamp_type_name(tally.undatable_type)) + " is not supported";
}

bool write_session_qa(const SessionQaInputs& inputs, const std::filesystem::path& path) {
    SessionQaData data = collect_session_qa(inputs.status, inputs.trajectory, inputs.alignment,
                                            inputs.fix_track, inputs.lever_arm_m);
    // collect_session_qa is not given these four, so they are added to its result before the
    // report is written.
    data.session_not_read = inputs.not_read;
    data.session_not_mapped = unmapped_points_text(inputs.clock_modes);
    data.recording_loss = inputs.recording_loss;
    data.recording_gaps = inputs.recording_gaps;
    return write_session_qa_report(path, data);
}

ExportOutcome export_map(MappingWorker& worker, const std::filesystem::path& path) {
    const MapCopy copy = copy_map(worker);
    // The test is made on the copy, after the rebuilds, so it judges the same points that would be
    // written, and a refusal touches no file.
    if (copy.map.points.empty()) return {{}, "Export refused: the mapping filter has no map yet"};
    if (!write_map_copy(copy, path)) return {{}, "Export failed: could not write " + path.string()};
    return {path, {}};
}

std::vector<TimedPose> exported_trajectory(const MappingWorker& worker) {
    return worker.keyframeTrajectory();
}

ExportOutcome write_exported_trajectory(const std::vector<TimedPose>& poses,
                                        const std::filesystem::path& path) {
    if (poses.empty()) return {{}, "Trajectory export refused: nothing has been tracked yet"};
    if (!write_tum_trajectory(path, poses))
        return {{}, "Trajectory export failed: could not write " + path.string()};
    return {path, {}};
}

ExportOutcome export_trajectory(const MappingWorker& worker, const std::filesystem::path& path) {
    return write_exported_trajectory(exported_trajectory(worker), path);
}

ExportOutcome export_georeferenced_map(MappingWorker& worker, const std::filesystem::path& path,
                                       const std::string& crs_definition) {
    // The alignment is refreshed before it is read; otherwise the status test and the export would
    // use the result of an earlier update. The refusal comes before copy_map, which saves copying
    // a map that cannot be placed.
    worker.updateGeoreference();
    const gnss::Georeference georeference = worker.georeference();
    if (georeference.result.status != gnss::AlignmentStatus::Aligned)
        return {{},
                "Georeferenced export refused: " + gnss::alignment_status_text(georeference.result.status)};
    const MapCopy copy = copy_map(worker);
    if (copy.map.points.empty())
        return {{}, "Georeferenced export refused: the mapping filter has no map yet"};
    std::string error;
    std::string crs_name;
    if (write_georeferenced_map_copy(copy, georeference, path, crs_definition, error, crs_name))
        return {path, {}};
    return {{}, "Georeferenced export failed (" + error + "): " + path.string()};
}

ExportOutcome export_georeferenced_trajectory(MappingWorker& worker, const std::filesystem::path& path) {
    // Same order as for the map: refresh, read, refuse, and only then fetch the poses.
    worker.updateGeoreference();
    const gnss::Georeference georeference = worker.georeference();
    if (georeference.result.status != gnss::AlignmentStatus::Aligned)
        return {
            {},
            "Georeferenced trajectory refused: " + gnss::alignment_status_text(georeference.result.status)};
    const std::vector<TimedPose> poses = worker.keyframeTrajectory();
    if (poses.empty()) return {{}, "Georeferenced trajectory refused: nothing has been tracked yet"};
    if (!write_georeferenced_trajectory_csv(path, poses, georeference))
        return {{}, "Georeferenced trajectory failed: could not write " + path.string()};
    return {path, {}};
}

}  // namespace zavrin::desktop
