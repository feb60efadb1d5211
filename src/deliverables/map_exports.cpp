#include "deliverables/map_exports.hpp"

#include "deliverables/georeferenced_exports.hpp"
#include "pointfiles/map_writers.hpp"

#include <cmath>

namespace zavrin::desktop {

namespace {

constexpr double kGpsEpochUnixSeconds = 315'964'800.0;
constexpr double kLeapSeconds = 18.0;
constexpr double kAdjustedStandardOffset = 1'000'000'000.0;

std::vector<Vec3d> map_points(const std::vector<Eigen::Vector3d>& points) {
    std::vector<Vec3d> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back({p.x(), p.y(), p.z()});
    return out;
}

}  // namespace

MapPointTimes adjusted_gps_times(std::vector<double> seconds, const std::optional<CameraClockInfo>& clock) {
    MapPointTimes out;
    if (!clock || seconds.empty()) {
        out.times = std::move(seconds);
        return out;
    }
    for (double& t : seconds) {
        const auto ns = static_cast<std::int64_t>(std::llround(t * 1e9));
        const std::int64_t host = static_cast<std::int64_t>(clock->time_origin) + ns + clock->host_minus_device;
        t = static_cast<double>(host) * 1e-9 - kGpsEpochUnixSeconds + kLeapSeconds - kAdjustedStandardOffset;
    }
    out.times = std::move(seconds);
    out.adjusted_gps = true;
    return out;
}

ExportOutcome export_map(MappingWorker& worker, const std::filesystem::path& path) {
    worker.collectRebuild();
    MappingWorker::MapSnapshot map = worker.mapSnapshot();
    if (map.points.empty()) return {{}, "Export refused: the mapping filter has no map yet"};
    const std::vector<Vec3d> points = map_points(map.points);
    std::vector<Vec3f> colours(map.colours.begin(), map.colours.end());
    const MapPointTimes times = adjusted_gps_times(std::move(map.times), worker.cameraClockInfo());
    if (!write_map_cloud(path, points, map.intensities, colours, map.flags, {}, {}, times.times, times.adjusted_gps))
        return {{}, "Export failed: could not write " + path.string()};
    return {path, {}};
}

ExportOutcome export_trajectory(const MappingWorker& worker, const std::filesystem::path& path) {
    const std::vector<TimedPose> poses = worker.keyframeTrajectory();
    if (poses.empty()) return {{}, "Trajectory export refused: nothing has been tracked yet"};
    if (!write_tum_trajectory(path, poses)) return {{}, "Trajectory export failed: could not write " + path.string()};
    return {path, {}};
}

ExportOutcome export_georeferenced_map(MappingWorker& worker, const std::filesystem::path& path,
                                       const std::string& crs_definition) {
    worker.updateGeoreference();
    const gnss::Georeference georeference = worker.georeference();
    if (georeference.result.status != gnss::AlignmentStatus::Aligned)
        return {{}, "Georeferenced export refused: " + gnss::alignment_status_text(georeference.result.status)};
    worker.collectRebuild();
    MappingWorker::MapSnapshot map = worker.mapSnapshot();
    if (map.points.empty()) return {{}, "Georeferenced export refused: the mapping filter has no map yet"};
    std::string error;
    const auto crs = make_export_crs(crs_definition, georeference, error);
    const MapPointTimes times = adjusted_gps_times(std::move(map.times), worker.cameraClockInfo());
    if (crs) {
        const std::vector<Vec3f> colours(map.colours.begin(), map.colours.end());
        if (write_georeferenced_ply(path, map_points(map.points), georeference, &*crs, error, map.intensities, colours,
                                    map.flags, {}, times.times, times.adjusted_gps))
            return {path, {}};
    }
    return {{}, "Georeferenced export failed (" + error + "): " + path.string()};
}

ExportOutcome export_georeferenced_trajectory(MappingWorker& worker, const std::filesystem::path& path) {
    worker.updateGeoreference();
    const gnss::Georeference georeference = worker.georeference();
    if (georeference.result.status != gnss::AlignmentStatus::Aligned)
        return {{}, "Georeferenced trajectory refused: " + gnss::alignment_status_text(georeference.result.status)};
    const std::vector<TimedPose> poses = worker.keyframeTrajectory();
    if (poses.empty()) return {{}, "Georeferenced trajectory refused: nothing has been tracked yet"};
    if (!write_georeferenced_trajectory_csv(path, poses, georeference))
        return {{}, "Georeferenced trajectory failed: could not write " + path.string()};
    return {path, {}};
}

}  // namespace zavrin::desktop
