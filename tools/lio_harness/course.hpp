#pragma once

#include "domain/decoded_packet.hpp"
#include "synthetic_world.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <random>
#include <vector>

namespace zavrin::lio_harness {

// One waypoint of a course: time (s from the course start), position (m) and heading (rad).
struct Waypoint {
    double time = 0.0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    double yaw = 0.0;
};

// Pose and its derivatives at one instant; body = IMU frame.
struct Kinematics {
    Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();  // world from body
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();      // world
    Eigen::Vector3d angular_velocity = Eigen::Vector3d::Zero();  // body
};

// A smooth hand-held path through waypoints (cubic Hermite with Catmull-Rom tangents, at rest
// at both ends) with a small walking sway in height, roll and pitch.
class Course {
public:
    Course(std::vector<Waypoint> waypoints, double sway);
    Kinematics at(double t) const;
    double duration() const { return waypoints_.back().time; }

private:
    std::vector<Waypoint> waypoints_;
    std::vector<Eigen::Vector4d> tangents_;  // d(x, y, z, yaw)/dt at each waypoint
    double sway_;
};

// The indoor course: a lap of the room, down the corridor and back, of the given length (s).
Course room_and_corridor_course(double duration_s);
// A drive around the street of the real map (sensor at about 2 m above its ground).
Course street_course(double duration_s);

struct SensorSetup {
    Eigen::Matrix4d imu_from_lidar = Eigen::Matrix4d::Identity();
    double point_rate_hz = 40'000.0;
    std::uint32_t points_per_packet = 96;
    double max_range = 60.0;
    double range_noise = 0.01;  // m
    double imu_rate_hz = 200.0;
    double gyro_noise_density = 0.0005;  // rad/s/sqrt(Hz)
    double accel_noise_density = 0.01;   // m/s^2/sqrt(Hz)
    Eigen::Vector3d gyro_bias = Eigen::Vector3d(0.003, -0.002, 0.001);
    Eigen::Vector3d accel_bias = Eigen::Vector3d(0.05, -0.03, 0.04);
    std::uint64_t time_origin_ns = 1'000'000'000'000;
    std::uint32_t seed = 7;
};

// A time-ordered stream of IMU samples and point packets, as the sensor would deliver them.
struct SensorEvent {
    bool is_imu = false;
    domain::ImuSample imu;
    std::vector<domain::DecodedPoint> points;
    std::uint64_t time_ns = 0;
};

// Generates sensor data in slices of time so that a long course never sits in memory.
class SensorSimulator {
public:
    SensorSimulator(const Course& course, const World& world, const SensorSetup& setup);
    // Events with times in [from, to) seconds of the course, time-ordered.
    std::vector<SensorEvent> between(double from_s, double to_s);
    std::uint64_t toNs(double t) const;

private:
    domain::DecodedPoint simulatePoint(std::uint64_t index, double t);
    Eigen::Vector3d beamDirection(std::uint64_t index, double t) const;

    const Course& course_;
    const World& world_;
    SensorSetup setup_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> unit_{0.0, 1.0};
};

}  // namespace zavrin::lio_harness
