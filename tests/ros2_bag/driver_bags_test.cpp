// Bags as the LiDAR's ROS 2 driver writes them: "/livox/lidar" read by its type, every point of a
// PointCloud2 imported at its time whatever clock and unit its "timestamp" holds, and the topics
// the import does not read named in its sentence.

#include "domain/packet_decoder.hpp"
#include "driver_bag.hpp"
#include "import/ros2_bag/import_sentences.hpp"
#include "import/ros2_bag/ros2_bag_import.hpp"
#include "replay/session_reader.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zavrin::ros2_bag {
namespace {

namespace fs = std::filesystem;
using testing::PointStamp;

constexpr double kMicrosecond = 1000.0;
constexpr std::uint64_t kBatchSpanNs = 1'000'000;  // a packet of a PointCloud2 spans at most 1 ms

// The session's point packets in file order: each packet's time and points.
struct SessionCloud {
    std::uint64_t time_ns = 0;
    std::vector<domain::DecodedPoint> points;
};

std::vector<SessionCloud> point_packets_in_file_order(const fs::path& session) {
    std::vector<SessionCloud> clouds;
    replay::stream_all(session, [&](domain::RawPacket&& packet) {
        const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
        if (decoded && decoded->index() == domain::kDecodedPointsIndex) {
            clouds.push_back({packet.host_time_ns, std::get<std::vector<domain::DecodedPoint>>(*decoded)});
        }
    });
    return clouds;
}

class DriverClock : public ::testing::TestWithParam<testing::DriverClockCase> {};

// 40 scans of 2,400 points and 800 IMU messages: every point imported, in the order of its time,
// in a packet stamped with the time of its first point (to 1 us, what a double keeps of a
// present-day time) and no more than 1 ms before its own.
TEST_P(DriverClock, EveryPointIsImportedAtItsTimeAndInTimeOrder) {
    const testing::ScratchFolder scratch(GetParam().name);
    const testing::DriverBag bag = testing::driver_bag(GetParam().shape);
    ASSERT_EQ(bag.points.size(), 96'000u);
    ASSERT_TRUE(testing::write_bag(scratch.path() / "driver.mcap", bag.messages));

    const ImportResult r =
        import_ros2_bag(scratch.path() / "driver.mcap", scratch.path() / "out.zavrin.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.pointcloud2_messages, 40u);
    EXPECT_EQ(r.livox_messages, 0u);
    EXPECT_EQ(r.pointcloud2_undecoded, 0u);
    EXPECT_EQ(r.points_written, 96'000u);
    EXPECT_EQ(r.pointcloud2_points_at_stamp, 0u);
    EXPECT_EQ(r.imu_packets_written, bag.imu_messages);
    EXPECT_TRUE(r.skipped_topics.empty());
    const std::string sentence = import_finished_text(r);
    EXPECT_EQ(sentence.rfind("Imported 40 lidar msgs (96000 points), " + std::to_string(bag.imu_messages) +
                                 " IMU, 0 odometry poses [IMU accel: g, mean ",
                             0),
              0u)
        << sentence;
    EXPECT_TRUE(sentence.ends_with(" g] -- loading...")) << sentence;

    const std::vector<SessionCloud> clouds = point_packets_in_file_order(r.session_path);
    std::size_t next = 0;
    std::uint64_t previous_time = 0;
    for (const SessionCloud& cloud : clouds) {
        EXPECT_GE(cloud.time_ns, previous_time) << "packet out of time order at point " << next;
        previous_time = cloud.time_ns;
        ASSERT_LE(next + cloud.points.size(), bag.points.size());
        EXPECT_NEAR(double(cloud.time_ns), double(bag.points[next].time_ns), kMicrosecond)
            << "point " << next;
        for (const domain::DecodedPoint& point : cloud.points) {
            const testing::DriverPoint& sent = bag.points[next];
            EXPECT_GE(double(sent.time_ns) + kMicrosecond, double(cloud.time_ns)) << "point " << next;
            EXPECT_LE(double(sent.time_ns), double(cloud.time_ns + kBatchSpanNs) + kMicrosecond)
                << "point " << next;
            // Millimetres, truncated.
            EXPECT_NEAR(point.x, sent.x, 1.5e-3) << "point " << next;
            EXPECT_NEAR(point.y, sent.y, 1.5e-3) << "point " << next;
            EXPECT_NEAR(point.z, sent.z, 1.5e-3) << "point " << next;
            ++next;
        }
        if (::testing::Test::HasFailure()) break;  // one packet's worth of failures says it
    }
    EXPECT_EQ(next, bag.points.size());
}

INSTANTIATE_TEST_SUITE_P(Ros2Driver, DriverClock, ::testing::ValuesIn(testing::driver_clock_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr std::uint64_t kUtc = testing::kDriverHostStartNs;

// "/livox/lidar" is taken by its name and read by its type; a type the import cannot read, or a
// channel with no schema record to tell it, is named in the import's sentence with why it was not
// read, and nothing of it is decoded as another type.
TEST(DriverTopics, TheLidarTopicIsReadByItsTypeAndWhatIsNotReadIsNamed) {
    struct Case {
        const char* name;
        const char* topic;
        const char* type;
        bool custom_payload;
        std::uint64_t ImportResult::*counter;  // null: not read
        const char* said;                      // in the sentence; empty: nothing skipped
    };
    const Case cases[] = {
        {"point cloud", "/livox/lidar", "sensor_msgs/msg/PointCloud2", false,
         &ImportResult::pointcloud2_messages, ""},
        {"custom message", "/livox/lidar", "livox_ros_driver2/msg/CustomMsg", true,
         &ImportResult::livox_messages, ""},
        {"older custom message", "/livox/lidar", "livox_interfaces/msg/CustomMsg", true,
         &ImportResult::livox_messages, ""},
        {"a type it cannot read", "/livox/lidar", "sensor_msgs/msg/LaserScan", false, nullptr,
         ". Skipped /livox/lidar (2 msgs): its type sensor_msgs/msg/LaserScan is not a point cloud the "
         "import "
         "reads -- loading..."},
        {"lidar without schema", "/livox/lidar", "", false, nullptr,
         ". Skipped /livox/lidar (2 msgs): its channel has no schema record to tell its type -- loading..."},
        {"another topic without schema", "/livox/points", "", false, nullptr,
         ". Skipped /livox/points (2 msgs): its channel has no schema record to tell its type -- loading..."},
    };
    const testing::DriverBag driver =
        testing::driver_bag({kUtc, PointStamp::nanoseconds, "sensor_msgs/msg/PointCloud2", 2});
    for (const Case& c : cases) {
        const testing::ScratchFolder scratch("topics");
        std::vector<testing::MessageToWrite> messages;
        for (testing::MessageToWrite m : driver.messages) {
            if (m.topic == "/livox/lidar") {
                m.topic = c.topic;
                m.schema = c.type;
                if (c.custom_payload)
                    m.payload = testing::custom_payload(kUtc, {{0, 1, 2, 3}, {100, 1, 2, 3}});
            }
            messages.push_back(m);
        }
        ASSERT_TRUE(testing::write_bag(scratch.path() / "bag.mcap", messages)) << c.name;
        const ImportResult r =
            import_ros2_bag(scratch.path() / "bag.mcap", scratch.path() / "out.zavrin.mcap");
        ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(r.imu_packets_written, driver.imu_messages) << c.name;
        const std::string sentence = import_finished_text(r);
        if (c.counter == nullptr) {
            EXPECT_EQ(r.livox_messages + r.pointcloud2_messages, 0u) << c.name;
            EXPECT_EQ(r.points_written, 0u) << c.name;
            ASSERT_EQ(r.skipped_topics.size(), 1u) << c.name;
            EXPECT_TRUE(sentence.ends_with(c.said)) << c.name << ": " << sentence;
            continue;
        }
        EXPECT_EQ(r.*(c.counter), 2u) << c.name;
        EXPECT_EQ(r.points_written, c.custom_payload ? 4u : 4800u) << c.name;
        EXPECT_TRUE(r.skipped_topics.empty()) << c.name;
        EXPECT_EQ(sentence.find("Skipped"), std::string::npos) << c.name << ": " << sentence;
    }
}

// Clouds whose header stamp lies far from every reading of their "timestamp" (here moved 1,000 s
// on): every point is kept, at its cloud's stamp, and the sentence tells how many.
TEST(DriverTopics, PointsNoReadingTimesTakeTheStampAndAreCounted) {
    const testing::ScratchFolder scratch("untimed");
    constexpr std::uint64_t kPowerOn = 10'000'000'000ull;
    constexpr std::int32_t kStampMovedSec = 1000;
    const testing::DriverBag driver =
        testing::driver_bag({kPowerOn, PointStamp::nanoseconds, "sensor_msgs/msg/PointCloud2", 2});
    std::vector<testing::MessageToWrite> messages = driver.messages;
    std::vector<std::uint64_t> stamps;
    for (testing::MessageToWrite& m : messages) {
        if (m.topic != "/livox/lidar") continue;
        // The header's seconds follow the 4-byte encapsulation header.
        std::int32_t sec = 0;
        std::memcpy(&sec, m.payload.data() + 4, sizeof sec);
        std::uint32_t nanosec = 0;
        std::memcpy(&nanosec, m.payload.data() + 8, sizeof nanosec);
        sec += kStampMovedSec;
        std::memcpy(m.payload.data() + 4, &sec, sizeof sec);
        stamps.push_back(std::uint64_t(sec) * 1'000'000'000ull + nanosec);
    }
    ASSERT_EQ(stamps.size(), 2u);
    ASSERT_TRUE(testing::write_bag(scratch.path() / "bag.mcap", messages));
    const ImportResult r = import_ros2_bag(scratch.path() / "bag.mcap", scratch.path() / "out.zavrin.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.points_written, 4800u);
    EXPECT_EQ(r.pointcloud2_points_at_stamp, 4800u);
    const std::string sentence = import_finished_text(r);
    EXPECT_NE(sentence.find(" g]. 4800 points were given their cloud's header stamp"), std::string::npos)
        << sentence;
    std::size_t points = 0;
    for (const SessionCloud& cloud : point_packets_in_file_order(r.session_path)) {
        EXPECT_EQ(cloud.time_ns, stamps[points / 2400]) << "point " << points;
        points += cloud.points.size();
    }
    EXPECT_EQ(points, 4800u);
}

// With nothing else to import, the refused type is the reason the import gives.
TEST(DriverTopics, AnUnreadableLidarTypeAloneIsRefusedByName) {
    const testing::ScratchFolder scratch("refused");
    std::vector<testing::MessageToWrite> messages;
    for (testing::MessageToWrite m :
         testing::driver_bag({kUtc, PointStamp::nanoseconds, "sensor_msgs/msg/PointCloud2", 3}).messages) {
        if (m.topic != "/livox/lidar") continue;
        m.schema = "sensor_msgs/msg/LaserScan";
        messages.push_back(m);
    }
    ASSERT_TRUE(testing::write_bag(scratch.path() / "bag.mcap", messages));
    const ImportResult r = import_ros2_bag(scratch.path() / "bag.mcap", scratch.path() / "out.zavrin.mcap");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        import_finished_text(r),
        "Import failed: the bag holds no LiDAR, IMU, satellite fix, odometry or camera messages that can be "
        "imported; no session was written. Skipped /livox/lidar (3 msgs): its type sensor_msgs/msg/LaserScan "
        "is not a point cloud the import reads");
    EXPECT_FALSE(fs::exists(scratch.path() / "out.zavrin.mcap"));
}

}  // namespace
}  // namespace zavrin::ros2_bag
