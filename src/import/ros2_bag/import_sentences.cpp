/*
 * Turns an ImportResult into the single line of text an operator sees while an import runs and
 * after it ends. The running and success lines share one counts phrase, so their figures read
 * alike. Success and failure both pass through the same step, which appends a sentence for untimed
 * points and then one per skipped topic. Nothing here changes the result or keeps state.
 */
#include "import/ros2_bag/import_sentences.hpp"

#include <cstdio>

namespace zavrin::ros2_bag {

namespace {

// Custom messages and point clouds alike.
std::string counts(const ImportResult& r) {
    // The lidar figure adds up message counters, while IMU and odometry show packets written.
    return std::to_string(r.livox_messages + r.pointcloud2_messages) + " lidar msgs (" +
           std::to_string(r.points_written) + " points), " + std::to_string(r.imu_packets_written) +
           " IMU, " + std::to_string(r.odometry_packets_written) + " odometry poses";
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

// A text already ending in a full stop gets only a space, so a failure message "Cannot open." does
// not become "Cannot open.. Skipped".
std::string then(const std::string& text, const std::string& sentence) {
    return text + (!text.empty() && text.back() == '.' ? " " : ". ") + sentence;
}

std::string skipped_text(const SkippedTopic& skipped) {
    const std::string what =
        "Skipped " + skipped.topic + " (" + std::to_string(skipped.messages) + " msgs): ";
    if (skipped.type.empty()) return what + "its channel has no schema record to tell its type";
    return what + "its type " + skipped.type + " is not a point cloud the import reads";
}

// What the import did not read, and the points it could not time, after the line's own words.
std::string with_notes(std::string text, const ImportResult& result) {
    if (result.pointcloud2_points_at_stamp != 0) {
        text = then(text, std::to_string(result.pointcloud2_points_at_stamp) +
                              " points were given their cloud's header stamp: their time value is no "
                              "time within a second of it");
    }
    for (const SkippedTopic& skipped : result.skipped_topics) text = then(text, skipped_text(skipped));
    return text;
}

}  // namespace

std::string import_progress_text(const ImportResult& result) {
    return "Importing... " + counts(result) + " so far";
}

std::string import_finished_text(const ImportResult& result) {
    if (!result.ok) return with_notes("Import failed: " + result.message, result);
    // Without the zero check, an import with no IMU packets would divide 0.0 by 0 and print a NaN.
    const double mean = result.imu_packets_written == 0
                            ? 0.0
                            : result.accel_magnitude_sum_g / static_cast<double>(result.imu_packets_written);
    // snprintf cuts an overlong number to 63 characters plus the terminator.
    char mean_text[64];
    std::snprintf(mean_text, sizeof mean_text, "%.3f", mean);
    return with_notes("Imported " + counts(result) + " [IMU accel: " + units_text(result.imu_accel_units) +
                          ", mean " + mean_text + " g]",
                      result) +
           " -- loading...";
}

// The suffix is appended, not swapped for the extension: "run.mcap" gives "run.mcap.zavrin.mcap".
std::filesystem::path import_output_path(const std::filesystem::path& source) {
    return std::filesystem::path(source.native() + ".zavrin.mcap");
}

}  // namespace zavrin::ros2_bag
