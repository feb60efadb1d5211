#include "domain/sensor_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::domain {
namespace {

constexpr std::uint64_t kToday = 1'765'000'000'000'000'000ull;  // a host time in 2025
constexpr std::int64_t kSecond = 1'000'000'000;

struct Step {
    std::uint64_t device_ns;
    std::uint64_t host_ns;
    std::int64_t expected_correction;
    std::uint64_t expected_jumps;
};

struct JumpCase {
    const char* name;
    std::vector<Step> steps;
};

class SensorClockJumps : public ::testing::TestWithParam<JumpCase> {};

TEST_P(SensorClockJumps, CorrectOnlySteps) {
    SensorClock clock;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        EXPECT_EQ(clock.correct(step.device_ns, step.host_ns), step.expected_correction) << "step " << i;
        EXPECT_EQ(clock.jumps, step.expected_jumps) << "step " << i;
        EXPECT_EQ(clock.correction_ns, step.expected_correction) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorClockJumps,
    ::testing::Values(JumpCase{"first_pair_gets_zero", {{5 * kSecond, kToday, 0, 0}}},
                      JumpCase{"half_second_step_is_not_a_jump",
                               {{5 * kSecond, kToday, 0, 0}, {5 * kSecond + 500'000'000, kToday, 0, 0}}},
                      JumpCase{"one_ns_more_is_a_jump",
                               {{5 * kSecond, kToday, 0, 0},
                                {5 * kSecond + 500'000'001, kToday, -500'000'001, 1}}},
                      JumpCase{"backward_half_second_is_not_a_jump",
                               {{5 * kSecond, kToday, 0, 0}, {5 * kSecond - 500'000'000, kToday, 0, 0}}},
                      JumpCase{"jump_back_10_s",
                               {{20 * kSecond, kToday, 0, 0},
                                {10 * kSecond + 5'000'000, kToday + 5'000'000, 10 * kSecond, 1},
                                {10 * kSecond + 10'000'000, kToday + 10'000'000, 10 * kSecond, 1}}},
                      JumpCase{"two_opposite_jumps_cancel",
                               {{20 * kSecond, kToday, 0, 0},
                                {30 * kSecond, kToday, -10 * kSecond, 1},
                                {30 * kSecond + 1'000'000, kToday + 1'000'000, -10 * kSecond, 1},
                                {20 * kSecond + 2'000'000, kToday + 2'000'000, 0, 2},
                                {20 * kSecond + 3'000'000, kToday + 3'000'000, 0, 2}}},
                      JumpCase{"extreme_times_do_not_overflow",
                               {{0, ~0ull, 0, 0}, {1ull << 63, 1, -9'223'372'036'854'775'806, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SensorClockDrift, HundredPpmFastDeviceNeverJumps) {
    SensorClock clock;
    for (std::uint64_t i = 0; i < 200'000; ++i) {  // 1000 s of IMU packets at 200 Hz
        const std::uint64_t host = kToday + i * 5'000'000;
        const std::uint64_t device = 3 * kSecond + i * 5'000'500;  // 100 ppm fast
        ASSERT_EQ(clock.correct(device, host), 0) << i;
    }
    EXPECT_EQ(clock.jumps, 0u);
    EXPECT_EQ(clock.last_residual_ns, 3 * kSecond + 199'999 * 500 - static_cast<std::int64_t>(kToday));
}

DecodedPacket imu_at(std::uint64_t device_ns) {
    ImuReading reading;
    reading.device_time_ns = device_ns;
    return DecodedPacket{std::in_place_index<kDecodedImuIndex>, reading};
}

TEST(SensorClockApply, ImuJumpBackContinuesTheTimeLine) {
    SensorClock clock;
    DecodedPacket first = imu_at(20 * kSecond);
    clock.apply(&first, kToday);
    DecodedPacket second = imu_at(10 * kSecond);  // device clock stepped back 10 s
    clock.apply(&second, kToday + 5'000'000);
    const auto first_time = std::get<kDecodedImuIndex>(first).device_time_ns;
    const auto second_time = std::get<kDecodedImuIndex>(second).device_time_ns;
    EXPECT_EQ(first_time, 20u * kSecond);
    EXPECT_EQ(second_time, first_time + 5'000'000);
    EXPECT_EQ(clock.jumps, 1u);
    EXPECT_EQ(clock.correction_ns, 10 * kSecond + 5'000'000);
}

TEST(SensorClockApply, PointsShareOneCorrection) {
    SensorClock clock;
    DecodedPacket start = imu_at(20 * kSecond);
    clock.apply(&start, kToday);
    std::vector<DecodedPoint> points(3);
    for (auto& point : points) point.device_time_ns = 50 * kSecond;
    DecodedPacket packet{std::in_place_index<kDecodedPointsIndex>, points};
    clock.apply(&packet, kToday + 1'000'000);
    for (const auto& point : std::get<kDecodedPointsIndex>(packet)) {
        EXPECT_EQ(point.device_time_ns, 20u * kSecond + 1'000'000);
    }
    EXPECT_EQ(clock.jumps, 1u);
}

TEST(SensorClockApply, LeavesClockAndPacketAloneWhenThereIsNothingToFeed) {
    SensorClock clock;
    DecodedPacket imu = imu_at(7 * kSecond);
    clock.apply(&imu, 0);  // host time 0
    EXPECT_EQ(std::get<kDecodedImuIndex>(imu).device_time_ns, 7u * kSecond);
    EXPECT_FALSE(clock.initialised);

    DecodedPacket empty{std::in_place_index<kDecodedPointsIndex>};
    clock.apply(&empty, kToday);
    EXPECT_FALSE(clock.initialised);

    clock.apply(nullptr, kToday);
    EXPECT_FALSE(clock.initialised);

    OdometryPose pose;
    pose.device_time_ns = 99;
    DecodedPacket odometry{std::in_place_index<kDecodedOdometryIndex>, pose};
    clock.apply(&odometry, kToday);
    GnssFixReading fix;
    fix.device_time_ns = 98;
    DecodedPacket gnss{std::in_place_index<kDecodedGnssFixIndex>, fix};
    clock.apply(&gnss, kToday);
    EXPECT_FALSE(clock.initialised);
    EXPECT_EQ(std::get<kDecodedOdometryIndex>(odometry).device_time_ns, 99u);
    EXPECT_EQ(std::get<kDecodedGnssFixIndex>(gnss).device_time_ns, 98u);
}

}  // namespace
}  // namespace zavrin::domain
