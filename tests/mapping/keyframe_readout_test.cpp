#include "mapping/keyframe_readout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

slam::Keyframe full_keyframe(std::size_t points, std::vector<float> intensities) {
    slam::Keyframe k;
    k.points.assign(points, Eigen::Vector3d(1.0, 0.0, 0.0));
    k.intensities = std::move(intensities);
    return k;
}

slam::Keyframe compact_keyframe(std::size_t points, std::vector<float> intensities,
                                std::vector<std::uint8_t> flags) {
    slam::Keyframe k;
    k.points.assign(7, Eigen::Vector3d(9.0, 9.0, 9.0));  // never read while compact points exist
    k.compact_points.assign(points, Eigen::Vector3f(2.0f, 0.0f, 0.0f));
    k.compact_intensities = std::move(intensities);
    k.compact_flags = std::move(flags);
    return k;
}

// Per-point lists of the read-out over a few keyframe layouts.
struct ReadoutCase {
    const char* name;
    std::vector<slam::Keyframe> keyframes;
    std::vector<std::uint8_t> intensities;
    std::vector<std::uint8_t> flags;
};

void PrintTo(const ReadoutCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyframeReadout : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(KeyframeReadout, IntensitiesAndFlagsPerPoint) {
    const ReadoutCase& c = GetParam();
    EXPECT_EQ(keyframe_map_intensities(c.keyframes), c.intensities);
    EXPECT_EQ(keyframe_map_flags(c.keyframes), c.flags);
    const std::size_t points = keyframe_map_points(c.keyframes).size();
    EXPECT_EQ(points, c.intensities.size());
    EXPECT_EQ(keyframe_map_times(c.keyframes).size(), points);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyframeReadout,
    ::testing::Values(
        ReadoutCase{"NoKeyframes", {}, {}, {}},
        // Intensities round to bytes and clamp; a list shorter than the points reads 0 after it.
        ReadoutCase{"IntensityShortfall", {full_keyframe(4, {0.5f, 2.0f})}, {128, 255, 0, 0}, {}},
        ReadoutCase{"IntensityNotANumber", {full_keyframe(2, {NAN, -1.0f})}, {0, 0}, {}},
        // Compact points are read with their own intensities; without flags anywhere there are none.
        ReadoutCase{"CompactWithoutFlags", {compact_keyframe(2, {1.0f, 0.0f}, {})}, {255, 0}, {}},
        // One flagged keyframe gives every point a flag: 0 past its list and for full clouds.
        ReadoutCase{"FlagShortfall", {compact_keyframe(3, {}, {5})}, {0, 0, 0}, {5, 0, 0}},
        ReadoutCase{"FullCloudBesideFlags",
                    {full_keyframe(2, {}), compact_keyframe(2, {}, {3, 4})},
                    {0, 0, 0, 0},
                    {0, 0, 3, 4}}),
    [](const ::testing::TestParamInfo<ReadoutCase>& info) { return std::string(info.param.name); });

Eigen::Matrix4d shifted(double x) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = x;
    return m;
}

slam::Keyframe keyframe_at(double x) {
    slam::Keyframe k;
    k.pose.translation() = Eigen::Vector3d(x, 0.0, 0.0);
    return k;
}

// A scan pose recorded under one keyframe layout and read back under another (after a loop
// correction moved the keyframes, or after keyframes went away).
struct TrajectoryCase {
    const char* name;
    std::vector<slam::Keyframe> recorded_with;
    bool keyframes_enabled;
    std::vector<slam::Keyframe> read_with;
    std::int64_t keyframe_index;
    std::optional<double> read_x;  // nothing: the record is left out
};

void PrintTo(const TrajectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class TrajectoryRecords : public ::testing::TestWithParam<TrajectoryCase> {};

TEST_P(TrajectoryRecords, RecordAndReadBack) {
    const TrajectoryCase& c = GetParam();
    const TrajectoryRecord record =
        make_trajectory_record(shifted(5.0), 2.5, c.recorded_with, c.keyframes_enabled);
    EXPECT_EQ(record.keyframe_index, c.keyframe_index);
    EXPECT_EQ(record.time, 2.5);
    const std::vector<TrajectoryRecord> records = {record};
    const std::vector<TimedPose> read = corrected_trajectory(records, c.read_with);
    if (!c.read_x) {
        EXPECT_TRUE(read.empty());
        return;
    }
    ASSERT_EQ(read.size(), 1u);
    EXPECT_NEAR(read[0].pose(0, 3), *c.read_x, 1e-12);
    EXPECT_EQ(read[0].time, 2.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrajectoryRecords,
    ::testing::Values(
        TrajectoryCase{"NoKeyframeYetStaysAMapPose", {}, true, {keyframe_at(1.0)}, -1, 5.0},
        // 3 m past the newest keyframe; that keyframe later moves from 2 to 4.
        TrajectoryCase{"FollowsTheNewestKeyframe",
                       {keyframe_at(0.0), keyframe_at(2.0)},
                       true,
                       {keyframe_at(0.0), keyframe_at(4.0)},
                       1,
                       7.0},
        TrajectoryCase{"KeyframesOffKeepsTheMapPose", {keyframe_at(2.0)}, false, {keyframe_at(4.0)}, -1, 5.0},
        TrajectoryCase{"KeyframeGoneDropsTheRecord",
                       {keyframe_at(0.0), keyframe_at(2.0)},
                       true,
                       {keyframe_at(0.0)},
                       1,
                       std::nullopt}),
    [](const ::testing::TestParamInfo<TrajectoryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
