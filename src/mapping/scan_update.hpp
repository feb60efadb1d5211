#pragma once

// Records the mapping feed hands to its worker and to the map read-outs.

#include "domain/decoded_packet.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace zavrin::desktop {

// One finished scan as the feed returns it, in the order the estimator finished them.
struct ScanUpdate {
    bool accepted = false;
    std::uint8_t rejection = 0;  // 0 none, 1 no IMU coverage, 2 too few correspondences, 3 residual too large
    std::uint64_t time = 0;      // ns, corrected device clock: the scan's last point; 0 without points
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // body (IMU) frame to map frame
    std::vector<domain::DecodedPoint> points;            // body frame at the scan time
    std::uint64_t correspondences = 0;
    double residual = 0.0;
    double observability = 0.0;
    std::uint64_t surfaces = 0;
    std::uint8_t tracking_event = 0;  // 0 normal, 1 degenerate, 2 coasting, 3 relocalised, 4 new segment
    double imu_only_seconds = 0.0;
};

struct KeyframePose {
    std::uint64_t id = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

// A pose with its time in seconds since the feed's time origin.
struct TimedPose {
    double time = 0.0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

// One accepted scan's pose, kept relative to the newest keyframe at the time so that it
// follows that keyframe through later loop corrections.
struct TrajectoryRecord {
    double time = 0.0;
    std::int64_t keyframe_index = -1;  // -1: the pose is a plain map pose
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

}  // namespace zavrin::desktop
