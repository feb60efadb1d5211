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
    const std::uint64_t stamp = 100'000'000'000ull;
    struct Case {
        const char* name;
        std::vector<CloudField> fields;
        double value;
        std::optional<std::int64_t> time;  // nothing: the point is dropped
    };
    const Case cases[] = {
        {"t in ns", xyz_and("t"), 1500, std::int64_t(stamp + 1500)},
        {"time in s", xyz_and("time"), 0.25, std::int64_t(stamp + 250'000'000)},
        {"offset_time in ns", xyz_and("offset_time"), 42, std::int64_t(stamp + 42)},
        {"timestamp in s", xyz_and("timestamp"), 1.7e9, std::int64_t(1'700'000'000'000'000'000)},
        {"timestamp in ns", xyz_and("timestamp"), 1.7e18, std::int64_t(1'700'000'000'000'000'000)},
        {"negative timestamp", xyz_and("timestamp"), -5, std::int64_t(0)},
        {"negative sum", xyz_and("t"), -2e11, std::int64_t(0)},
        {"unknown datatype", xyz_and("t", 9), 77, std::int64_t(stamp)},
        {"no time field", xyz_and("other"), 77, std::int64_t(stamp)},
        {"NaN time", xyz_and("t"), std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"time beyond int64", xyz_and("timestamp"), 1e30, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = cloud_with(c.fields, {{1, 2, 3, c.value}});
        ASSERT_TRUE(m.valid) << c.name;
        if (!c.time) {
            EXPECT_TRUE(m.points.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(m.points.size(), 1u) << c.name;
        EXPECT_EQ(m.points[0].time_ns, *c.time) << c.name;
    }
    // "t" decides over "timestamp".
    auto both = xyz_and("t");
    both.push_back({"timestamp", 16, kFloat64});
    EXPECT_EQ(cloud_with(both, {{1, 2, 3, 10}}).points.at(0).time_ns, std::int64_t(stamp + 10));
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
