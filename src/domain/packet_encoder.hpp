#pragma once

#include "domain/gnss_fix.hpp"
#include "domain/packet_format.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::domain {

// Encoders: each returns a complete packet (header and body) in one exact-size allocation;
// the caller wraps it in a RawPacket with its own host time.

// Appends the 18 header bytes: version 5, slot 1, lidar id 1, reserved 0, status 0,
// timestamp type 0, the data type and the timestamp.
void write_packet_header(std::vector<std::uint8_t>& bytes, std::uint8_t data_type, std::uint64_t timestamp);

// Data type 2, 18 + 14N bytes.
std::vector<std::uint8_t> encode_point_packet(std::span<const RawPoint> points, std::uint64_t timestamp);

// Returns of each point consecutive; data type 7 for 3 returns per point, 4 for 2, 2 otherwise.
std::vector<std::uint8_t> encode_multi_return_packet(std::span<const RawPoint> returns,
                                                     std::uint8_t returns_per_point, std::uint64_t timestamp);

// One-point data type 2 packet, 32 bytes.
std::vector<std::uint8_t> encode_point(std::int32_t x_mm, std::int32_t y_mm, std::int32_t z_mm,
                                       std::uint8_t reflectivity, std::uint8_t tag, std::uint64_t timestamp);

// Data type 6, 42 bytes; gyro in rad/s, accel in g.
std::vector<std::uint8_t> encode_imu_packet(float gyro_x, float gyro_y, float gyro_z, float accel_x,
                                            float accel_y, float accel_z, std::uint64_t timestamp);

// Data type 0xF0, 74 bytes; position in m, orientation a unit quaternion.
std::vector<std::uint8_t> encode_odometry_packet(double position_x, double position_y, double position_z,
                                                 double orientation_x, double orientation_y,
                                                 double orientation_z, double orientation_w,
                                                 std::uint64_t timestamp);

// Data type 0xF1, 90 bytes.
std::vector<std::uint8_t> encode_gnss_fix_packet(const gnss::GnssFix& fix, std::uint64_t timestamp);

// Data type 0xF2, 18 + n bytes.
std::vector<std::uint8_t> encode_gnss_raw_packet(std::span<const std::uint8_t> receiver_bytes,
                                                 std::uint64_t timestamp);

}  // namespace zavrin::domain
