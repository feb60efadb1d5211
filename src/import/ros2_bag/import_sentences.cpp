#include "import/ros2_bag/import_sentences.hpp"

#include <cstdio>

namespace zavrin::ros2_bag {

namespace {

std::string counts(const ImportResult& r) {
    return std::to_string(r.livox_messages) + " lidar msgs (" + std::to_string(r.points_written) +
           " points), " + std::to_string(r.imu_packets_written) + " IMU, " +
           std::to_string(r.odometry_packets_written) + " odometry poses";
}

const char* units_text(ImuAccelUnits units) {
    switch (units) {
    case ImuAccelUnits::metres_per_s2:
        return "m/s^2";
    case ImuAccelUnits::g:
        return "g";
    default:
        return "unknown";
    }
}

}  // namespace

std::string import_progress_text(const ImportResult& result) {
    return "Importing... " + counts(result) + " so far";
}

std::string import_finished_text(const ImportResult& result) {
    if (!result.ok) return "Import failed: " + result.message;
    const double mean = result.imu_packets_written == 0
                            ? 0.0
                            : result.accel_magnitude_sum_g / static_cast<double>(result.imu_packets_written);
    char mean_text[64];
    std::snprintf(mean_text, sizeof mean_text, "%.3f", mean);
    return "Imported " + counts(result) + " [IMU accel: " + units_text(result.imu_accel_units) + ", mean " +
           mean_text + " g] -- loading...";
}

std::filesystem::path import_output_path(const std::filesystem::path& source) {
    return std::filesystem::path(source.native() + ".zavrin.mcap");
}

}  // namespace zavrin::ros2_bag
