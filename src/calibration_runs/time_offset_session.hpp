#pragma once

// Measuring the camera time offset from one recording in which the rig was turned by hand in
// front of a static scene: the recording is tracked with the LiDAR and IMU alone, the frames of
// the fastest turns are decoded and the offset search runs over the tracked map. A background
// job: it cannot be cancelled and reports its stage through a callback on its own thread.

#include "calibration_runs/time_offset_search.hpp"
#include "camera/camera_frame.hpp"
#include "mapping/sensor_clock_mapping.hpp"
#include "rig/rig_calibration.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {

struct TimeOffsetSessionResult {
    std::string error;  // a refusal before the measurement ran
    bool ok = false;
    std::string reason;
    double offset_s = 0.0;
    double consistency_at_offset = 0.0;
    double consistency_at_zero = 0.0;
    double contrast = 0.0;
    std::vector<std::pair<double, double>> curve;
    std::uint64_t frames_used = 0;
    std::uint64_t points_used = 0;
    std::uint64_t frames_in_recording = 0;
    std::uint64_t frames_decoded = 0;
    std::uint64_t trajectory_poses = 0;
};

using TimeOffsetProgress = std::function<void(const std::string& stage)>;

TimeOffsetSessionResult measure_camera_time_offset(const std::wstring& session_path, RigCalibration rig,
                                                   const TimeOffsetProgress& progress);

struct FrameCandidate {
    std::uint64_t index = 0;    // in the recording's frame list
    std::int64_t time = 0;      // ns, LiDAR device clock
    double angular_rate = 0.0;  // rad/s when selected
};

struct FrameSelection {
    std::size_t next_index = 0;
    std::int64_t last_selected = 0;  // ns, device clock
    std::vector<FrameCandidate> candidates;
};

// Visits every frame received at or before host_ns (a host receive time) and keeps those taken
// while the rig turned at 0.3 rad/s or more, at least 150 ms apart on the device clock. A frame
// without a host receive time is passed over: its source time runs on the camera's clock and
// cannot be mapped as a host time.
void select_rotating_frames(std::span<const camera::CameraFrame> frames, std::int64_t host_ns,
                            double angular_rate, const SensorClockMapping& clock, FrameSelection& selection);

// The `count` fastest candidates, in time order.
std::vector<FrameCandidate> keep_fastest_frames(std::vector<FrameCandidate> candidates, std::size_t count);

// One point per cubic voxel of `voxel_m` (the first met), at most `cap` points.
std::vector<Eigen::Vector3d> thin_map_points(std::span<const Eigen::Vector3d> points, double voxel_m,
                                             std::size_t cap);

}  // namespace zavrin::desktop
