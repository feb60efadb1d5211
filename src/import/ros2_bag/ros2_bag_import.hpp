#pragma once

// Turns a ROS 2 bag with MCAP storage into a session file that replays like a capture.

#include "import/ros2_bag/import_result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace zavrin::ros2_bag {

using ImportProgress = std::function<void(const ImportResult&)>;

// Imports the bag folder or storage file at `bag_path` into a new session at `output_path`
// (or a free name beside it when that is taken). `ok` only when at least one message was
// converted, every storage file was read and the session was closed without error; otherwise
// `message` says what failed and no session file is left behind. Progress is called every 200
// handled messages and once at the end. `max_lidar_messages` 0 means no limit.
ImportResult import_ros2_bag(const std::filesystem::path& bag_path, const std::filesystem::path& output_path,
                             const ImportProgress& progress = {}, std::uint64_t max_lidar_messages = 0);

}  // namespace zavrin::ros2_bag
