#pragma once

#include "import/ros2_bag/import_result.hpp"

#include <filesystem>
#include <string>

namespace zavrin::ros2_bag {

inline constexpr int kImuUnitSampleSize = 400;

// Samples up to 400 decodable IMU messages of `topic` in the storage file and sets
// `imu_accel_mean` (0 when there was none) and `imu_accel_units` from their mean acceleration
// magnitude: about 1 is g, about 9.81 is m/s^2, anything else stays unknown.
void detect_imu_accel_units(const std::filesystem::path& storage_file, const std::string& topic,
                            ImportResult& result);

// What to multiply the bag's acceleration by to get g.
double imu_scale_to_g(ImuAccelUnits units);

}  // namespace zavrin::ros2_bag
