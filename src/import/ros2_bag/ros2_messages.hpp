#pragma once

// Readers of the ROS 2 messages that the bag import converts. Each takes one CDR payload
// (encapsulation header and body) and returns a record with a `valid` flag, or an empty
// optional; none throws, logs or keeps state. Counts declared inside a message never drive an
// allocation or a loop beyond what the payload's bytes can hold.

#include "camera/camera_frame.hpp"
#include "camera/camera_intrinsics.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::ros2_bag {

struct LivoxCustomPoint {
    std::uint32_t offset_time = 0;  // ns after the message's timebase
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint8_t reflectivity = 0;
    std::uint8_t tag = 0;
    std::uint8_t line = 0;
};

struct LivoxCustomMessage {
    std::uint64_t timebase = 0;
    std::uint32_t point_num = 0;  // as sent, not checked against the list
    std::uint8_t lidar_id = 0;
    std::vector<LivoxCustomPoint> points;
    bool valid = false;
};

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct ImuMessage {
    std::uint32_t stamp_sec = 0;  // the header's 32 second bits as sent
    std::uint32_t stamp_nanosec = 0;
    Vector3 angular_velocity;
    Vector3 linear_acceleration;  // in whatever unit the bag uses
    bool valid = false;
};

struct NavSatFixMessage {
    std::uint64_t stamp_ns = 0;
    std::int8_t status = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    std::array<double, 9> position_covariance{};
    std::uint8_t position_covariance_type = 0;
    bool valid = false;
};

struct OdometryMessage {
    std::uint32_t stamp_sec = 0;
    std::uint32_t stamp_nanosec = 0;
    double position_x = 0.0;
    double position_y = 0.0;
    double position_z = 0.0;
    double orientation_x = 0.0;
    double orientation_y = 0.0;
    double orientation_z = 0.0;
    double orientation_w = 0.0;
    bool valid = false;
};

struct CameraInfoMessage {
    camera::CameraIntrinsics intrinsics;
    std::string distortion_model;
    std::string frame_id;
    std::uint64_t stamp_ns = 0;
    bool valid = false;
};

// True when the payload's encapsulation header announces little-endian CDR. Big-endian
// payloads are refused: reading them as little-endian would turn every value into garbage.
bool little_endian_payload(const std::uint8_t* data, std::uint64_t size);

LivoxCustomMessage read_custom_message(const std::uint8_t* data, std::uint64_t size);
ImuMessage read_imu_message(const std::uint8_t* data, std::uint64_t size);
NavSatFixMessage read_navsatfix_message(const std::uint8_t* data, std::uint64_t size);
OdometryMessage read_odometry_message(const std::uint8_t* data, std::uint64_t size);
// A sensor_msgs/msg/Image in mono8, bgr8 or rgb8 without row padding, as a raw frame (BGR).
std::optional<camera::CameraFrame> read_image_message(const std::uint8_t* data, std::uint64_t size);
CameraInfoMessage read_camera_info_message(const std::uint8_t* data, std::uint64_t size);

}  // namespace zavrin::ros2_bag
