// `zavrin-desktop SESSION process` on sessions imported from bags as the LiDAR's ROS 2 driver
// writes them (PointCloud2 on "/livox/lidar", "timestamp" on a clock counted from power-on, in UTC
// seconds or nanoseconds, or the offset within the scan): each is processed whole, to a map that
// stays inside the room the rig scanned.

#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "import/ros2_bag/import_sentences.hpp"
#include "import/ros2_bag/ros2_bag_import.hpp"
#include "livox_avia/synthetic_scene.hpp"
#include "process_run.hpp"
#include "ros2_bag/driver_bag.hpp"
#include "shell/process_driver.hpp"
#include "static_cloud_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

class ImportedDriverBag : public ::testing::TestWithParam<ros2_bag::testing::DriverClockCase> {};

TEST_P(ImportedDriverBag, ProcessesWholeToAMapInsideTheRoom) {
    const QString folder =
        test::make_test_folder(QStringLiteral("imported-") + QString::fromUtf8(GetParam().name));
    const fs::path bag = (folder + "/driver.mcap").toStdString();
    ASSERT_TRUE(ros2_bag::testing::write_bag(bag, ros2_bag::testing::driver_bag(GetParam().shape).messages));
    const ros2_bag::ImportResult imported = ros2_bag::import_ros2_bag(bag, ros2_bag::import_output_path(bag));
    ASSERT_TRUE(imported.ok) << imported.message;
    ASSERT_EQ(imported.points_written, 96'000u);

    ReplaySessionBridge bridge;
    const std::vector<int> codes = test::run_process(
        bridge, QString::fromStdString(imported.session_path.string()), folder + "/exports");
    const std::string status = bridge.processStatus().toStdString();
    ASSERT_EQ(codes, std::vector<int>{kProcessedExitCode}) << status;
    EXPECT_EQ(status.rfind("Processed: map-local.laz, trajectory.tum, qa-report.html. ", 0), 0u) << status;

    const std::vector<Vec3d> map =
        test::read_positions((bridge.processFolder() + "/map-local.laz").toStdString());
    ASSERT_FALSE(map.empty());
    // The map's origin is where the rig stood, 1.2 m above the floor of the room; a little beyond
    // the walls is the mapping's own spread.
    const livox_avia::SceneBox room = livox_avia::scene_boxes(0).front();
    constexpr double kRigHeight = 1.2;
    constexpr double kSpread = 0.3;
    Vec3d low = map.front();
    Vec3d high = map.front();
    for (const Vec3d& p : map) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
    EXPECT_GE(low[0], room.min.x - kSpread);
    EXPECT_LE(high[0], room.max.x + kSpread);
    EXPECT_GE(low[1], room.min.y - kSpread);
    EXPECT_LE(high[1], room.max.y + kSpread);
    EXPECT_GE(low[2], room.min.z - kRigHeight - kSpread);
    EXPECT_LE(high[2], room.max.z - kRigHeight + kSpread);
    // The rig faces the front wall, and the floor and ceiling, where they stand.
    constexpr double kWallTolerance = 0.1;
    EXPECT_NEAR(high[0], room.max.x, kWallTolerance);
    EXPECT_NEAR(low[2], room.min.z - kRigHeight, kWallTolerance);
    EXPECT_NEAR(high[2], room.max.z - kRigHeight, kWallTolerance);
}

INSTANTIATE_TEST_SUITE_P(Ros2Driver, ImportedDriverBag,
                         ::testing::ValuesIn(ros2_bag::testing::driver_clock_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
