#include "deliverables/map_exports.hpp"

#include "pointfiles/map_writers.hpp"

#include <cmath>

namespace zavrin::desktop {

namespace {

constexpr double kGpsEpochUnixSeconds = 315'964'800.0;
constexpr double kLeapSeconds = 18.0;
constexpr double kAdjustedStandardOffset = 1'000'000'000.0;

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
    std::vector<Vec3d> points;
    points.reserve(map.points.size());
    for (const auto& p : map.points) points.push_back({p.x(), p.y(), p.z()});
    std::vector<Vec3f> colours(map.colours.begin(), map.colours.end());
    const MapPointTimes times = adjusted_gps_times(std::move(map.times), worker.cameraClockInfo());
    if (!write_map_cloud(path, points, map.intensities, colours, map.flags, {}, {}, times.times, times.adjusted_gps))
        return {{}, "Export failed: could not write " + path.string()};
    return {path, {}};
}

}  // namespace zavrin::desktop
