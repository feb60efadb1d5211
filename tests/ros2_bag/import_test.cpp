/*
 * Runs the whole bag import on small bags written to a scratch folder and checks the result's
 * counts and the session it leaves. Payload builders make the messages, write_bag stores them, the
 * fixture imports them to one fixed output path, and read_back sorts the decoded session into
 * lists by kind. Header stamp and log time are set apart where the clock rules matter. The output
 * path has to be free before an import that is checked there, because an import takes another name
 * when it finds the path in use. The last test calls the clock and frame rules directly, without a
 * bag.
 */
#include "domain/packet_decoder.hpp"
#include "import/ros2_bag/import_handlers.hpp"
#include "import/ros2_bag/ros2_bag_import.hpp"
#include "replay/session_reader.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zavrin::ros2_bag {
namespace {

namespace fs = std::filesystem;
using testing::MessageToWrite;
using testing::write_bag;

constexpr std::uint64_t kSecond = 1'000'000'000ull;
// A whole number of seconds, so a header stamped kT0 has 0 nanoseconds, and 1,700,000,000 still
// fits the header's signed 32-bit seconds.
constexpr std::uint64_t kT0 = 1'700'000'000ull * kSecond;
constexpr std::uint64_t kMinute = 60 * kSecond;

// The acceleration lies wholly on z, so its magnitude is that of accel_z. The stamp goes into the
// message header and log_time into the bag's record of it; the gap between the two is what ties
// the log clock to the device clock.
MessageToWrite imu_at(std::uint64_t stamp, std::uint64_t log_time, double accel_z,
                      const std::string& topic = "/livox/imu") {
    return {
        topic, "sensor_msgs/msg/Imu", log_time,
        testing::imu_payload(std::int32_t(stamp / kSecond), std::uint32_t(stamp % kSecond), 0, 0, accel_z)};
}

// The defaults describe a usable accuracy: variances 1, 4 and 9 on the diagonal of a row-major 3x3
// matrix. A status of -1 is written as the byte 0xff, the same bits as the signed value.
std::vector<std::uint8_t> navsat_payload(std::uint64_t stamp, std::int8_t status,
                                         std::array<double, 9> covariance = {1, 0, 0, 0, 4, 0, 0, 0, 9},
                                         std::uint8_t covariance_type = 2, double latitude = 47.5) {
    testing::CdrWriter w;
    w.header(std::int32_t(stamp / kSecond), std::uint32_t(stamp % kSecond), "gps")
        .u8(std::uint8_t(status))
        .u16(1);
    w.f64(latitude).f64(8.5).f64(400);
    for (double c : covariance) w.f64(c);
    w.u8(covariance_type);
    return w.data();
}

// Each list keeps the order in which read_session returns the packets, which is by time and not by
// place in the file. Camera frames come apart from the packets and are just counted.
struct Decoded {
    std::vector<std::vector<domain::DecodedPoint>> clouds;
    std::vector<domain::ImuReading> imu;
    std::vector<domain::GnssFixReading> fixes;
    std::vector<domain::OdometryPose> poses;
    std::size_t camera_frames = 0;
};

// Records failures but runs on, since a function that returns a value cannot use the ASSERT
// macros. A test must therefore assert the size of a list before it indexes into it.
Decoded read_back(const fs::path& session) {
    const replay::SessionContents contents = replay::read_session(session);
    EXPECT_EQ(contents.error, "");
    Decoded out;
    out.camera_frames = contents.camera_frames.size();
    for (const auto& packet : contents.packets) {
        const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
        // The packet is passed over once the failure is recorded, because the visit below
        // dereferences the result and that is undefined when it is empty.
        if (!decoded) {
            ADD_FAILURE() << "packet does not decode";
            continue;
        }
        std::visit(
            [&out](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // The branch is picked at compile time for each alternative of the decoded
                // variant. The closing else takes whatever is left as a pose, so a new alternative
                // that does not convert to OdometryPose stops the build here.
                if constexpr (std::is_same_v<T, std::vector<domain::DecodedPoint>>)
                    out.clouds.push_back(value);
                else if constexpr (std::is_same_v<T, domain::ImuReading>)
                    out.imu.push_back(value);
                else if constexpr (std::is_same_v<T, domain::GnssFixReading>)
                    out.fixes.push_back(value);
                else
                    out.poses.push_back(value);
            },
            *decoded);
    }
    return out;
}

class Import : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty folder the output path would become relative to the working directory. A
        // fatal failure in SetUp keeps the test body from running.
        ASSERT_FALSE(folder.empty());
        fs::create_directory(output.parent_path());
    }
    // Sends every import of the fixture to the same output path. A max_lidar of 0 sets no limit on
    // the lidar messages.
    ImportResult import(const fs::path& bag, const ImportProgress& progress = {},
                        std::uint64_t max_lidar = 0) {
        return import_ros2_bag(bag, output, progress, max_lidar);
    }
    // Members are initialised in the order they are declared: folder needs scratch and output
    // needs folder, so the three must stay in this order. Naming the folder after the running test
    // keeps the bags of different tests apart.
    const testing::ScratchFolder scratch{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path folder = scratch.path();
    // Apart from the bags, so a check of the output folder sees only what the import left.
    const fs::path output = folder / "out" / "import.zavrin.mcap";
    // Frees the output path and its camera sidecar between imports in one test. Removing a file
    // that does not exist is no error, so this may be called before the first import.
    void remove_outputs() {
        fs::remove(output);
        fs::remove(fs::path(output.string() + ".camera.txt"));
    }
};

TEST_F(Import, ImuUnitsAreDetectedFromTheMeanMagnitude) {
    struct Case {
        double magnitude;
        ImuAccelUnits units;
        bool refused;
    };
    // The pairs 0.5 and 2.0, and 4.905 and 19.62, are half and twice 1 g and 9.81 m/s^2: both ends
    // of each range are accepted. 3.0 lies in the gap between the ranges and must be refused.
    const Case cases[] = {{1.0, ImuAccelUnits::g, false},
                          {9.8, ImuAccelUnits::metres_per_s2, false},
                          {0.5, ImuAccelUnits::g, false},
                          {2.0, ImuAccelUnits::g, false},
                          {4.905, ImuAccelUnits::metres_per_s2, false},
                          {19.62, ImuAccelUnits::metres_per_s2, false},
                          {3.0, ImuAccelUnits::unknown, true}};
    for (const auto& c : cases) {
        // Without this, the session of the case before would still be there when the refused case
        // checks that the output does not exist.
        remove_outputs();
        const fs::path bag = folder / "units.mcap";
        fs::remove(bag);
        ASSERT_TRUE(write_bag(
            bag, {imu_at(kT0, kT0, c.magnitude), imu_at(kT0 + 5'000'000, kT0 + 5'000'000, c.magnitude)}));
        const ImportResult r = import(bag);
        EXPECT_EQ(r.imu_accel_units, c.units) << c.magnitude;
        // The mean is reported in the bag's own unit, before any scaling to g.
        EXPECT_DOUBLE_EQ(r.imu_accel_mean, c.magnitude);
        if (c.refused) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message,
                      "cannot determine the units of /livox/imu linear_acceleration: mean |accel| is "
                      "3.000000, which is neither about 1 (g) nor about 9.81 (m/s^2). Refusing to import "
                      "rather than scale it wrongly.");
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        ASSERT_TRUE(r.ok) << r.message;
        // A reading of 4.905 m/s^2 comes back as 0.5 g, while 0.5 in a bag taken as g stays 0.5.
        const double expected_g = c.units == ImuAccelUnits::g ? c.magnitude : c.magnitude / 9.81;
        EXPECT_NEAR(r.accel_magnitude_sum_g / double(r.imu_packets_written), expected_g, 1e-6);
        const Decoded back = read_back(r.session_path);
        ASSERT_EQ(back.imu.size(), 2u);
        EXPECT_NEAR(back.imu[0].accel[2], expected_g, 1e-6);
    }
}

// The two files hold the same 1 g in different units. One mean over both would be 5.405, inside
// the m/s^2 range, and would shrink the first reading to about 0.102 g; the first file's unit for
// both would leave the second at 9.81. The result reports the first file's unit.
TEST_F(Import, ImuUnitsAreDecidedPerStorageFile) {
    fs::create_directory(folder / "bag");
    ASSERT_TRUE(write_bag(folder / "bag" / "part_1.mcap", {imu_at(kT0, kT0, 1.0)}));
    ASSERT_TRUE(write_bag(folder / "bag" / "part_2.mcap", {imu_at(kT0 + kSecond, kT0 + kSecond, 9.81)}));
    const ImportResult r = import(folder / "bag");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.imu_accel_units, ImuAccelUnits::g);
    const Decoded back = read_back(r.session_path);
    ASSERT_EQ(back.imu.size(), 2u);
    EXPECT_NEAR(back.imu[0].accel[2], 1.0, 1e-6);
    EXPECT_NEAR(back.imu[1].accel[2], 1.0, 1e-6);
}

TEST_F(Import, LivoxMessagesBecomePacketsOf96Points) {
    std::vector<testing::CustomMsgPoint> points;
    // Points are 100 ns apart, so a packet's time tells which point it starts with.
    for (std::uint32_t i = 0; i < 200; ++i) points.push_back({i * 100, 1.0f + i * 0.001f, -2.5f, 0.25f});
    points[150].x = std::numeric_limits<float>::quiet_NaN();  // not converted, never a wrapped integer
    points[151].y = 1e20f;
    ASSERT_TRUE(write_bag(folder / "livox.mcap", {{"/livox/lidar", "livox_ros_driver2/msg/CustomMsg", kT0,
                                                   testing::custom_payload(kT0, points)}}));
    const ImportResult r = import(folder / "livox.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.livox_messages, 1u);
    EXPECT_EQ(r.points_written, 198u);
    const Decoded back = read_back(r.session_path);
    ASSERT_EQ(back.clouds.size(), 3u);
    EXPECT_EQ(back.clouds[0].size(), 96u);
    EXPECT_EQ(back.clouds[1].size(), 96u);
    EXPECT_EQ(back.clouds[2].size(), 6u);
    EXPECT_EQ(back.clouds[0][0].device_time_ns, kT0);
    EXPECT_EQ(back.clouds[1][0].device_time_ns, kT0 + 96 * 100);
    // Packets are filled with converted points, not by input index. The first two take points 0 to
    // 191 less the two dropped at 150 and 151, plus 192 and 193, so the third begins at point 194
    // and holds 198 - 192 = 6.
    EXPECT_EQ(back.clouds[2][0].device_time_ns, kT0 + 194 * 100);
    EXPECT_EQ(back.clouds[0][0].host_time_ns, kT0);
    EXPECT_NEAR(back.clouds[0][1].x, 1.001, 1e-3);
    EXPECT_NEAR(back.clouds[0][1].y, -2.5, 1e-3);
}

TEST_F(Import, PointCloud2IsBatchedByTimeAndWorldFramesAreSkipped) {
    // Types 7 and 8 are float32 and float64. The time starts at byte 16, which leaves bytes 12 to
    // 15 as padding in a 24-byte point.
    const std::vector<testing::CloudField> fields = {{"x", 0, 7}, {"y", 4, 7}, {"z", 8, 7}, {"t", 16, 8}};
    // The last value is the point's offset from the header stamp in nanoseconds. A packet takes
    // points up to and including 1 ms after its first: 0, 0.5 and 1.0 ms go together, 1.5 and 2.0
    // ms follow, and 2.6 ms is 1.1 ms after 1.5 ms, so it starts a third.
    const auto data = testing::xyz_extra_points({{1, 0, 0, 0},
                                                 {2, 0, 0, 0.5e6},
                                                 {3, 0, 0, 1.0e6},
                                                 {4, 0, 0, 1.5e6},
                                                 {5, 0, 0, 2.0e6},
                                                 {6, 0, 0, 2.6e6}});
    const std::int32_t sec = std::int32_t(kT0 / kSecond);
    // The row step is sent as 0 although a row holds 6 * 24 = 144 bytes; the cloud must still be
    // converted.
    auto cloud = [&](const std::string& frame) {
        return MessageToWrite{"/cloud", "sensor_msgs/msg/PointCloud2", kT0,
                              testing::cloud_payload(sec, 0, frame, 1, 6, fields, 24, 0, data)};
    };
    // "/map" and "camera_init" are world frames and are skipped. "Map" is converted, since the
    // comparison minds the case. The last payload has one byte after its encapsulation header and
    // cannot be decoded, yet it counts among the 5 messages.
    ASSERT_TRUE(
        write_bag(folder / "cloud.mcap", {cloud("lidar"),
                                          cloud("/map"),
                                          cloud("camera_init"),
                                          cloud("Map"),
                                          {"/cloud", "sensor_msgs/msg/PointCloud2", kT0, {0, 1, 0, 0, 9}}}));
    const ImportResult r = import(folder / "cloud.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.pointcloud2_topic, "/cloud");
    EXPECT_EQ(r.pointcloud2_messages, 5u);
    EXPECT_EQ(r.pointcloud2_world_frame, 2u);
    EXPECT_EQ(r.pointcloud2_undecoded, 1u);
    const Decoded back = read_back(r.session_path);
    ASSERT_EQ(back.clouds.size(), 6u);  // two converted clouds of three packets
    // read_session sorts by time: equal stamps of the two clouds sit side by side. Offsets added
    // to a present-day stamp in double precision resolve 256 ns.
    const std::pair<std::uint64_t, std::size_t> expected[] = {
        {kT0, 3}, {kT0 + 1'500'000, 2}, {kT0 + 2'600'000, 1}};
    // The equal packets of the two clouds lie at 0 and 1, 2 and 3, 4 and 5, so the even indices
    // visit one of each pair.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(double(back.clouds[i * 2][0].device_time_ns), double(expected[i].first), 256.0) << i;
        EXPECT_EQ(back.clouds[i * 2].size(), expected[i].second) << i;
    }
}

TEST_F(Import, StreamsAreMovedOntoTheImuTimeLineOnlyWhenAnHourAway) {
    // The device clock runs 10 days behind the log time.
    const std::uint64_t lag = 10 * 24 * 60 * kMinute;
    // The log time that matches kT0 on the device clock. The IMU message below carries exactly
    // this pair, which makes the offset 10 days; a log time of log0 + n then means kT0 + n.
    const std::uint64_t log0 = kT0 + lag;
    std::vector<MessageToWrite> messages = {
        {"/gps", "sensor_msgs/msg/NavSatFix", log0 - kSecond,
         navsat_payload(kT0 + 5 * kSecond, 0)},  // before IMU
        imu_at(kT0, log0, 1.0),
        {"/gps", "sensor_msgs/msg/NavSatFix", log0 + kSecond, navsat_payload(kT0 + 30 * kMinute, 1)},
        {"/gps", "sensor_msgs/msg/NavSatFix", log0 + 2 * kSecond, navsat_payload(kT0 + 61 * kMinute, 2)},
        // A timebase on another clock altogether: its last point is taken as the log time.
        {"/livox/lidar", "livox_ros_driver2/msg/CustomMsg", log0 + 3 * kSecond,
         testing::custom_payload(5 * kSecond, {{0, 1, 1, 1}, {1000, 2, 2, 2}})},
        // A timebase on the IMU's clock stays.
        {"/livox/lidar", "livox_ros_driver2/msg/CustomMsg", log0 + 4 * kSecond,
         testing::custom_payload(kT0 + 4 * kSecond, {{0, 1, 1, 1}})},
    };
    ASSERT_TRUE(write_bag(folder / "clock.mcap", messages));
    const ImportResult r = import(folder / "clock.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.navsat_topic, "/gps");
    const Decoded back = read_back(r.session_path);
    ASSERT_EQ(back.fixes.size(), 3u);
    std::vector<std::uint64_t> fix_times;
    for (const auto& f : back.fixes) fix_times.push_back(f.host_time_ns);
    std::sort(fix_times.begin(), fix_times.end());
    // The third fix claims 61 minutes but was logged at kT0 + 2 s, a gap of 60 min 58 s, so it
    // moves to its log time on the IMU's clock. The 30-minute fix is within the hour and keeps its
    // stamp, as does the one logged before the IMU message.
    EXPECT_EQ(fix_times,
              (std::vector<std::uint64_t>{kT0 + 2 * kSecond, kT0 + 5 * kSecond, kT0 + 30 * kMinute}));
    ASSERT_EQ(back.clouds.size(), 2u);
    std::vector<std::uint64_t> cloud_times{back.clouds[0][0].device_time_ns,
                                           back.clouds[1][0].device_time_ns};
    std::sort(cloud_times.begin(), cloud_times.end());
    // The first cloud's last point is 1000 ns after its timebase, and it is that point that lands
    // on kT0 + 3 s; the timebase itself falls 1000 ns earlier.
    EXPECT_EQ(cloud_times, (std::vector<std::uint64_t>{kT0 + 3 * kSecond - 1000, kT0 + 4 * kSecond}));
}

TEST_F(Import, NavSatFixStatusAndCovarianceRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Stamps 1 ns apart keep the fixes in this order after the session is sorted by time, so the
    // indices below follow the rows. There is no IMU message, so no stamp is moved.
    ASSERT_TRUE(write_bag(folder / "fix.mcap",
                          {
                              {"/fix", "sensor_msgs/msg/NavSatFix", kT0 + 1, navsat_payload(kT0 + 1, -1)},
                              {"/fix", "sensor_msgs/msg/NavSatFix", kT0 + 2,
                               navsat_payload(kT0 + 2, 0, {1, 0, 0, 0, 4, 0, 0, 0, 9}, 0)},
                              {"/fix", "sensor_msgs/msg/NavSatFix", kT0 + 3,
                               navsat_payload(kT0 + 3, 2, {1, 0, 0, 0, 4, 0, 0, 0, 9})},
                              {"/fix", "sensor_msgs/msg/NavSatFix", kT0 + 4,
                               navsat_payload(kT0 + 4, 1, {1, 0, 0, 0, -4, 0, 0, 0, 9})},
                              {"/fix", "sensor_msgs/msg/NavSatFix", kT0 + 5,
                               navsat_payload(kT0 + 5, 1, {1, 0, 0, 0, nan, 0, 0, 0, 9})},
                              {"/fix", "sensor_msgs/msg/NavSatFix", kT0 + 6,
                               navsat_payload(kT0 + 6, 1, {}, 2, nan)},  // not converted
                          }));
    const ImportResult r = import(folder / "fix.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.navsat_messages, 6u);
    // The fix without a fix status is still written, marked as not ok; the one whose latitude is
    // NaN is the one left out.
    EXPECT_EQ(r.gnss_packets_written, 5u);
    const Decoded back = read_back(r.session_path);
    ASSERT_EQ(back.fixes.size(), 5u);
    const auto& f = back.fixes;
    EXPECT_EQ(f[0].fix.fix_type, 0);
    EXPECT_FALSE(f[0].fix.fix_ok);
    EXPECT_EQ(f[1].fix.fix_type, 3);
    EXPECT_FALSE(f[1].fix.differential);
    // Covariance type 0 means unknown, so the same matrix that gives an accuracy in the next fix
    // gives none here.
    EXPECT_FALSE(f[1].fix.accuracy_valid);
    EXPECT_TRUE(f[2].fix.differential);
    EXPECT_TRUE(f[2].fix.accuracy_valid);
    // 2.0 is the square root of 4, the larger of the horizontal variances 1 and 4; their mean
    // would give about 1.58. The vertical 3.0 is the root of 9.
    EXPECT_DOUBLE_EQ(f[2].fix.horizontal_accuracy_m, 2.0);
    EXPECT_DOUBLE_EQ(f[2].fix.vertical_accuracy_m, 3.0);
    EXPECT_EQ(f[2].fix.utc_ns, std::int64_t(kT0 + 3));
    // A negative or NaN variance costs the fix its accuracy, not its place in the session.
    EXPECT_FALSE(f[3].fix.accuracy_valid);
    EXPECT_FALSE(f[4].fix.accuracy_valid);
}

// The cases share one output path that is checked once at the end, so a session left by any of
// them would show up there.
TEST_F(Import, FailuresLeaveNoSessionAndSayWhy) {
    // No storage file.
    fs::create_directory(folder / "empty");
    ImportResult r = import(folder / "empty");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "no rosbag2 MCAP recording found in directory: " + (folder / "empty").string());
    // A bag without anything to convert.
    ASSERT_TRUE(write_bag(folder / "chatter.mcap",
                          {{"/chatter", "std_msgs/msg/String", kT0, {0, 1, 0, 0, 1, 0, 0, 0, 0}}}));
    r = import(folder / "chatter.mcap");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("holds no LiDAR, IMU"), std::string::npos) << r.message;
    // Messages on sensor topics that do not decode.
    ASSERT_TRUE(
        write_bag(folder / "broken.mcap",
                  {{"/livox/imu", "sensor_msgs/msg/Imu", kT0, {0, 1, 0, 0, 1}},
                   {"/livox/lidar", "livox_ros_driver2/msg/CustomMsg", kT0, {0, 1, 0, 0, 1, 2, 3, 4}}}));
    r = import(folder / "broken.mcap");
    EXPECT_FALSE(r.ok);
    // Both topics are recognised, so the message counts the 2 sensor messages tried; a bag with
    // nothing to import gets the other sentence, tested above.
    EXPECT_EQ(r.message,
              "none of the 2 sensor messages in the bag could be converted; no session was written");
    // The second storage file is not an MCAP file: the first file's packets are not kept either.
    fs::create_directory(folder / "split");
    // A valid first file gives the import something to convert before the second one fails, so
    // this also covers giving up work already done.
    ASSERT_TRUE(write_bag(folder / "split" / "a_1.mcap", {imu_at(kT0, kT0, 1.0)}));
    std::ofstream(folder / "split" / "a_2.mcap") << "not an mcap file at all";
    r = import(folder / "split");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
    // A caller gets no path to load after a failure.
    EXPECT_TRUE(r.session_path.empty());
    // A storage file outside the bag folder.
    fs::create_directory(folder / "escape");
    // The path leads to the chatter bag written above, which exists, so the refusal comes from
    // where the file lies and not from its absence.
    std::ofstream(folder / "escape" / "metadata.yaml") << "relative_file_paths:\n  - ../chatter.mcap\n";
    r = import(folder / "escape");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("outside the bag folder"), std::string::npos) << r.message;
    EXPECT_FALSE(fs::exists(output));
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
        // The stem is "import.zavrin", so this also catches a leftover beside the output that
        // carries that name with another ending.
        EXPECT_EQ(entry.path().filename().string().find(output.stem().string()), std::string::npos)
            << entry.path();
    }
}

TEST_F(Import, MalformedBagsNeverCrash) {
    std::vector<MessageToWrite> messages;
    for (int i = 0; i < 50; ++i) messages.push_back(imu_at(kT0 + i * 5'000'000, kT0 + i * 5'000'000, 1.0));
    // Height and width claim about 1.8e19 points over 3 bytes of data. Times the 12-byte step, the
    // size no longer fits 64 bits, so it must not be used unchecked to reserve memory or to index.
    auto huge_cloud = testing::cloud_payload(1, 0, "l", 0xffffffffu, 0xffffffffu,
                                             {{"x", 0, 7}, {"y", 4, 7}, {"z", 8, 7}}, 12, 0, {1, 2, 3});
    messages.push_back(
        {"/livox/lidar", "livox_ros_driver2/msg/CustomMsg", kT0, testing::custom_payload(kT0, {})});
    messages.push_back({"/cloud", "sensor_msgs/msg/PointCloud2", kT0, huge_cloud});
    auto big_endian = testing::imu_payload(1, 0, 0, 0, 1);
    // The second byte of the encapsulation header tells the byte order: 1 is little-endian, 0
    // big-endian. The body is left as it was written.
    big_endian[1] = 0;
    messages.push_back({"/livox/imu", "sensor_msgs/msg/Imu", kT0, big_endian});
    // Left uncompressed so that a cut falls within plain records and not inside a compressed
    // block.
    ASSERT_TRUE(write_bag(folder / "whole.mcap", messages, mcap::Compression::None));
    const auto size = fs::file_size(folder / "whole.mcap");
    std::ifstream in(folder / "whole.mcap", std::ios::binary);
    std::vector<char> bytes(size);
    in.read(bytes.data(), std::streamsize(size));
    // 8 bytes keep just the opening MCAP magic, 100 end near the start, half ends among the
    // records, and size - 20 takes the closing magic and part of the footer.
    for (std::size_t cut : {std::size_t(8), std::size_t(100), size / 2, size - 20}) {
        remove_outputs();
        const fs::path truncated = folder / ("cut_" + std::to_string(cut) + ".mcap");
        std::ofstream(truncated, std::ios::binary).write(bytes.data(), std::streamsize(cut));
        const ImportResult r = import(truncated);
        // Either outcome is accepted, but not a mixture: success needs IMU packets and a session
        // on disk, failure needs a reason and no output.
        if (r.ok) {
            EXPECT_GT(r.imu_packets_written, 0u) << cut;
            EXPECT_TRUE(fs::exists(r.session_path));
        } else {
            EXPECT_FALSE(r.message.empty()) << cut;
            EXPECT_FALSE(fs::exists(output)) << cut;
        }
    }
}

TEST_F(Import, AnExistingOutputIsNeverOverwritten) {
    ASSERT_TRUE(write_bag(folder / "bag.mcap", {imu_at(kT0, kT0, 1.0)}));
    std::ofstream(output) << "an earlier import";
    const ImportResult r = import(folder / "bag.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    // The new session goes to another path with the same ending, and the caller must take it from
    // the result and not assume the one it asked for.
    EXPECT_NE(r.session_path, output);
    EXPECT_TRUE(r.session_path.string().ends_with(".zavrin.mcap")) << r.session_path;
    std::ifstream in(output);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "an earlier import");
    fs::remove(r.session_path);
    remove_outputs();
}

TEST_F(Import, ProgressEvery200MessagesAndTheLidarLimit) {
    std::vector<MessageToWrite> messages;
    // 450 messages at 200 a second end at 2.245 s, so the lidar messages stamped 3 s come after
    // them all in log time too.
    for (int i = 0; i < 450; ++i)
        messages.push_back(imu_at(kT0 + i * kSecond / 200, kT0 + i * kSecond / 200, 1.0));
    for (int i = 0; i < 8; ++i) {
        messages.push_back({"/livox/lidar", "livox_ros_driver2/msg/CustomMsg", kT0 + 3 * kSecond,
                            testing::custom_payload(kT0 + 3 * kSecond + i, {{0, 1, 1, 1}})});
    }
    ASSERT_TRUE(write_bag(folder / "many.mcap", messages));
    std::vector<std::uint64_t> imu_counts;
    ImportResult r =
        import(folder / "many.mcap", [&](const ImportResult& p) { imu_counts.push_back(p.imu_messages); });
    ASSERT_TRUE(r.ok) << r.message;
    // Calls come after 200 and 400 messages and once more at the end. The last one follows all 458
    // messages, of which 450 are IMU.
    EXPECT_EQ(imu_counts, (std::vector<std::uint64_t>{200, 400, 450}));
    fs::remove(r.session_path);
    // The bag holds 8 lidar messages, so the import must stop counting at the limit of 5.
    r = import(folder / "many.mcap", {}, 5);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.livox_messages, 5u);
}

TEST_F(Import, CameraStreamsAndTheFirstCalibrationMakeTheSidecar) {
    // Written as far as the 3x3 matrix K, row by row: fx, 0, 320, then 0, fx, 240, then 0, 0, 1.
    // The same value serves as fx and fy.
    auto camera_info = [](double fx) {
        testing::CdrWriter w;
        w.header(1, 0, "cam").u32(480).u32(640).str("plumb_bob").u32(5).f64s(5, 0.01);
        w.f64(fx).f64(0).f64(320).f64(0).f64(fx).f64(240).f64(0).f64(0).f64(1);
        return w.data();
    };
    // The bytes start and end with the JPEG markers in both uses; the format text alone makes the
    // "bmp" message one that is not decoded.
    auto compressed = [](const std::string& format) {
        testing::CdrWriter w;
        w.header(std::int32_t(kT0 / kSecond), 0, "cam").str(format).bytes({0xff, 0xd8, 1, 2, 0xff, 0xd9});
        return w.data();
    };
    // A 2x2 mono8 image: one byte a pixel, rows of 2 bytes, 4 bytes in all. Its stamp is 5 ns
    // after that of the compressed ones.
    testing::CdrWriter raw;
    raw.header(std::int32_t(kT0 / kSecond), 5, "cam")
        .u32(2)
        .u32(2)
        .str("mono8")
        .u8(0)
        .u32(2)
        .bytes({10, 20, 30, 40});
    ASSERT_TRUE(write_bag(
        folder / "camera.mcap",
        {
            {"/camera/camera_info", "sensor_msgs/msg/CameraInfo", kT0, camera_info(0)},  // invalid: fx 0
            {"/camera/color/camera_info", "sensor_msgs/msg/CameraInfo", kT0, camera_info(500.25)},
            {"/camera/camera_info", "sensor_msgs/msg/CameraInfo", kT0, camera_info(700)},
            {"/camera/image/compressed", "sensor_msgs/msg/CompressedImage", kT0, compressed("jpeg")},
            {"/camera/image/compressed", "sensor_msgs/msg/CompressedImage", kT0, compressed("bmp")},
            {"/camera/image_raw", "sensor_msgs/msg/Image", kT0 + 5, raw.data()},
        }));
    const ImportResult r = import(folder / "camera.mcap");
    ASSERT_TRUE(r.ok) << r.message;
    // The two compressed images and the raw one; calibration messages are not counted. The JPEG
    // and the encoded raw image make the 2 frames written.
    EXPECT_EQ(r.camera_messages, 3u);
    EXPECT_EQ(r.camera_frames_written, 2u);
    EXPECT_EQ(r.camera_frames_undecoded, 1u);
    EXPECT_EQ(r.raw_images_encoded, 1u);
    ASSERT_TRUE(r.camera_intrinsics);
    // The first valid calibration wins, whichever topic it comes on: the one with fx 0 is passed
    // over and the later 700 does not replace it.
    EXPECT_DOUBLE_EQ(r.camera_intrinsics->fx, 500.25);
    EXPECT_EQ(read_back(r.session_path).camera_frames, 2u);
    std::ifstream sidecar(r.session_path.string() + ".camera.txt");
    std::string text((std::istreambuf_iterator<char>(sidecar)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("colour_intrinsics_fx_fy_cx_cy 500.25 500.25 320 240\n"), std::string::npos) << text;
    remove_outputs();
}

TEST(ClockRules, CorrectStampAndLivoxTimebase) {
    const ClockOffset unknown;
    // The offset is log time minus device time, here 1000 s, and the flag says it is known.
    // Without the flag no stamp is moved, however far it lies from its log time.
    const ClockOffset clock{std::int64_t(1000 * kSecond), true};
    EXPECT_EQ(correct_stamp(5, 1'000'000 * kSecond, unknown), 5u);
    const std::uint64_t log = 2000 * kSecond;  // expected stamp: 1000 s
    EXPECT_EQ(correct_stamp(1000 * kSecond + 59 * kMinute, log, clock), 1000 * kSecond + 59 * kMinute);
    // 61 minutes from the expected stamp is over the hour, so the expected stamp itself is
    // returned; 59 minutes above is left alone.
    EXPECT_EQ(correct_stamp(1000 * kSecond + 61 * kMinute, log, clock), 1000 * kSecond);
    EXPECT_EQ(correct_livox_timebase(7, log, 500, unknown), std::optional<std::uint64_t>(7));
    EXPECT_EQ(correct_livox_timebase(1000 * kSecond, log, 500, clock),
              std::optional<std::uint64_t>(1000 * kSecond));
    // With the earlier log the expected time would be 1000 s, under 17 minutes from a timebase of
    // 3 ns, and nothing would move. The 500 is the last point's offset, taken off so that this
    // point meets the log time.
    const std::uint64_t late_log = 1000 * kSecond + 300 * kMinute;  // five hours on the IMU's time line
    EXPECT_EQ(correct_livox_timebase(3, late_log, 500, clock),
              std::optional<std::uint64_t>(300 * kMinute - 500));
    // Moving would give a time before 1970: nothing is made up.
    const ClockOffset ahead{std::int64_t(120 * kMinute), true};
    // A log time of 10 ns less the offset of 120 minutes is negative, which an unsigned time
    // cannot hold, so the result is empty.
    EXPECT_EQ(correct_livox_timebase(300 * kMinute, 10, 500, ahead), std::nullopt);
    EXPECT_TRUE(is_world_frame("/map"));
    EXPECT_TRUE(is_world_frame("odom"));
    EXPECT_FALSE(is_world_frame("map2"));
    // One leading slash is ignored and the rest must match a whole name, so "//map" still has a
    // slash left over.
    EXPECT_FALSE(is_world_frame("//map"));
}

}  // namespace
}  // namespace zavrin::ros2_bag
