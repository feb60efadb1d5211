/*
 * Answers queries from the loop closure's keyframes, the estimator's maps and state, and the GNSS
 * alignments, without changing any of them. Keyframe results show a loop correction as soon as the
 * loop closure has applied it, whereas the estimator's position, geometry and colours follow only
 * when the rebuild lands, so the two can differ for a while.
 */
#include "mapping/mapping_feed.hpp"

#include "mapping/keyframe_readout.hpp"

namespace zavrin::desktop {

std::vector<Eigen::Vector3d> MappingFeed::mapPoints() const {
    // Before the first keyframe, or with keyframes switched off, the estimator's local map stands
    // in.
    if (loop_closure.keyframes.empty()) {
        return estimatorMapPoints();
    }
    return keyframe_map_points(loop_closure.keyframes);
}

std::vector<std::uint8_t> MappingFeed::mapIntensities() const {
    return keyframe_map_intensities(loop_closure.keyframes);
}

std::vector<std::uint8_t> MappingFeed::mapPointFlags() const {
    return keyframe_map_flags(loop_closure.keyframes);
}

std::vector<double> MappingFeed::mapPointTimes() const {
    return keyframe_map_times(loop_closure.keyframes);
}

std::vector<MapColour> MappingFeed::mapPointColours() const {
    // Without radiance samples the result is empty, not one colour per map point.
    if (estimator->radianceMap().size() == 0) {
        return {};
    }
    return lookup_map_colours(estimator->radianceMap(), mapPoints());
}

std::vector<MapColour> MappingFeed::colourPoints(std::span<const Eigen::Vector3d> points) const {
    std::vector<MapColour> colours = lookup_map_colours(estimator->radianceMap(), points);
    for (MapColour& colour : colours) {
        for (float& channel : colour) {
            // Multiplies by 1/255, so 255 becomes 1 and 51 becomes 0.2; mapPointColours returns
            // the looked-up values unscaled.
            channel *= 0.003921569f;
        }
    }
    return colours;
}

std::vector<Eigen::Vector3d> MappingFeed::estimatorMapPoints() const {
    return estimator->geometryMap().points();
}

std::optional<Eigen::Vector3d> MappingFeed::pickPoint(const Eigen::Vector3d& origin,
                                                      const Eigen::Vector3d& direction) const {
    // Written as a negated comparison so that a NaN direction is refused along with one too short
    // to point anywhere.
    if (!(direction.norm() >= 1e-9) || !origin.allFinite()) {
        return std::nullopt;
    }
    return estimator->geometryMap().raycast(origin, direction, 500.0, 0.0);
}

std::vector<TimedPose> MappingFeed::correctedTrajectory() const {
    return corrected_trajectory(trajectory, loop_closure.keyframes);
}

// Gives the loop closure's current poses, which can be ahead of keyframePoseRecords until a
// rebuild lands.
std::vector<TimedPose> MappingFeed::keyframePoses() const {
    std::vector<TimedPose> out;
    out.reserve(loop_closure.keyframes.size());
    for (const slam::Keyframe& keyframe : loop_closure.keyframes) {
        out.push_back(TimedPose{keyframe.time, keyframe.pose.matrix()});
    }
    return out;
}

Eigen::Vector3d MappingFeed::position() const {
    return estimator->state().position;
}

// Before tracking the odometry's state has not been levelled yet, so the default gravity is
// reported rather than whatever it holds.
Eigen::Vector3d MappingFeed::gravity() const {
    return tracking_state == TrackingState::Tracking ? estimator->state().gravity
                                                     : Eigen::Vector3d(0.0, 0.0, -domain::kGravityMps2);
}

Eigen::Vector3d MappingFeed::gyroBias() const {
    return estimator->state().gyro_bias;
}

std::uint64_t MappingFeed::geometryPointCount() const {
    return estimator->geometryMap().point_count;
}

// The odometry's count of scans it kept without registration because the geometry did not
// constrain the position.
std::uint64_t MappingFeed::degenerateScanCount() const {
    return degenerate_scans;
}

std::uint64_t MappingFeed::radianceSampleCount() const {
    return estimator->radianceMap().size();
}

GeoreferenceAlignment MappingFeed::georeference() const {
    // Once a tight solve exists it takes precedence over the fix-based alignment, until reset
    // clears it.
    return tight_alignment ? *tight_alignment : georeferencer_->alignment();
}

}  // namespace zavrin::desktop
