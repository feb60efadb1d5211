#include "import/ros2_bag/pointcloud2_reader.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zavrin::ros2_bag {
namespace {

using testing::cloud_payload;
using testing::CloudField;
using testing::xyz_extra_points;

constexpr std::uint8_t kFloat32 = 7;
constexpr std::uint8_t kFloat64 = 8;
const std::vector<CloudField> kXyz = {{"x", 0, kFloat32}, {"y", 4, kFloat32}, {"z", 8, kFloat32}};

std::vector<CloudField> xyz_and(const std::string& name, std::uint8_t datatype = kFloat64) {
    auto fields = kXyz;
    fields.push_back({name, 16, datatype});
    return fields;
}

PointCloud2Message read(const std::vector<std::uint8_t>& payload) {
    return read_pointcloud2_message(payload.data(), payload.size());
}

PointCloud2Message cloud_with(const std::vector<CloudField>& fields,
                              const std::vector<std::array<double, 4>>& points, std::int32_t sec = 100) {
    const auto data = xyz_extra_points(points);
    return read(cloud_payload(sec, 0, "lidar", 1, std::uint32_t(points.size()), fields, 24, 0, data));
}

TEST(PointCloud2, StructuralRefusals) {
    const auto data = xyz_extra_points({{1, 2, 3, 0}});
    const std::vector<CloudField> upper = {{"X", 0, kFloat32}, {"Y", 4, kFloat32}, {"Z", 8, kFloat32}};
    EXPECT_FALSE(read(cloud_payload(1, 0, "l", 1, 1, kXyz, 24, 24, data, 1)).valid) << "big-endian";
    EXPECT_FALSE(read(cloud_payload(1, 0, "l", 1, 0, kXyz, 24, 24, data)).valid) << "width 0";
    EXPECT_FALSE(read(cloud_payload(1, 0, "l", 1, 1, kXyz, 0, 24, data)).valid) << "point step 0";
    EXPECT_FALSE(read(cloud_payload(1, 0, "l", 1, 1, upper, 24, 24, data)).valid) << "upper-case names";
    EXPECT_FALSE(read(cloud_payload(1, 0, "l", 2, 2, kXyz, 24, 1, data)).valid) << "overlapping rows";
    EXPECT_FALSE(read({0, 1, 0}).valid);
}

TEST(PointCloud2, HugeDeclaredSizesReadOnlyWhatTheDataHolds) {
    const auto data = xyz_extra_points({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
    // 2^32-1 x 2^32-1 points claimed, three present: three read, no huge allocation or loop.
    const auto m = read(cloud_payload(1, 0, "l", 0xffffffffu, 0xffffffffu, kXyz, 24, 0, data));
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.points.size(), 3u);
    // A field count far beyond the payload is refused before anything is reserved.
    auto payload = cloud_payload(1, 0, "l", 1, 1, kXyz, 24, 24, data);
    payload[4 + 12 + 4 + 4 + 4] = 0xff;  // field count after header (12 + "l"), height, width
    payload[4 + 12 + 4 + 4 + 5] = 0xff;
    payload[4 + 12 + 4 + 4 + 6] = 0xff;
    EXPECT_FALSE(read(payload).valid);
}

TEST(PointCloud2, ShortDataYieldsThePointsThatFit) {
    auto data = xyz_extra_points({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
    data.resize(24 * 2 + 10);
    const auto m = read(cloud_payload(1, 0, "l", 3, 1, kXyz, 24, 24, data));
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.points.size(), 2u);
}

TEST(PointCloud2, NonFiniteAndOutOfRangeCoordinatesAreDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto fields = kXyz;
    fields[0].datatype = kFloat64;  // x as a double at offset 0..7 overlaps y: use a layout of its own
    const std::vector<CloudField> doubles = {{"x", 0, kFloat64}, {"y", 8, kFloat64}, {"z", 16, kFloat64}};
    std::vector<std::uint8_t> data;
    auto put = [&data](double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) data.push_back(std::uint8_t(bits >> (8 * i)));
    };
    for (double x : {nan, inf, 1e300, 2.0}) {
        put(x);
        put(1);
        put(1);
    }
    const auto m = read(cloud_payload(1, 0, "l", 1, 4, doubles, 24, 0, data));
    ASSERT_TRUE(m.valid);
    ASSERT_EQ(m.points.size(), 1u);
    EXPECT_FLOAT_EQ(m.points[0].x, 2.0f);
    const auto only_nan = cloud_with(xyz_and("intensity"), {{nan, 1, 1, 5}});
    EXPECT_TRUE(only_nan.valid);
    EXPECT_TRUE(only_nan.points.empty());
}

TEST(PointCloud2, TimeFieldRules) {
    constexpr std::uint64_t kSecond = 1'000'000'000ull;
    constexpr std::int32_t kUtcSec = 1'700'000'000;
    constexpr std::int64_t kUtc = std::int64_t(kUtcSec) * std::int64_t(kSecond);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<CloudField> fields;
        std::int32_t stamp_sec;
        double value;
        std::int64_t time;
        bool at_stamp = false;      // the value gave no time: the point took the stamp, counted
        double tolerance_ns = 0.0;  // what a double holds of a present-day time
    };
    const Case cases[] = {
        {"t in ns", xyz_and("t"), 100, 1500, 100 * kSecond + 1500},
        {"time in s", xyz_and("time"), 100, 0.25, 100 * kSecond + 250'000'000},
        {"offset_time in ns", xyz_and("offset_time"), 100, 42, 100 * kSecond + 42},
        {"negative offset sum", xyz_and("t"), 100, -2e11, 0},
        {"unknown datatype", xyz_and("t", 9), 100, 77, 100 * kSecond},
        {"no time field", xyz_and("other"), 100, 77, 100 * kSecond},
        {"NaN offset", xyz_and("t"), 100, nan, 100 * kSecond, true},
        {"offset beyond int64", xyz_and("t"), 100, 1e30, 100 * kSecond, true},
        // "timestamp": the reading by size where it lands near the stamp...
        {"UTC seconds", xyz_and("timestamp"), kUtcSec, 1.7e9 + 0.05, kUtc + 50'000'000, false, 256.0},
        {"UTC ns", xyz_and("timestamp"), kUtcSec, 1700000000050000128.0, kUtc + 50'000'128},
        {"2000 s from power-on in ns", xyz_and("timestamp"), 2000, 2000.05e9, 2000 * kSecond + 50'000'000},
        // ... else in the other unit: a device clock counted from power-on, below 10^12 ns ...
        {"300 s from power-on in ns", xyz_and("timestamp"), 300, 300.05e9, 300 * kSecond + 50'000'000},
        {"10 s from power-on in ns", xyz_and("timestamp"), 10, 10.05e9, 10 * kSecond + 50'000'000},
        // ... else as the offset within the scan, after the stamp or, stamped at its end, before.
        {"offset within the scan", xyz_and("timestamp"), 100, 5e7, 100 * kSecond + 50'000'000},
        {"offset before the stamp", xyz_and("timestamp"), 100, -5e7, 100 * kSecond - 50'000'000},
        {"negative", xyz_and("timestamp"), 100, -5, 100 * kSecond - 5},
        // A value no reading puts near the stamp is told, never dropped.
        {"UTC ns on a power-on stamp", xyz_and("timestamp"), 100, 1.7e18, 100 * kSecond, true},
        {"UTC seconds on a power-on stamp", xyz_and("timestamp"), 100, 1.7e9, 100 * kSecond, true},
        {"NaN timestamp", xyz_and("timestamp"), 100, nan, 100 * kSecond, true},
        {"timestamp beyond int64", xyz_and("timestamp"), 100, 1e30, 100 * kSecond, true},
    };
    for (const auto& c : cases) {
        const auto m = cloud_with(c.fields, {{1, 2, 3, c.value}}, c.stamp_sec);
        ASSERT_TRUE(m.valid) << c.name;
        ASSERT_EQ(m.points.size(), 1u) << c.name;
        EXPECT_NEAR(double(m.points[0].time_ns), double(c.time), c.tolerance_ns) << c.name;
        EXPECT_EQ(m.points_at_stamp, c.at_stamp ? 1u : 0u) << c.name;
    }
    // "t" decides over "timestamp".
    auto both = xyz_and("t");
    both.push_back({"timestamp", 16, kFloat64});
    EXPECT_EQ(cloud_with(both, {{1, 2, 3, 10}}).points.at(0).time_ns, std::int64_t(100 * kSecond + 10));
}

// A message's "timestamp" is read one way for all its points: the way that puts the most of them
// within a scan of the header stamp, the closest on a tie; the points it leaves far off take the
// stamp and are counted.
TEST(PointCloud2, TimestampIsReadOneWayForTheWholeMessage) {
    constexpr std::int64_t kMs = 1'000'000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::int32_t stamp_sec;
        std::uint32_t stamp_nanosec;
        std::vector<double> values;
        std::vector<std::int64_t> times;  // in point order
        std::uint64_t at_stamp;
    };
    const Case cases[] = {
        // Half a second after power-on both ns and offsets lie within a second of the stamp.
        {"ns half a second from power-on",
         0,
         500'000'000,
         {500e6, 550e6, 599e6},
         {500 * kMs, 550 * kMs, 599 * kMs},
         0},
        {"offsets half a second from power-on",
         0,
         500'000'000,
         {0, 50e6, 99e6},
         {500 * kMs, 550 * kMs, 599 * kMs},
         0},
        // One point the reading cannot time does not turn the others to another reading.
        {"offsets and a stray value",
         100,
         0,
         {10e6, 1.7e18, nan, 20e6},
         {100'010 * kMs, 100'000 * kMs, 100'000 * kMs, 100'020 * kMs},
         2},
        {"power-on ns and a stray value",
         300,
         0,
         {300.01e9, -4e12, 300.02e9},
         {300'010 * kMs, 300'000 * kMs, 300'020 * kMs},
         1},
    };
    for (const auto& c : cases) {
        std::vector<std::array<double, 4>> points;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            points.push_back({double(i + 1), 0, 0, c.values[i]});
        const auto data = xyz_extra_points(points);
        const auto m = read(cloud_payload(c.stamp_sec, c.stamp_nanosec, "lidar", 1,
                                          std::uint32_t(points.size()), xyz_and("timestamp"), 24, 0, data));
        ASSERT_TRUE(m.valid) << c.name;
        ASSERT_EQ(m.points.size(), c.times.size()) << c.name;
        for (const CloudPoint& p : m.points) {
            const std::size_t i = std::size_t(p.x) - 1;
            EXPECT_EQ(p.time_ns, c.times[i]) << c.name << " point " << i;
        }
        EXPECT_EQ(m.points_at_stamp, c.at_stamp) << c.name;
    }
}

TEST(PointCloud2, IntensityRules) {
    const std::pair<double, std::uint8_t> cases[] = {{254.5, 255}, {0.4, 0}, {300, 255}, {-3, 0}, {17.5, 18}};
    for (const auto& [value, byte] : cases) {
        EXPECT_EQ(cloud_with(xyz_and("intensity"), {{1, 1, 1, value}}).points.at(0).intensity, byte) << value;
        EXPECT_EQ(cloud_with(xyz_and("reflectivity"), {{1, 1, 1, value}}).points.at(0).intensity, byte)
            << value;
    }
    EXPECT_EQ(cloud_with(xyz_and("other"), {{1, 1, 1, 99}}).points.at(0).intensity, 0);
}

TEST(PointCloud2, SortsByTimeKeepingMessageOrderForEqualTimes) {
    const auto m = cloud_with(xyz_and("t"), {{1, 0, 0, 30}, {2, 0, 0, 10}, {3, 0, 0, 30}, {4, 0, 0, 10}});
    ASSERT_EQ(m.points.size(), 4u);
    EXPECT_FLOAT_EQ(m.points[0].x, 2);
    EXPECT_FLOAT_EQ(m.points[1].x, 4);
    EXPECT_FLOAT_EQ(m.points[2].x, 1);
    EXPECT_FLOAT_EQ(m.points[3].x, 3);
}

TEST(PointCloud2, ReadFieldValueChecksSizeAndOffset) {
    const std::uint8_t bytes[4] = {0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(read_field_value(bytes, {"v", 0, 1, 1}), -2.0);
    EXPECT_EQ(read_field_value(bytes, {"v", 0, 2, 1}), 254.0);
    EXPECT_EQ(read_field_value(bytes, {"v", 0, 3, 1}), -2.0);
    EXPECT_EQ(read_field_value(bytes, {"v", 0, 5, 1}), -2.0);
    EXPECT_EQ(read_field_value(bytes, {"v", 0, 6, 1}), 4294967294.0);
    EXPECT_FALSE(read_field_value(bytes, {"v", 1, 6, 1}));
    EXPECT_FALSE(read_field_value(bytes, {"v", 0, 8, 1}));
    EXPECT_FALSE(read_field_value(bytes, {"v", 0, 0, 1}));
}

}  // namespace
}  // namespace zavrin::ros2_bag
