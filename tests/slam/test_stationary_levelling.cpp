/*
 * Tests the two steps of levelling at rest: judging whether a batch of IMU samples is still, and
 * finding the rotation that turns a measured up direction onto +Z. Both are driven mainly by
 * tables of named cases, each run as its own test, with separate tests for empty and non-finite
 * batches and for exact quaternion values. The steps are tested independently: no result of the
 * stillness check is passed to the levelling function.
 */
#include "slam/levelling.hpp"
#include "slam/stationary_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zavrin::slam {
namespace {

using domain::ImuSample;

// Samples alternating +-amplitude around a constant reading: population deviation = amplitude.
std::vector<ImuSample> batch(std::size_t n, double gyro_amplitude, double accel_amplitude) {
    std::vector<ImuSample> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Only gyro x and accelerometer z vary. With an even count the signs cancel, so the mean
        // stays at the constant reading.
        const double sign = (i % 2 == 0) ? 1.0 : -1.0;
        samples[i].gyro = {0.01 + sign * gyro_amplitude, -0.02, 0.003};
        samples[i].accel = {0.1, -0.2, 9.8 + sign * accel_amplitude};
    }
    return samples;
}

struct StationaryCase {
    std::string name;
    std::size_t samples;
    double gyro_amplitude;
    double accel_amplitude;
    bool ok;
    StationaryFailure failure;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Failures then print the case name instead of raw bytes.
void PrintTo(const StationaryCase& c, std::ostream* os) {
    *os << c.name;
}

class StationaryThresholds : public ::testing::TestWithParam<StationaryCase> {};

TEST_P(StationaryThresholds, JudgeTheBatch) {
    const StationaryCase& c = GetParam();
    // Limits are powers of two so that a deviation can equal its limit exactly.
    const StationaryCheck check{100, 0.0078125, 0.0625};
    const StationaryStats stats = check.evaluate(batch(c.samples, c.gyro_amplitude, c.accel_amplitude));
    EXPECT_EQ(stats.ok, c.ok);
    EXPECT_EQ(stats.failure, c.failure);
    EXPECT_EQ(stats.sample_count, c.samples);
    // A batch that is too short is rejected before any statistics are computed, so means and
    // deviations stay zero while the sample count is still reported.
    if (c.failure == StationaryFailure::TooFewSamples) {
        EXPECT_EQ(stats.gyro_mean, Eigen::Vector3d::Zero());
        EXPECT_EQ(stats.accel_std, Eigen::Vector3d::Zero());
    } else {
        EXPECT_NEAR(stats.gyro_std.x(), c.gyro_amplitude, 1e-12);
        EXPECT_NEAR(stats.accel_mean.z(), 9.8, 1e-12);
    }
}

// The limits themselves are inclusive: 100 samples suffice and a deviation equal to its limit
// passes. That case also pins division by n, since dividing by 99 would give 0.0078125 * sqrt(100
// / 99), above the limit. When both sensors are noisy the gyro is reported first. Case names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StationaryThresholds,
    ::testing::Values(
        StationaryCase{"exactly_min_samples", 100, 0.0, 0.0, true, StationaryFailure::None},
        StationaryCase{"one_short", 99, 0.0, 0.0, false, StationaryFailure::TooFewSamples},
        StationaryCase{"deviation_at_limit_passes", 100, 0.0078125, 0.0625, true, StationaryFailure::None},
        StationaryCase{"gyro_noisy", 100, 0.01, 0.0, false, StationaryFailure::GyroNoisy},
        StationaryCase{"accel_noisy", 100, 0.0, 0.1, false, StationaryFailure::AccelNoisy},
        StationaryCase{"both_noisy_reports_gyro", 100, 0.01, 0.1, false, StationaryFailure::GyroNoisy}),
    [](const auto& info) { return info.param.name; });

TEST(StationaryCheck, IdenticalSamplesPassWithTheirOwnMeans) {
    const StationaryCheck check{3, 1e-12, 1e-12};
    const StationaryStats stats = check.evaluate(batch(10, 0.0, 0.0));
    EXPECT_TRUE(stats.ok);
    EXPECT_LT(stats.gyro_std.norm(), 1e-15);  // zero up to the rounding of the mean
    // Looser than the gyro bound because rounding errors scale with the reading, and 9.8 is far
    // larger than 0.02.
    EXPECT_LT(stats.accel_std.norm(), 1e-12);
    EXPECT_DOUBLE_EQ(stats.gyro_mean.y(), -0.02);
    EXPECT_DOUBLE_EQ(stats.accel_mean.z(), 9.8);
}

TEST(StationaryCheck, EmptyBatchFailsEvenWithoutAMinimum) {
    // With a minimum of 0 the count comparison alone would accept an empty batch, whose mean would
    // then be 0 / 0.
    const StationaryCheck check{0, 1.0, 1.0};
    const StationaryStats stats = check.evaluate({});
    EXPECT_FALSE(stats.ok);
    EXPECT_EQ(stats.failure, StationaryFailure::TooFewSamples);
}

TEST(StationaryCheck, NonFiniteReadingsNeverPass) {
    const StationaryCheck check{1, 1.0, 1.0};
    std::vector<ImuSample> samples = batch(10, 0.0, 0.0);
    // One NaN makes the deviation NaN, and every ordered comparison with NaN is false. A check
    // written as "deviation > limit" would therefore let it through.
    samples[3].gyro[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(check.evaluate(samples).failure, StationaryFailure::GyroNoisy);
    // Starts from a clean batch: the NaN left in the gyro would otherwise be reported first and
    // hide the accelerometer result.
    samples = batch(10, 0.0, 0.0);
    // An infinite reading makes the mean infinite, and infinity minus infinity gives a NaN
    // deviation.
    samples[5].accel[2] = std::numeric_limits<double>::infinity();
    const StationaryStats stats = check.evaluate(samples);
    EXPECT_FALSE(stats.ok);
    EXPECT_EQ(stats.failure, StationaryFailure::AccelNoisy);
}

struct LevellingCase {
    std::string name;
    Eigen::Vector3d input;
    bool present;
};

void PrintTo(const LevellingCase& c, std::ostream* os) {
    *os << c.name;
}

class Levelling : public ::testing::TestWithParam<LevellingCase> {};

TEST_P(Levelling, TurnsTheMeasuredUpOntoPlusZ) {
    const LevellingCase& c = GetParam();
    const std::optional<Eigen::Quaterniond> q = rotation_to_vertical(c.input);
    ASSERT_EQ(q.has_value(), c.present);
    if (q) {
        EXPECT_NEAR(q->norm(), 1.0, 1e-12);
        // Only the direction is compared. Heading about the vertical is not fixed by a single up
        // vector, so it is not checked here.
        EXPECT_LT((*q * c.input.normalized() - Eigen::Vector3d::UnitZ()).norm(), 1e-9);
    }
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
// Length 1e-6 is the shortest input accepted; 0.9e-6 gives no rotation, nor do zero and NaN. For
// "nearly_down" the tilt from straight down is about 1e-10, so 1 + cosine rounds to zero and a
// formula dividing by it would break down.
INSTANTIATE_TEST_SUITE_P(Table, Levelling,
                         ::testing::Values(LevellingCase{"up", {0, 0, 9.81}, true},
                                           LevellingCase{"x_axis", {9.81, 0, 0}, true},
                                           LevellingCase{"down", {0, 0, -9.81}, true},
                                           LevellingCase{"tilted", {1.2, -0.7, 9.7}, true},
                                           LevellingCase{"nearly_down", {1e-9, 0, -9.81}, true},
                                           LevellingCase{"exactly_min_length", {0, 1e-6, 0}, true},
                                           LevellingCase{"too_short", {0, 0.9e-6, 0}, false},
                                           LevellingCase{"zero", {0, 0, 0}, false},
                                           LevellingCase{"not_a_number", {kNan, 0, 9.8}, false}),
                         [](const auto& info) { return info.param.name; });

TEST(LevellingValues, MatchTheWorkedExamples) {
    const Eigen::Quaterniond up = *rotation_to_vertical({0, 0, 9.81});
    // Eigen's coeffs() lists x, y, z, w, so this is the identity rotation, expected without
    // rounding error.
    EXPECT_EQ(up.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
    const Eigen::Quaterniond x = *rotation_to_vertical({9.81, 0, 0});
    // Turning +X onto +Z takes -90 degrees about Y: y is -sin(45 degrees) and w is cos(45
    // degrees), both sqrt(0.5) in size.
    EXPECT_LT((x.coeffs() - Eigen::Vector4d(0, -std::sqrt(0.5), 0, std::sqrt(0.5))).norm(), 1e-15);
    const Eigen::Quaterniond down = *rotation_to_vertical({0, 0, -9.81});
    // A half turn has w = cos(90 degrees) = 0. Many horizontal axes turn down into up, so the test
    // leaves open which one is chosen.
    EXPECT_NEAR(down.w(), 0.0, 1e-15);
    EXPECT_NEAR(down.vec().z(), 0.0, 1e-15);  // horizontal axis
}

}  // namespace
}  // namespace zavrin::slam
