/*
 * Flattens the keyframes into parallel per-point lists and keeps the trajectory in a form that
 * follows keyframe corrections. The list functions share the same choice of cloud and the same
 * point count, so entry i means the same point in each list that is not empty.
 * make_trajectory_record stores a scan relative to a keyframe, and corrected_trajectory later
 * undoes this with the keyframe's pose at that time.
 */
#include "mapping/keyframe_readout.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {
namespace {

// Every list must decide through this one test; a different choice in one of them would shift its
// entries against the others.
bool reads_compact(const slam::Keyframe& keyframe) {
    return !keyframe.compact_points.empty();
}

std::size_t point_count(const slam::Keyframe& keyframe) {
    return reads_compact(keyframe) ? keyframe.compact_points.size() : keyframe.points.size();
}

std::size_t total_points(std::span<const slam::Keyframe> keyframes) {
    std::size_t total = 0;
    for (const slam::Keyframe& keyframe : keyframes) {
        total += point_count(keyframe);
    }
    return total;
}

std::uint8_t intensity_byte(float intensity) {
    // Infinities give 0 as well, instead of being clamped to 255.
    if (!std::isfinite(intensity)) {
        return 0;
    }
    // Rounded before clamping: 0.5 becomes 127.5 and then 128, while 1.2 becomes 306 and ends at
    // 255.
    const double scaled = std::round(static_cast<double>(intensity) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

}  // namespace

std::vector<Eigen::Vector3d> keyframe_map_points(std::span<const slam::Keyframe> keyframes) {
    std::vector<Eigen::Vector3d> points;
    points.reserve(total_points(keyframes));
    for (const slam::Keyframe& keyframe : keyframes) {
        if (reads_compact(keyframe)) {
            for (const Eigen::Vector3f& p : keyframe.compact_points) {
                // Compact points are stored as floats and widened here to match the double pose.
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

std::vector<std::uint8_t> keyframe_map_intensities(std::span<const slam::Keyframe> keyframes) {
    std::vector<std::uint8_t> out;
    if (keyframes.empty()) {
        return out;
    }
    out.reserve(total_points(keyframes));
    for (const slam::Keyframe& keyframe : keyframes) {
        const std::vector<float>& intensities =
            reads_compact(keyframe) ? keyframe.compact_intensities : keyframe.intensities;
        const std::size_t n = point_count(keyframe);
        for (std::size_t i = 0; i < n; ++i) {
            // Pads a short intensity list with zeros, so the following keyframes stay aligned with
            // their points.
            out.push_back(i < intensities.size() ? intensity_byte(intensities[i]) : 0);
        }
    }
    return out;
}

std::vector<std::uint8_t> keyframe_map_flags(std::span<const slam::Keyframe> keyframes) {
    // One keyframe with flags is enough to produce a full-length list; the others then contribute
    // zeros.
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

std::vector<double> keyframe_map_times(std::span<const slam::Keyframe> keyframes) {
    std::vector<double> out;
    out.reserve(total_points(keyframes));
    for (const slam::Keyframe& keyframe : keyframes) {
        out.insert(out.end(), point_count(keyframe), keyframe.time);
    }
    return out;
}

TrajectoryRecord make_trajectory_record(const Eigen::Matrix4d& pose, double time,
                                        std::span<const slam::Keyframe> keyframes, bool keyframes_enabled) {
    TrajectoryRecord record;
    record.time = time;
    if (keyframes_enabled && !keyframes.empty()) {
        record.keyframe_index = static_cast<std::int64_t>(keyframes.size() - 1);
        // Inverse keyframe pose times scan pose: the scan as seen from the newest keyframe, which
        // is the one keyframe_index names.
        record.pose = keyframes.back().pose.inverse().matrix() * pose;
    } else {
        record.pose = pose;
    }
    return record;
}

std::vector<TimedPose> corrected_trajectory(std::span<const TrajectoryRecord> records,
                                            std::span<const slam::Keyframe> keyframes) {
    std::vector<TimedPose> out;
    out.reserve(records.size());
    for (const TrajectoryRecord& record : records) {
        // The size is cast to signed so that a negative index is not taken for a huge one. With 5
        // keyframes, index 5 is skipped, so the result can be shorter than the records.
        if (record.keyframe_index >= static_cast<std::int64_t>(keyframes.size())) {
            continue;
        }
        // A negative index marks a plain map pose, which no keyframe correction moves.
        if (record.keyframe_index < 0) {
            out.push_back(TimedPose{record.time, record.pose});
        } else {
            const slam::Keyframe& keyframe = keyframes[static_cast<std::size_t>(record.keyframe_index)];
            // If the keyframe has since been shifted 1 m along the map's x axis, this scan shifts
            // by the same metre.
            out.push_back(TimedPose{record.time, keyframe.pose.matrix() * record.pose});
        }
    }
    return out;
}

}  // namespace zavrin::desktop
