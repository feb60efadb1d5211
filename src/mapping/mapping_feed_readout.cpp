#include "mapping/mapping_feed.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {
namespace {

// A keyframe is read through its compact map points when it has any, else its full points.
bool reads_compact(const slam::Keyframe& keyframe) { return !keyframe.compact_points.empty(); }

std::size_t point_count(const slam::Keyframe& keyframe) {
    return reads_compact(keyframe) ? keyframe.compact_points.size() : keyframe.points.size();
}

std::size_t total_points(const std::vector<slam::Keyframe>& keyframes) {
    std::size_t total = 0;
    for (const slam::Keyframe& keyframe : keyframes) {
        total += point_count(keyframe);
    }
    return total;
}

std::uint8_t intensity_byte(float intensity) {
    if (!std::isfinite(intensity)) {
        return 0;
    }
    const double scaled = std::round(static_cast<double>(intensity) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

}  // namespace

std::vector<Eigen::Vector3d> MappingFeed::mapPoints() const {
    const std::vector<slam::Keyframe>& keyframes = loop_closure.keyframes;
    if (keyframes.empty()) {
        return estimatorMapPoints();
    }
    std::vector<Eigen::Vector3d> points;
    points.reserve(total_points(keyframes));
    for (const slam::Keyframe& keyframe : keyframes) {
        if (reads_compact(keyframe)) {
            for (const Eigen::Vector3f& p : keyframe.compact_points) {
                points.push_back(keyframe.pose * p.cast<double>());
            }
        } else {
            for (const Eigen::Vector3d& p : keyframe.points) {
                points.push_back(keyframe.pose * p);
            }
        }
    }
    return points;
}

std::vector<std::uint8_t> MappingFeed::mapIntensities() const {
    const std::vector<slam::Keyframe>& keyframes = loop_closure.keyframes;
    std::vector<std::uint8_t> out;
    if (keyframes.empty()) {
        return out;
    }
    out.reserve(total_points(keyframes));
    for (const slam::Keyframe& keyframe : keyframes) {
        const std::vector<float>& intensities = reads_compact(keyframe) ? keyframe.compact_intensities
                                                                        : keyframe.intensities;
        const std::size_t n = point_count(keyframe);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(i < intensities.size() ? intensity_byte(intensities[i]) : 0);
        }
    }
    return out;
}

std::vector<std::uint8_t> MappingFeed::mapPointFlags() const {
    const std::vector<slam::Keyframe>& keyframes = loop_closure.keyframes;
    const bool any_flags = std::any_of(keyframes.begin(), keyframes.end(),
                                       [](const slam::Keyframe& k) { return !k.compact_flags.empty(); });
    std::vector<std::uint8_t> out;
    if (!any_flags) {
        return out;
    }
    out.reserve(total_points(keyframes));
    for (const slam::Keyframe& keyframe : keyframes) {
        const std::size_t n = point_count(keyframe);
        for (std::size_t i = 0; i < n; ++i) {
            const bool flagged = reads_compact(keyframe) && i < keyframe.compact_flags.size();
            out.push_back(flagged ? keyframe.compact_flags[i] : 0);
        }
    }
    return out;
}

std::vector<double> MappingFeed::mapPointTimes() const {
    std::vector<double> out;
    out.reserve(total_points(loop_closure.keyframes));
    for (const slam::Keyframe& keyframe : loop_closure.keyframes) {
        out.insert(out.end(), point_count(keyframe), keyframe.time);
    }
    return out;
}

std::vector<MapColour> MappingFeed::mapPointColours() const {
    if (estimator->radiance_map.size() == 0) {
        return {};
    }
    return lookup_map_colours(estimator->radiance_map, mapPoints());
}

std::vector<MapColour> MappingFeed::colourPoints(std::span<const Eigen::Vector3d> points) const {
    std::vector<MapColour> colours = lookup_map_colours(estimator->radiance_map, points);
    for (MapColour& colour : colours) {
        for (float& channel : colour) {
            channel *= 0.003921569f;
        }
    }
    return colours;
}

std::vector<Eigen::Vector3d> MappingFeed::estimatorMapPoints() const { return estimator->odometry.map.points(); }

std::optional<Eigen::Vector3d> MappingFeed::pickPoint(const Eigen::Vector3d& origin,
                                                      const Eigen::Vector3d& direction) const {
    if (!(direction.norm() >= 1e-9) || !origin.allFinite()) {
        return std::nullopt;
    }
    return estimator->odometry.map.raycast(origin, direction, 500.0, 0.0);
}

std::vector<TimedPose> MappingFeed::correctedTrajectory() const {
    const std::vector<slam::Keyframe>& keyframes = loop_closure.keyframes;
    std::vector<TimedPose> out;
    out.reserve(trajectory.size());
    for (const TrajectoryRecord& record : trajectory) {
        if (record.keyframe_index >= static_cast<std::int64_t>(keyframes.size())) {
            continue;
        }
        if (record.keyframe_index < 0) {
            out.push_back(TimedPose{record.time, record.pose});
        } else {
            const slam::Keyframe& keyframe = keyframes[static_cast<std::size_t>(record.keyframe_index)];
            out.push_back(TimedPose{record.time, keyframe.pose.matrix() * record.pose});
        }
    }
    return out;
}

std::vector<TimedPose> MappingFeed::keyframePoses() const {
    std::vector<TimedPose> out;
    out.reserve(loop_closure.keyframes.size());
    for (const slam::Keyframe& keyframe : loop_closure.keyframes) {
        out.push_back(TimedPose{keyframe.time, keyframe.pose.matrix()});
    }
    return out;
}

Eigen::Vector3d MappingFeed::position() const { return estimator->odometry.state().position; }

Eigen::Vector3d MappingFeed::gravity() const {
    return tracking_state == 2 ? estimator->odometry.state().gravity : Eigen::Vector3d(0.0, 0.0, -9.80665);
}

Eigen::Vector3d MappingFeed::gyroBias() const { return estimator->odometry.state().gyro_bias; }

std::uint64_t MappingFeed::geometryPointCount() const { return estimator->odometry.map.point_count; }

// The odometry's count of scans it kept without registration because the geometry did not
// constrain the position.
std::uint64_t MappingFeed::degenerateScanCount() const { return degenerate_scans; }

std::uint64_t MappingFeed::radianceSampleCount() const { return estimator->radiance_map.size(); }

GeoreferenceAlignment MappingFeed::georeference() const {
    return tight_alignment ? *tight_alignment : georeferencer_->alignment();
}

}  // namespace zavrin::desktop
