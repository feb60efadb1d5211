#pragma once

// Which topics of a bag carry streams the import can convert: message counts and schema names
// over all storage files, and the choice of at most one topic of each kind.

#include "import/ros2_bag/bag_storage.hpp"
#include "mcap/reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace zavrin::ros2_bag {

// The message types the import reads by their schema names.
inline constexpr const char* kPointCloud2Type = "sensor_msgs/msg/PointCloud2";
inline constexpr const char* kCustomMsgType = "livox_ros_driver2/msg/CustomMsg";
inline constexpr const char* kOlderCustomMsgType = "livox_interfaces/msg/CustomMsg";
inline constexpr const char* kImuType = "sensor_msgs/msg/Imu";
inline constexpr const char* kNavSatFixType = "sensor_msgs/msg/NavSatFix";
// The fixed topics of the Livox driver, read by name.
inline constexpr const char* kLivoxLidarTopic = "/livox/lidar";
inline constexpr const char* kLivoxImuTopic = "/livox/imu";

struct TopicSchemaInfo {
    std::uint64_t message_count = 0;
    std::string schema_name;  // of the first channel met with a schema; empty when none was known
};

using TopicMap = std::unordered_map<std::string, TopicSchemaInfo>;

struct BagTopics {
    std::string pointcloud2_topic;
    std::string livox_topic;
    std::string imu_topic;
    std::string navsat_topic;
};

// From the file's summary statistics (the reader rebuilds the summary by a scan when the file
// has none); nothing when there is no summary or no statistics.
std::optional<TopicMap> topic_schema_counts_from_summary(mcap::Reader& reader);
// Counts every message of the file.
TopicMap topic_schema_counts_by_scan(mcap::Reader& reader);
// Summed over the files; a file that does not open is left out.
TopicMap count_bag_topics(const StorageFileList& files);

std::string pick_topic_for_schema(const TopicMap& topics, const std::string& schema_name,
                                  const std::string& excluded_topic);
BagTopics select_bag_topics(const TopicMap& topics);

}  // namespace zavrin::ros2_bag
