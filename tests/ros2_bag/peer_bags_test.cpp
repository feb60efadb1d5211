// Bags written by independent tools (npm @mcap/core and @foxglove/rosmsg2-serialization) and
// real rosbag2 bags, imported and read back.

#include "domain/packet_decoder.hpp"
#include "import/ros2_bag/bag_storage.hpp"
#include "import/ros2_bag/ros2_bag_import.hpp"
#include "import/ros2_bag/topic_survey.hpp"
#include "replay/session_reader.hpp"
#include "support/shell_command.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace zavrin::ros2_bag {
namespace {

namespace fs = std::filesystem;

// An empty result means the Node packages are there; any other text is the reason shown by the
// failing tests.
std::string peer_missing_reason() {
    return test_support::node_peer_missing_reason(
        "ROS 2", fs::path(ZAVRIN_PEERS_DIR) / "node_modules" / "@foxglove" / "rosmsg2-serialization");
}

// Wraps a path for the POSIX shell. Inside single quotes only the quote itself is special, so it
// is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the Node script once for the whole suite and shares its bags through static members. A
// problem during that step is kept as text and reported by SetUp in each test. The tests write
// their sessions into the same folder, so every output name must differ from the others and from
// the bags.
class PeerBags : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_problem = peer_missing_reason();
        // Leaves scratch null and folder empty. That is acceptable because SetUp then fails before
        // a test body can use them.
        if (!peer_problem.empty()) return;
        scratch = std::make_unique<testing::ScratchFolder>("peer");
        folder = scratch->path();
        const fs::path script = fs::path(ZAVRIN_SOURCE_DIR) / "tests" / "ros2_bag" / "ros2_bag_peer.mjs";
        const std::string command = "ZAVRIN_PEERS_DIR=" + quote(ZAVRIN_PEERS_DIR) + " node " +
                                    quote(script.string()) + " " + quote(folder.string()) + " > /dev/null";
        // Only standard output is discarded above, so the script's error messages still reach the
        // test log. Any non-zero status counts as failure, including the -1 that std::system
        // returns when no shell could be started.
        if (std::system(command.c_str()) != 0) peer_problem = "the ROS 2 peer script failed: " + command;
    }
    // Also runs after an early return from the setup, where resetting the null pointer does
    // nothing.
    static void TearDownTestSuite() {
        scratch.reset();
        folder.clear();
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing peer is reported
    // as a failure and not as a skipped test.
    void SetUp() override { ASSERT_EQ(peer_problem, ""); }
    static inline std::string peer_problem;
    static inline std::unique_ptr<testing::ScratchFolder> scratch;
    static inline fs::path folder;
};

// Nanoseconds since the Unix epoch. The expected times below are offsets from this value, so it
// has to match the start time that the peer script writes into the bag.
constexpr std::uint64_t kT0 = 1'700'000'000'000'000'000ull;
constexpr std::uint64_t kMs = 1'000'000ull;

TEST_F(PeerBags, LivoxFolderInNaturalOrderWithLz4Chunks) {
    const fs::path bag = folder / "livox_folder";
    // Natural order compares the digits as numbers. Plain text order would put run_10 before
    // run_2.
    EXPECT_EQ(find_bag_storage_files(bag),
              (StorageFileList{bag / "run_1.mcap", bag / "run_2.mcap", bag / "run_10.mcap"}));
    const ImportResult r = import_ros2_bag(bag, folder / "livox.zavrin.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.imu_accel_units, ImuAccelUnits::g);
    EXPECT_EQ(r.livox_messages, 3u);
    EXPECT_EQ(r.imu_messages, 6u);
    // 200 points per message, cut into packets at 0, 96 and 192, make three packets for each of
    // the three messages.
    EXPECT_EQ(r.points_written, 600u);
    // The session keeps the read order: storage files in natural order give rising IMU times
    // (run_10 read before run_2 would not).
    std::vector<std::uint64_t> imu_times;
    std::size_t streamed = 0;
    // Times are collected in the order in which the session streams them and are not sorted, so
    // the comparison below also proves the write order.
    replay::stream_all(r.session_path, [&](domain::RawPacket&& p) {
        ++streamed;
        const auto decoded = domain::decode_packet(p.bytes, p.host_time_ns);
        if (decoded && decoded->index() == domain::kDecodedImuIndex) imu_times.push_back(p.host_time_ns);
    });
    // Six IMU packets and nine point packets.
    EXPECT_EQ(streamed, 6u + 9u);
    EXPECT_EQ(imu_times, (std::vector<std::uint64_t>{kT0, kT0 + 5 * kMs, kT0 + 10 * kMs, kT0 + 15 * kMs,
                                                     kT0 + 20 * kMs, kT0 + 25 * kMs}));
    // The second way to read a session, loading it whole, must agree with the stream on the packet
    // count.
    const replay::SessionContents contents = replay::read_session(r.session_path);
    EXPECT_EQ(contents.error, "");
    ASSERT_EQ(contents.packets.size(), 15u);
    // The last file's CustomMsg: timebase T0 + 20 ms, packets at points 0, 96 and 192 (1 us apart).
    std::vector<std::uint64_t> cloud_times;
    for (const auto& p : contents.packets) {
        const auto decoded = domain::decode_packet(p.bytes, p.host_time_ns);
        ASSERT_TRUE(decoded);
        if (decoded->index() == domain::kDecodedPointsIndex) cloud_times.push_back(p.host_time_ns);
        if (decoded->index() == domain::kDecodedImuIndex) {
            // The source is already in g, so gravity stays at 1.0 and must not be scaled again.
            EXPECT_NEAR(std::get<domain::ImuReading>(*decoded).accel[2], 1.0, 1e-6);
        }
    }
    // Fatal, since the fixed indices below would otherwise run past the end.
    ASSERT_EQ(cloud_times.size(), 9u);
    // Entries 6 to 8 belong to the last message. Each packet carries the time of its first point:
    // point 96 at 1 us spacing is 96'000 ns after the timebase.
    EXPECT_EQ(cloud_times[6], kT0 + 20 * kMs);
    EXPECT_EQ(cloud_times[7], kT0 + 20 * kMs + 96'000);
    EXPECT_EQ(cloud_times[8], kT0 + 20 * kMs + 192'000);
}

TEST_F(PeerBags, EveryOtherStreamFromOneZstdFile) {
    const ImportResult r = import_ros2_bag(folder / "sensors.mcap", folder / "sensors.zavrin.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.imu_topic, "/imu/data");
    EXPECT_EQ(r.pointcloud2_topic, "/points");
    EXPECT_EQ(r.navsat_topic, "/gps/fix");
    EXPECT_EQ(r.imu_accel_units, ImuAccelUnits::metres_per_s2);
    EXPECT_NEAR(r.imu_accel_mean, 9.81, 1e-9);
    EXPECT_EQ(r.imu_packets_written, 4u);
    EXPECT_EQ(r.pointcloud2_messages, 4u);
    EXPECT_EQ(r.points_written, 4u * 300u);
    EXPECT_EQ(r.gnss_packets_written, 4u);
    EXPECT_EQ(r.odometry_packets_written, 4u);
    EXPECT_EQ(r.camera_messages, 8u);
    EXPECT_EQ(r.camera_frames_written, 8u);
    // Four of the eight camera messages held raw pixels and went through the JPEG encoder; the
    // other four were written without that step.
    EXPECT_EQ(r.raw_images_encoded, 4u);
    ASSERT_TRUE(r.camera_intrinsics);
    EXPECT_DOUBLE_EQ(r.camera_intrinsics->fx, 600.5);
    EXPECT_DOUBLE_EQ(r.camera_intrinsics->cy, 240.75);
    EXPECT_DOUBLE_EQ(r.camera_intrinsics->distortion[4], 0.05);
    EXPECT_TRUE(fs::exists(r.session_path.string() + ".camera.txt"));

    // The counters above are the importer's own account. From here the written session is decoded
    // again and counted independently.
    const replay::SessionContents contents = replay::read_session(r.session_path);
    EXPECT_EQ(contents.error, "");
    EXPECT_EQ(contents.camera_frames.size(), 8u);
    std::size_t points = 0, imu = 0, fixes = 0, poses = 0;
    for (const auto& p : contents.packets) {
        const auto decoded = domain::decode_packet(p.bytes, p.host_time_ns);
        ASSERT_TRUE(decoded);
        // The index constants have to name the same variant alternatives as the std::get calls,
        // which throw on a mismatch.
        switch (decoded->index()) {
        // The braces are required: C++ does not allow a jump to a later case past the
        // initialisation of the cloud reference.
        case domain::kDecodedPointsIndex: {
            const auto& cloud = std::get<std::vector<domain::DecodedPoint>>(*decoded);
            points += cloud.size();
            // 96 points is the packet limit, so a cloud of 300 needs at least four packets.
            EXPECT_LE(cloud.size(), 96u);
            EXPECT_NEAR(cloud[0].z, 1.25, 1e-3);
            break;
        }
        case domain::kDecodedImuIndex:
            ++imu;
            // An input mean of 9.81 has to come out as 1.0 within 1e-6. Dividing by standard
            // gravity, 9.80665, would give about 1.0003 and fail.
            EXPECT_NEAR(std::get<domain::ImuReading>(*decoded).accel[2], 1.0, 1e-6);
            break;
        case domain::kDecodedGnssFixIndex: {
            ++fixes;
            const auto& fix = std::get<domain::GnssFixReading>(*decoded).fix;
            EXPECT_DOUBLE_EQ(fix.latitude_deg, 47.5);
            break;
        }
        case domain::kDecodedOdometryIndex:
            ++poses;
            break;
        }
    }
    EXPECT_EQ(points, 1200u);
    EXPECT_EQ(imu, 4u);
    EXPECT_EQ(fixes, 4u);
    EXPECT_EQ(poses, 4u);
}

// The LiDAR driver's default PointCloud2 on "/livox/lidar", its "timestamp" on a device clock
// 300 s from power-on: every point at its time; the same clouds on a channel without a schema
// record are named as not read.
TEST_F(PeerBags, DriverPointCloudsFromAPowerOnClock) {
    const ImportResult r = import_ros2_bag(folder / "driver.mcap", folder / "driver.zavrin.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.pointcloud2_messages, 4u);
    EXPECT_EQ(r.points_written, 4u * 240u);
    // Every point used its own timestamp; none fell back to the time of the message.
    EXPECT_EQ(r.pointcloud2_points_at_stamp, 0u);
    EXPECT_EQ(r.imu_packets_written, 80u);
    ASSERT_EQ(r.skipped_topics.size(), 1u);
    EXPECT_EQ(r.skipped_topics[0].topic, "/livox/points");
    // The type name comes from the schema record, so without one it stays empty, yet the topic and
    // its message count are still reported.
    EXPECT_EQ(r.skipped_topics[0].type, "");
    EXPECT_EQ(r.skipped_topics[0].messages, 4u);
    std::vector<std::uint64_t> packet_times;
    std::size_t points = 0;
    replay::stream_all(r.session_path, [&](domain::RawPacket&& p) {
        const auto decoded = domain::decode_packet(p.bytes, p.host_time_ns);
        // The IMU packets pass through here too and are ignored. A point packet that failed to
        // decode would be missing from the total checked below.
        if (!decoded || decoded->index() != domain::kDecodedPointsIndex) return;
        const auto& cloud = std::get<std::vector<domain::DecodedPoint>>(*decoded);
        // The packet's first point: its index within the scan, from its x.
        const auto index = std::uint64_t(std::lround((cloud[0].x - 3.0) / 0.001));
        // At this moment points holds the count of earlier packets only, so the integer division
        // gives the scan number: after 480 points the packet opens scan 2, at 300.2 s. This relies
        // on no packet mixing two scans.
        const std::uint64_t scan = 300 * 1'000'000'000ull + (points / 240) * 100 * kMs;
        // Multiplying before dividing keeps the fraction until the end: index 96 gives 96 *
        // 100'000'000 / 2400 = 4'000'000 ns, or 4 ms into the scan.
        EXPECT_EQ(p.host_time_ns, scan + index * 100'000'000 / 2400) << "point " << points;
        packet_times.push_back(p.host_time_ns);
        // Has to stay last, as the scan number above depends on the count before this packet.
        points += cloud.size();
    });
    // Also proves that the callback ran: with no point packets, the checks inside it would pass
    // unnoticed.
    EXPECT_EQ(points, 960u);
    EXPECT_TRUE(std::is_sorted(packet_times.begin(), packet_times.end()));
}

// The rosbag2 bags in tests/data: real storage files and metadata of several versions, no sensor topics.
TEST(RealRosbag2Bags, AreSurveyedAndReadAndReportNothingToImport) {
    const fs::path root = fs::path(ZAVRIN_TESTDATA_DIR) / "ros2bag-mcap";
    // Stops here with one clear message when the test data is absent, before the loop repeats the
    // same failure for each bag.
    ASSERT_TRUE(fs::exists(root)) << root << " is missing";
    const std::pair<const char*, std::size_t> bags[] = {{"bag_with_topics_and_service_events", 1},
                                                        {"cdr_test", 1},
                                                        {"convert_b", 1},
                                                        {"talker", 1},
                                                        {"test_bag_for_seek", 1},
                                                        {"wbag", 5},
                                                        {"single_files/only_topics.mcap", 1},
                                                        {"single_files/topics_and_services.mcap", 1}};
    const testing::ScratchFolder scratch("real");
    const fs::path& out_folder = scratch.path();
    for (const auto& [name, file_count] : bags) {
        // The name may be a bag folder or a single storage file; the file search accepts both.
        const fs::path bag = root / name;
        const StorageFileList files = find_bag_storage_files(bag);
        EXPECT_EQ(files.size(), file_count) << name;
        const TopicMap topics = count_bag_topics(files);
        EXPECT_FALSE(topics.empty()) << name;
        // All imports aim at the same output name, which works because a failed import leaves no
        // file there.
        const ImportResult r = import_ros2_bag(bag, out_folder / "out.zavrin.mcap");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.message,
                  "the bag holds no LiDAR, IMU, satellite fix, odometry or camera messages that can be "
                  "imported; no "
                  "session was written")
            << name;
    }
    // The count is summed over the five storage files of this bag. A missing topic makes at()
    // throw, which also fails the test.
    EXPECT_EQ(count_bag_topics(find_bag_storage_files(root / "wbag")).at("AAA").message_count, 804u);
    // After all the refused imports the folder must hold nothing, neither a partial session nor a
    // camera sidecar.
    EXPECT_TRUE(fs::is_empty(out_folder));
}

}  // namespace
}  // namespace zavrin::ros2_bag
