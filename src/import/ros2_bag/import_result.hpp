#pragma once

#include "camera/camera_intrinsics.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::ros2_bag {

enum class ImuAccelUnits : std::uint8_t {
    unknown = 0,
    metres_per_s2 = 1,
    g = 2,
};

// The import's result and its progress record, copied into every progress call.
struct ImportResult {
    bool ok = false;
    std::string message;  // what failed; empty when nothing did
    std::uint64_t livox_messages = 0;
    std::uint64_t imu_messages = 0;
    std::uint64_t odometry_messages = 0;
    std::uint64_t points_written = 0;
    std::uint64_t imu_packets_written = 0;
    double accel_magnitude_sum_g = 0.0;
    ImuAccelUnits imu_accel_units = ImuAccelUnits::unknown;
    double imu_accel_mean = 0.0;  // of the detection sample, in the bag's own unit
    std::uint64_t odometry_packets_written = 0;
    std::uint64_t packets_written = 0;
    std::uint64_t pointcloud2_messages = 0;
    std::uint64_t pointcloud2_undecoded = 0;
    std::uint64_t pointcloud2_world_frame = 0;
    std::uint64_t navsat_messages = 0;
    std::uint64_t gnss_packets_written = 0;
    std::string pointcloud2_topic;
    std::string livox_topic;
    std::string imu_topic;
    std::string navsat_topic;
    std::uint64_t camera_messages = 0;
    std::uint64_t camera_frames_written = 0;
    std::uint64_t camera_frames_undecoded = 0;
    std::uint64_t camera_frames_refused = 0;
    std::uint64_t raw_images_encoded = 0;
    std::optional<camera::CameraIntrinsics> camera_intrinsics;
    // The session file written: the output path asked for, or the free name chosen beside it
    // when that was taken. Empty when no session was kept.
    std::filesystem::path session_path;
};

}  // namespace zavrin::ros2_bag
