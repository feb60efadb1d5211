#pragma once

// The camera's time offset against the LiDAR-inertial trajectory: map points are projected
// into camera frames for a range of candidate offsets, and each candidate is scored by how
// consistently the grey level of every map point agrees across the frames.

#include "camera/camera_model.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {

struct TimeOffsetOptions {
    double search_half_range_s = 0.1;
    double coarse_step_s = 0.005;
    double fine_step_s = 0.0005;
    double max_depth_m = 20.0;
    std::int32_t cell_px = 8;  // occlusion cell side; below 2 acts as 1
    double occlusion_tolerance = 0.05;
    double min_contrast = 0.5;
    std::uint64_t min_points = 200;
};

// A decoded frame, its time on the LiDAR device clock.
struct TimeOffsetFrame {
    std::int64_t time = 0;  // ns
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<float> grey;  // row-major, 0..255
};

struct StampedPose {
    std::uint64_t time = 0;                              // ns, LiDAR device clock
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // body frame in map frame
};

struct TimeOffsetMeasurement {
    bool ok = false;
    std::string reason;
    double offset_s = 0.0;
    double consistency_at_offset = 0.0;
    double consistency_at_zero = 0.0;
    double contrast = 0.0;
    std::vector<std::pair<double, double>> curve;  // (offset s, score), sorted by offset
    std::uint64_t frames_used = 0;
    std::uint64_t points_used = 0;
};

// Borrowed row-major grey levels.
struct GreyImageView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const float* levels = nullptr;

    // Bilinear; the 2x2 cell is clamped inside the image, so the last column or row reads the
    // edge value.
    float sample(double x, double y) const;
};

// Pose at `time` interpolated between the trajectory's samples (slerp, linear translation);
// false before the first or after the last sample, or with fewer than two samples.
bool interpolate_pose(std::span<const StampedPose> trajectory, std::uint64_t time, Eigen::Matrix4d& pose);

// Pooled variance of the normalised grey levels of the points seen in two or more frames when
// every frame time is shifted by `offset_s`; +infinity when no point was seen twice.
double offset_consistency(std::span<const StampedPose> trajectory, std::span<const Eigen::Vector3d> points,
                          std::span<const TimeOffsetFrame> frames, const camera::CameraModel& camera,
                          const Eigen::Matrix4d& body_from_camera, const TimeOffsetOptions& options,
                          double offset_s, std::uint64_t& frames_used, std::uint64_t& points_used);

// Coarse pass, fine pass around its best, parabolic refinement and acceptance. Candidates of
// one pass are scored in parallel over the processors this thread may run on.
TimeOffsetMeasurement measure_time_offset(std::span<const StampedPose> trajectory,
                                          std::span<const Eigen::Vector3d> points,
                                          std::span<const TimeOffsetFrame> frames,
                                          const camera::CameraModel& camera,
                                          const Eigen::Matrix4d& body_from_camera,
                                          const TimeOffsetOptions& options);

}  // namespace zavrin::desktop
