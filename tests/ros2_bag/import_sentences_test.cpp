/*
 * Pins the exact wording of the sentences the ROS 2 bag import shows while it runs, when it ends
 * and when it fails, and the path it writes to. Each sentence test fills an ImportResult by hand,
 * with no bag read, and compares the text made from it. The filled results start from one shared
 * set of counts, which a test then changes where it needs to.
 */
#include "import/ros2_bag/import_sentences.hpp"

#include <gtest/gtest.h>

namespace zavrin::ros2_bag {
namespace {

ImportResult counted() {
    ImportResult r;
    r.ok = true;
    r.livox_messages = 12000;
    r.points_written = 2400000;
    r.imu_packets_written = 4;
    // Held in g even where the bag's unit is m/s^2. The mean is this sum over the 4 packets, 4.002
    // / 4 = 1.0005, printed as 1.000.
    r.accel_magnitude_sum_g = 4.002;
    r.imu_accel_units = ImuAccelUnits::metres_per_s2;
    r.odometry_packets_written = 1500;
    return r;
}

TEST(ImportSentences, CountsWithoutGrouping) {
    EXPECT_EQ(import_progress_text(counted()),
              "Importing... 12000 lidar msgs (2400000 points), 4 IMU, 1500 odometry poses so far");
    EXPECT_EQ(import_finished_text(counted()),
              "Imported 12000 lidar msgs (2400000 points), 4 IMU, 1500 odometry poses "
              "[IMU accel: m/s^2, mean 1.000 g] -- loading...");
    ImportResult no_imu = counted();
    // The sum stays at 4.002 g, so the expected 0.000 shows that a count of zero gives a mean of
    // zero and no division.
    no_imu.imu_packets_written = 0;
    no_imu.imu_accel_units = ImuAccelUnits::unknown;
    EXPECT_NE(import_finished_text(no_imu).find("[IMU accel: unknown, mean 0.000 g]"), std::string::npos);
    // ok keeps its default here, which must therefore read as a failure.
    ImportResult failed;
    failed.message = "no MCAP chunk found";
    EXPECT_EQ(import_finished_text(failed), "Import failed: no MCAP chunk found");
}

// Point clouds count as lidar messages; the topics not read and the points not timed follow the
// counts, before "-- loading...", and follow a failure's reason as well.
TEST(ImportSentences, SayWhatWasNotReadAndWhatWasNotTimed) {
    ImportResult r = counted();
    r.livox_messages = 0;
    r.pointcloud2_messages = 40;
    r.points_written = 96000;
    r.pointcloud2_points_at_stamp = 12;
    r.skipped_topics = {{"/livox/lidar", "sensor_msgs/msg/LaserScan", 40}, {"/points", "", 7}};
    EXPECT_EQ(import_progress_text(r),
              "Importing... 40 lidar msgs (96000 points), 4 IMU, 1500 odometry poses so far");
    EXPECT_EQ(
        import_finished_text(r),
        "Imported 40 lidar msgs (96000 points), 4 IMU, 1500 odometry poses [IMU accel: m/s^2, mean 1.000 g]. "
        "12 points were given their cloud's header stamp: their time value is no time within a second of "
        "it. Skipped /livox/lidar (40 msgs): its type sensor_msgs/msg/LaserScan is not a point cloud the "
        "import reads. Skipped /points (7 msgs): its channel has no schema record to tell its type -- "
        "loading...");
    // Turned into a failure, the result loses its counts from the sentence but keeps the skipped
    // topic. This message ends with its own full stop, so no second one comes before "Skipped".
    r.ok = false;
    r.pointcloud2_points_at_stamp = 0;
    r.skipped_topics.pop_back();
    r.message = "the session file could not be finished.";
    EXPECT_EQ(
        import_finished_text(r),
        "Import failed: the session file could not be finished. Skipped /livox/lidar (40 msgs): its type "
        "sensor_msgs/msg/LaserScan is not a point cloud the import reads");
}

// The suffix follows the whole text, so an existing .mcap stays in the name. A trailing slash is
// kept too, which puts the file inside the folder under the bare name .zavrin.mcap.
TEST(ImportSentences, OutputPathAppendsToTheSourceText) {
    EXPECT_EQ(import_output_path("/bags/run1"), std::filesystem::path("/bags/run1.zavrin.mcap"));
    EXPECT_EQ(import_output_path("/bags/run1/run1_0.mcap"),
              std::filesystem::path("/bags/run1/run1_0.mcap.zavrin.mcap"));
    EXPECT_EQ(import_output_path("/bags/run1/"), std::filesystem::path("/bags/run1/.zavrin.mcap"));
}

}  // namespace
}  // namespace zavrin::ros2_bag
