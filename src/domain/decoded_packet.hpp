#pragma once

#include "domain/gnss_fix.hpp"

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace zavrin::domain {

// One point of a decoded LiDAR packet, in the LiDAR's frame.
struct DecodedPoint {
    float x = 0.0f;  // m
    float y = 0.0f;  // m
    float z = 0.0f;  // m
    std::uint8_t reflectivity = 0;
    std::uint8_t tag = 0;
    std::uint64_t device_time_ns = 0;  // the packet header's timestamp
    std::uint64_t host_time_ns = 0;    // the RawPacket's host time
    std::uint8_t time_base = 0;
};

struct ImuReading {
    std::array<float, 3> gyro{};   // x, y, z in rad/s
    std::array<float, 3> accel{};  // x, y, z in g
    std::uint64_t device_time_ns = 0;
    std::uint64_t host_time_ns = 0;
    std::uint8_t time_base = 0;
};

struct OdometryPose {
    std::array<double, 3> position{};     // x, y, z in m
    std::array<double, 4> orientation{};  // unit quaternion x, y, z, w
    std::uint64_t device_time_ns = 0;
    std::uint64_t host_time_ns = 0;
    std::uint8_t time_base = 0;
};

struct GnssFixReading {
    gnss::GnssFix fix;
    std::uint64_t device_time_ns = 0;
    std::uint64_t host_time_ns = 0;
    std::uint8_t time_base = 2;
};

// The decoder's result; callers switch on index(): 0 points, 1 IMU, 2 odometry, 3 GNSS fix.
using DecodedPacket = std::variant<std::vector<DecodedPoint>, ImuReading, OdometryPose, GnssFixReading>;

inline constexpr std::size_t kDecodedPointsIndex = 0;
inline constexpr std::size_t kDecodedImuIndex = 1;
inline constexpr std::size_t kDecodedOdometryIndex = 2;
inline constexpr std::size_t kDecodedGnssFixIndex = 3;

// The odometry filter's IMU sample.
struct ImuSample {
    std::uint64_t device_time_ns = 0;
    std::uint64_t host_time_ns = 0;
    std::uint8_t time_base = 0;
    std::array<double, 3> gyro{};   // rad/s
    std::array<double, 3> accel{};  // m/s^2
};

// The gravity of the whole system: the IMU's g in m/s^2, the odometry's gravity length and the
// still sensor's specific force that the start of tracking scales to.
inline constexpr double kGravityMps2 = 9.81;

// Widens the reading and converts its acceleration from g to m/s^2.
ImuSample to_imu_sample(const ImuReading& reading);

}  // namespace zavrin::domain
