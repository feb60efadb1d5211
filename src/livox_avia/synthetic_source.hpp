#pragma once

#include "domain/raw_packet.hpp"
#include "domain/source.hpp"
#include "livox_avia/synthetic_motion.hpp"
#include "livox_avia/synthetic_scene.hpp"

#include <cstdint>
#include <optional>

namespace zavrin::livox_avia {

// Settings of the synthetic rig; the defaults are the ones a capture uses.
struct SyntheticConfig {
    std::uint8_t scene = 0;                // 1: empty room; anything else: furnished room
    std::uint64_t seed = 7;                // shifts the ray sequence
    double imu_rate_hz = 200.0;            // IMU packets per second of synthetic time
    double scan_rate_hz = 10.0;            // scans per second
    std::uint64_t points_per_scan = 2400;  // rays per scan
    std::uint64_t points_per_packet = 96;  // rays per point packet
    std::uint8_t returns_per_ray = 1;      // 1: data type 2; 2: dual (type 4); 3: triple (type 7)
    double motion_start_s = 2.0;           // synthetic seconds at rest before the rig turns
    double turn_radius_m = 1.4;
    double yaw_rate_rad_s = 0.25;  // reached at the end of the ramp
    double ramp_s = 4.0;
    double sensor_height_m = 1.2;                     // of the rig (IMU) above the floor
    Vector3 lidar_offset{0.04165, 0.02326, -0.0284};  // LiDAR origin in the rig (IMU) frame, m
};

// The rig at a Livox Avia's own rate: 24,000 rays a scan at 10 scans/s, 240,000 points/s on
// one return, 720,000 on three, in packets of 96 returns (32 rays of three). For benchmarks and
// soak runs; the defaults above are a tenth of that, which keeps captures and tests light.
SyntheticConfig avia_rate_config(std::uint8_t returns_per_ray = 1);

// The "Synthetic fixture": a rig standing still in a furnished room, then driving a slow
// circle, producing the point (data type 2) and IMU (data type 6) packets a Livox Avia would.
// It has no thread and no clock: packet times (header timestamp and host time alike) are
// synthetic ns counted from 0 and advance only with take_packet. Same output on every run.
// Not thread-safe; used from one thread.
class SyntheticSource final : public domain::Source {
public:
    explicit SyntheticSource(const SyntheticConfig& config = SyntheticConfig{});

    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool running() const override { return running_; }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return true; }

    // The next packet in time order, made on demand, so there always is one; an IMU packet
    // comes before a point packet of the same time. While not running: an IMU packet for time
    // 0, and no counter changes.
    std::optional<domain::RawPacket> take_packet() override;
    // Nothing waits in a ring, so nothing is ever lost.
    std::uint64_t dropped_packets() const override { return 0; }

    domain::RawPacket make_imu_packet(std::uint64_t time_ns) const;
    domain::RawPacket make_point_packet(std::uint64_t time_ns, std::uint64_t first_ray_index) const;

    YawProfile yaw_at(std::uint64_t time_ns) const;
    RigPose rig_pose(std::uint64_t time_ns) const;

    // Spacing of the packets in ns of synthetic time.
    std::uint64_t imu_period_ns() const { return imu_period_ns_; }
    std::uint64_t point_period_ns() const { return point_period_ns_; }

    const SyntheticConfig& config() const { return config_; }
    std::uint64_t imu_packets() const { return imu_packets_; }
    std::uint64_t point_packets() const { return point_packets_; }

private:
    SyntheticConfig config_;
    bool running_ = false;
    std::uint64_t imu_packets_ = 0;
    std::uint64_t point_packets_ = 0;
    std::uint64_t imu_period_ns_ = 0;
    std::uint64_t point_period_ns_ = 0;
};

}  // namespace zavrin::livox_avia
