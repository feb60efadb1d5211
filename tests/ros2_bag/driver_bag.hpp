#pragma once

// Bags made the way the LiDAR's ROS 2 driver writes its default point format: "/livox/lidar" as
// sensor_msgs/msg/PointCloud2 of 26-byte points (x, y, z and intensity float32, tag and line
// uint8, then a float64 "timestamp") and "/livox/imu" in g, from the synthetic rig in its room:
// one message a scan of 2,400 points at 10 scans/s and 200 IMU messages a second.

#include "domain/packet_decoder.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "ros2_bag/test_support.hpp"

#include <bit>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zavrin::ros2_bag::testing {

// How the point's float64 "timestamp" holds its time.
enum class PointStamp { absent, nanoseconds, seconds, offset_in_scan };

struct DriverBagShape {
    // The device clock at the first scan: header stamps, point and IMU times run on it. A clock
    // counted from power-on reads a few seconds; one synchronised to UTC reads 1.7e18 ns.
    std::uint64_t clock_at_start_ns = 0;
    PointStamp stamp = PointStamp::nanoseconds;
    std::string lidar_type = "sensor_msgs/msg/PointCloud2";
    int scans = 40;
};

// A point as the bag holds it: its time on the device clock and its coordinates.
struct DriverPoint {
    std::uint64_t time_ns = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct DriverBag {
    std::vector<MessageToWrite> messages;
    std::vector<DriverPoint> points;  // in bag order; without "timestamp" each at its header stamp
    std::uint64_t imu_messages = 0;
};

// The host clock's receive times, which the bag keeps as log times: UTC, apart from the device's.
inline constexpr std::uint64_t kDriverHostStartNs = 1'700'000'000'000'000'000ull;
inline constexpr std::uint64_t kDriverLatencyNs = 2'000'000;
inline constexpr std::uint32_t kDriverPointStep = 26;

// The clocks and forms of "timestamp" the driver's bags come with.
struct DriverClockCase {
    const char* name;
    DriverBagShape shape;
};

inline void PrintTo(const DriverClockCase& c, std::ostream* out) {
    *out << c.name;
}

inline std::vector<DriverClockCase> driver_clock_cases() {
    constexpr std::uint64_t kSecond = 1'000'000'000ull;
    return {{"no_timestamp", {kDriverHostStartNs, PointStamp::absent}},
            {"power_on_10_s", {10 * kSecond, PointStamp::nanoseconds}},
            {"power_on_300_s", {300 * kSecond, PointStamp::nanoseconds}},
            {"power_on_2000_s", {2000 * kSecond, PointStamp::nanoseconds}},
            {"utc_seconds", {kDriverHostStartNs, PointStamp::seconds}},
            {"utc_nanoseconds", {kDriverHostStartNs, PointStamp::nanoseconds}},
            {"offset_within_the_scan", {kDriverHostStartNs, PointStamp::offset_in_scan}},
            {"offset_within_the_scan_from_power_on", {10 * kSecond, PointStamp::offset_in_scan}}};
}

namespace detail {

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(bits >> (8 * i)));
}

inline std::vector<std::uint8_t> driver_cloud_payload(std::uint64_t stamp_ns,
                                                      const std::vector<DriverPoint>& points,
                                                      const std::vector<std::uint8_t>& reflectivities,
                                                      PointStamp stamp) {
    const bool timed = stamp != PointStamp::absent;
    const std::uint32_t step = timed ? kDriverPointStep : kDriverPointStep - 8;
    std::vector<std::uint8_t> data;
    data.reserve(points.size() * step);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const DriverPoint& p = points[i];
        for (float v : {p.x, p.y, p.z, float(reflectivities[i])})
            put_le(data, std::bit_cast<std::uint32_t>(v), 4);
        data.push_back(0);                    // tag
        data.push_back(std::uint8_t(i % 6));  // line
        double value = 0.0;
        switch (stamp) {
        case PointStamp::absent:
            continue;
        case PointStamp::nanoseconds:
            value = double(p.time_ns);
            break;
        case PointStamp::seconds:
            value = double(p.time_ns / 1'000'000'000ull) + double(p.time_ns % 1'000'000'000ull) * 1e-9;
            break;
        case PointStamp::offset_in_scan:
            value = double(p.time_ns - stamp_ns);
            break;
        }
        put_le(data, std::bit_cast<std::uint64_t>(value), 8);
    }
    std::vector<CloudField> fields = {{"x", 0, 7},          {"y", 4, 7},    {"z", 8, 7},
                                      {"intensity", 12, 7}, {"tag", 16, 2}, {"line", 17, 2}};
    if (timed) fields.push_back({"timestamp", 18, 8});
    const std::uint32_t width = std::uint32_t(points.size());
    return cloud_payload(std::int32_t(stamp_ns / 1'000'000'000ull),
                         std::uint32_t(stamp_ns % 1'000'000'000ull), "livox_frame", 1, width, fields, step,
                         width * step, data);
}

}  // namespace detail

inline DriverBag driver_bag(const DriverBagShape& shape) {
    livox_avia::SyntheticSource source;
    source.start();
    const std::uint64_t per_packet = source.config().points_per_packet;
    const std::uint64_t packets_per_scan = source.config().points_per_scan / per_packet;
    const std::uint64_t scan_ns = packets_per_scan * source.point_period_ns();
    DriverBag bag;
    std::vector<DriverPoint> scan;
    std::vector<std::uint8_t> reflectivities;
    std::uint64_t packets_in_scan = 0;
    int scans = 0;
    while (scans < shape.scans) {
        const domain::RawPacket packet = *source.take_packet();
        const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
        const std::uint64_t device_time = shape.clock_at_start_ns + packet.host_time_ns;
        const std::uint64_t log_time = kDriverHostStartNs + packet.host_time_ns + kDriverLatencyNs;
        if (decoded->index() == domain::kDecodedImuIndex) {
            const auto& imu = std::get<domain::ImuReading>(*decoded);
            bag.messages.push_back(
                {"/livox/imu", "sensor_msgs/msg/Imu", log_time,
                 imu_payload(std::int32_t(device_time / 1'000'000'000ull),
                             std::uint32_t(device_time % 1'000'000'000ull), imu.accel[0], imu.accel[1],
                             imu.accel[2], imu.gyro[0], imu.gyro[1], imu.gyro[2])});
            ++bag.imu_messages;
            continue;
        }
        const auto& points = std::get<std::vector<domain::DecodedPoint>>(*decoded);
        // The rig times a packet by its first point: the others follow it at the point rate.
        for (std::size_t i = 0; i < points.size(); ++i) {
            scan.push_back({device_time + i * source.point_period_ns() / per_packet, points[i].x, points[i].y,
                            points[i].z});
            reflectivities.push_back(points[i].reflectivity);
        }
        if (++packets_in_scan < packets_per_scan) continue;
        const std::uint64_t stamp = scan.front().time_ns;
        const std::uint64_t scan_end_log = kDriverHostStartNs + (stamp - shape.clock_at_start_ns) + scan_ns;
        bag.messages.push_back({"/livox/lidar", shape.lidar_type, scan_end_log + kDriverLatencyNs,
                                detail::driver_cloud_payload(stamp, scan, reflectivities, shape.stamp)});
        for (DriverPoint p : scan) {
            if (shape.stamp == PointStamp::absent) p.time_ns = stamp;
            bag.points.push_back(p);
        }
        scan.clear();
        reflectivities.clear();
        packets_in_scan = 0;
        ++scans;
    }
    return bag;
}

}  // namespace zavrin::ros2_bag::testing
