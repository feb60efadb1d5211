#pragma once

// Reading sensor_msgs/msg/PointCloud2 payloads into time-sorted points.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::ros2_bag {

// One entry of a PointCloud2 field list, kept only while the message is read.
struct PointField {
    std::string name;
    std::uint32_t offset = 0;   // byte offset inside a point
    std::uint8_t datatype = 0;  // ROS PointField code
    std::uint32_t count = 0;    // read, never used
};

struct CloudPoint {
    std::int64_t time_ns = 0;  // absolute point time
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint8_t intensity = 0;
};

struct PointCloud2Message {
    std::uint64_t stamp_ns = 0;
    std::string frame_id;
    std::vector<CloudPoint> points;  // sorted by time, equal times in message order
    // Points whose time value gave no time (not finite, beyond the 64-bit range, or a
    // "timestamp" read no way near the header stamp): they carry the header stamp instead.
    std::uint64_t points_at_stamp = 0;
    bool valid = false;
};

// How far from its header stamp a point of the message may lie: a message holds one scan,
// 100 ms at the driver's default rate, and the stamp may be taken at either end of it or on a
// host clock a little off the device's.
inline constexpr std::int64_t kScanReachNs = 1'000'000'000;

// Invalid (no points) for big-endian data, a zero point step, width or height, or missing
// x, y or z fields. Points whose coordinates are not finite are left out. A "timestamp" field
// is read the way that puts the message's points within a scan of its header stamp: as the
// absolute time `absolute_to_time_ns` makes of it wherever that does, else as nanoseconds or
// seconds (whichever that rule did not take), else as an offset in ns from the stamp. A point
// whose time value gives no time takes the header stamp and is counted.
PointCloud2Message read_pointcloud2_message(const std::uint8_t* data, std::uint64_t size);

const PointField* find_point_field(const std::vector<PointField>& fields, const std::string& name);
// Byte size of a ROS PointField datatype; 0 for unknown codes.
std::uint32_t point_field_size(std::uint8_t datatype);
// The field's first element, little-endian, as a double; nothing when it does not fit the point.
std::optional<double> read_field_value(std::span<const std::uint8_t> point, const PointField& field);
std::uint8_t intensity_to_byte(double value);
// Nothing when the time is not finite or beyond the 64-bit nanosecond range.
std::optional<std::int64_t> offset_to_time_ns(std::uint64_t stamp_ns, double offset_ns);
std::optional<std::int64_t> absolute_to_time_ns(double value);

}  // namespace zavrin::ros2_bag
