#pragma once

#include "course.hpp"
#include "slam/lio_config.hpp"
#include "slam/lio_estimator.hpp"
#include "synthetic_world.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zavrin::lio_harness {

struct StampedPose {
    double time_s = 0.0;  // course time
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

// One scan the estimator returned, without its point arrays.
struct ScanRecord {
    double time_s = 0.0;
    slam::ScanStatus status = slam::ScanStatus::None;
    slam::ScanOutcome outcome = slam::ScanOutcome::Tracked;
    bool registered = false;
    std::uint64_t correspondences = 0;
    double mean_residual = 0.0;
    double observability = 0.0;
    std::uint64_t iterations = 0;
    bool map_updated = false;
    std::uint64_t segment = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
};

struct HarnessOptions {
    double duration_s = 60.0;
    double slice_s = 0.5;
    slam::LioConfig config;
    SensorSetup sensor;
    // Called before each slice of sensor data with the slice's start time.
    std::function<void(double, slam::LioEstimator&)> before_slice;
    // Point packets whose time this returns true for are withheld (a LiDAR outage).
    std::function<bool(double)> drop_points;
    // Packets of both streams whose time this returns true for are withheld (a gap in the
    // recording, as a pause leaves).
    std::function<bool(double)> drop_all;
};

struct HarnessReport {
    std::vector<ScanRecord> scans;
    double ate_rms = 0.0;            // m, after a rigid alignment of the estimate to the truth
    double ate_rms_unaligned = 0.0;  // m
    double ate_max = 0.0;            // m, aligned
    std::array<std::uint64_t, 5> outcome_counts{};
    std::uint64_t unregistered = 0;
    double wall_seconds = 0.0;
    // Time spent inside the estimator alone: the simulator that makes the packets is no part of
    // what a capture pays, and at the sensor's rate it takes nearly half the wall time.
    double estimator_seconds = 0.0;
    // CPU time of every thread of the process except the simulator's share of the calling
    // thread: the estimator, its parallel loops and the background freeing of replaced maps
    // (drained before the figure is taken). On one core this is what the core spends.
    double work_cpu_seconds = 0.0;
    double course_seconds = 0.0;  // sensor time fed to the estimator

    // Seconds of sensor data per second of the odometry's work: the larger of the time inside
    // the estimator calls and the CPU time all its threads took.
    double real_time_factor() const {
        const double work = std::max(estimator_seconds, work_cpu_seconds);
        return work > 0.0 ? course_seconds / work : 0.0;
    }
};

// The estimator configuration the harness starts from: the defaults with the rig's extrinsic
// and the pipeline's near-range cut.
slam::LioConfig harness_config(const SensorSetup& sensor);

// The simulated rig (LiDAR 4 cm ahead, 2 cm left and 5 cm below the IMU) with the estimator
// configured for it and for the given capture profile (indoor 0, outdoor 1, ...), over the
// given length of course.
HarnessOptions rig_options(double duration_s, int capture_profile);

// Runs the estimator over the course and compares every reported pose with the truth at the
// scan's time. The estimator starts from the true state at the course start (as a levelled,
// stationary initialisation would give it).
HarnessReport run_course(const Course& course, const World& world, const HarnessOptions& options);

// RMS of the position differences after the best rigid alignment (and without it).
void trajectory_error(const std::vector<ScanRecord>& scans, double& aligned_rms, double& unaligned_rms,
                      double& aligned_max);

// Writes "time tx ty tz qx qy qz qw" lines through a temporary file and a rename.
bool write_tum(const std::filesystem::path& path, const std::vector<StampedPose>& poses, std::string& error);

}  // namespace zavrin::lio_harness
