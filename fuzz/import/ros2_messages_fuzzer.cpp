#include "import/ros2_bag/pointcloud2_reader.hpp"
#include "import/ros2_bag/ros2_messages.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace zavrin::ros2_bag;

// The CDR messages a ROS 2 bag brings: every reader over the same bytes. A reader either
// refuses or gives no more than the bytes could hold.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)little_endian_payload(data, size);
    const auto custom = read_custom_message(data, size);
    if (custom.valid && custom.points.size() * 14 > size) __builtin_trap();
    (void)read_imu_message(data, size);
    (void)read_navsatfix_message(data, size);
    (void)read_odometry_message(data, size);
    if (const auto image = read_image_message(data, size)) {
        if (image->bytes.empty()) __builtin_trap();
    }
    (void)read_camera_info_message(data, size);
    const auto cloud = read_pointcloud2_message(data, size);
    if (cloud.valid) {
        for (std::size_t i = 1; i < cloud.points.size(); ++i) {
            if (cloud.points[i].time_ns < cloud.points[i - 1].time_ns) __builtin_trap();  // sorted by time
        }
    }
    return 0;
}
