#pragma once

#include "camera/camera_intrinsics.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::ros2_bag {

enum class ImuAccelUnits : std::uint8_t {
    unknown = 0,
    metres_per_s2 = 1,
    g = 2,
};

// A topic whose messages the import left unread because it cannot tell or read their type.
struct SkippedTopic {
    std::string topic;
    std::string type;  // the channel's schema name; empty when the channel has no schema record
    std::uint64_t messages = 0;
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
    // Points of converted clouds whose time value gave no time near their cloud's header stamp,
    // and which took that stamp.
    std::uint64_t pointcloud2_points_at_stamp = 0;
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
    // In the order first met.
    std::vector<SkippedTopic> skipped_topics;
    // The session file written: the output path asked for, or the free name chosen beside it
    // when that was taken. Empty when no session was kept.
    std::filesystem::path session_path;
};

}  // namespace zavrin::ros2_bag
