/*
 * Feeds made-up IMU captures to the stillness check and compares its verdict and exact message. A
 * case starts from a rig at rest, applies one edit and names the message of the first limit that
 * should trip, so the order of the checks is tested along with the limits. The last test reads the
 * measured figures directly, using the same motion as the slow turn case.
 */
#include "calibration/rig_stillness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr std::uint64_t kStepNs = 5'000'000;  // 200 Hz

// 20 s of a rig at rest (gravity along +z), changed by the case's edit.
std::vector<domain::ImuSample> capture(std::size_t count,
                                       const std::function<void(std::vector<domain::ImuSample>&)>& edit) {
    std::vector<domain::ImuSample> imu(count);
    for (std::size_t k = 0; k < count; ++k) {
        imu[k].device_time_ns = 1'000'000'000 + k * kStepNs;
        imu[k].accel = {0.0, 0.0, 9.81};
    }
    // A case without an edit passes nullptr, which makes an empty function; calling that would
    // throw.
    if (edit) edit(imu);
    return imu;
}

// Sets the rate on samples first to last, both included, replacing what was there. At 5 ms per
// sample, 200 samples at 4 deg/s make a 4 degree turn.
void turn_about_z(std::vector<domain::ImuSample>& imu, std::size_t first, std::size_t last, double deg_s) {
    for (std::size_t k = first; k <= last; ++k) imu[k].gyro[2] = deg_s * kRadiansPerDegree;
}

struct StillnessCase {
    const char* name;
    std::size_t samples;
    std::function<void(std::vector<domain::ImuSample>&)> edit;
    const char* message;  // empty: still
};

class RigStillness : public testing::TestWithParam<StillnessCase> {};

// The message and the flag must agree: an empty message goes with a still rig and any other text
// with a refusal.
TEST_P(RigStillness, RefusesTheFirstLimitExceeded) {
    const StillnessCase& c = GetParam();
    const auto imu = capture(c.samples, c.edit);
    const StillnessReport report = check_rig_stillness(imu, CalibrationCaptureConfig{});
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.still, std::string(c.message).empty());
}

const StillnessCase kCases[] = {
    {"at_rest", 4000, nullptr, ""},
    {"eight_samples_are_enough", 8, nullptr, ""},
    {"seven_samples_are_not", 7, nullptr,
     "this capture has no usable IMU, so there is no way to tell whether the rig was still -- record the "
     "calibration capture with the LiDAR attached"},
    {"no_acceleration", 4000,
     [](auto& imu) {
         // A zero vector has no direction, so no lean angle can be taken from it.
         for (auto& s : imu) s.accel = {0, 0, 0};
     },
     "this capture's IMU reports no acceleration at all, so the rig's attitude cannot be checked -- record "
     "the "
     "calibration capture with the LiDAR attached"},
    {"steady_turn_is_checked_before_rotation", 4000, [](auto& imu) { turn_about_z(imu, 0, 3999, 0.6); },
     "the rig turned steadily at 0.60 degrees per second throughout this capture, which is too fast to be "
     "the "
     "gyro's own offset -- set the rig down on something that does not move and record again"},
    {"knock", 4000, [](auto& imu) { turn_about_z(imu, 2000, 2001, 40.0); },
     "the rig was knocked during this capture -- it turned at up to 40.0 degrees per second. Set it down "
     "where "
     "nothing can touch it and record again"},
    {"slow_turn", 4000, [](auto& imu) { turn_about_z(imu, 1, 200, 4.0); },
     "the rig rotated 3.8 degrees during this capture (limit 2.0, after removing 0.20 deg/s of gyro bias) -- "
     "rest "
     "it on a table or tripod and record again without touching it"},
    {"lean", 4000,
     [](auto& imu) {
         // Gravity tilts but keeps its length, and the gyro stays at zero, so only the
         // accelerometer reveals this movement.
         for (std::size_t k = 2000; k < imu.size(); ++k)
             imu[k].accel = {9.81 * std::sin(1.5 * kRadiansPerDegree), 0,
                             9.81 * std::cos(1.5 * kRadiansPerDegree)};
     },
     "the rig leaned 1.5 degrees during this capture (limit 1.0) -- rest it on a table or tripod and record "
     "again "
     "without touching it"},
    {"spike_at_a_repeated_time_is_not_a_rate", 4000,
     [](auto& imu) {
         // A repeated time gives an interval of zero, over which no rate can be integrated.
         imu[1000].device_time_ns = imu[999].device_time_ns;
         turn_about_z(imu, 1000, 1000, 60.0);
         // Counting 60 deg/s across the 0.6 s gap would add 36 degrees. The later samples move by
         // the same amount so that time keeps increasing.
         imu[3000].device_time_ns = imu[2999].device_time_ns + 600'000'000;  // a gap, not a turn
         for (std::size_t k = 3001; k < imu.size(); ++k) imu[k].device_time_ns += 600'000'000;
         turn_about_z(imu, 3000, 3000, 60.0);
     },
     ""},
    {"corrupt_rate_is_never_still", 4000,
     [](auto& imu) { imu[100].gyro[0] = std::numeric_limits<double>::quiet_NaN(); },
     "the rig turned steadily at nan degrees per second throughout this capture, which is too fast to be the "
     "gyro's own offset -- set the rig down on something that does not move and record again"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RigStillness, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StillnessCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RigStillnessFigures, MeasureTheMotion) {
    const auto imu = capture(4000, [](auto& imu) { turn_about_z(imu, 1, 200, 4.0); });
    const StillnessReport report = check_rig_stillness(imu, CalibrationCaptureConfig{});
    EXPECT_NEAR(report.gyro_bias_deg_s, 0.2, 1e-9);
    EXPECT_NEAR(report.peak_rate_deg_s, 3.8, 1e-9);
    // This is the largest angle reached, not the final one: after the turn, the subtracted bias
    // brings the sum back almost to zero over the remaining 19 s.
    EXPECT_NEAR(report.rotation_deg, 3.8, 1e-6);
    EXPECT_NEAR(report.lean_deg, 0.0, 1e-6);
}

}  // namespace
}  // namespace zavrin::desktop
