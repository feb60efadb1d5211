#include "capture/stream_rates.hpp"

#include "domain/packet_encoder.hpp"
#include "domain/packet_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zavrin::capture {
namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;

// The Avia's single-return stream: 96 points every 0.4 ms, 240,000 points a second.
constexpr std::uint64_t kPointsPerDatagram = 96;
constexpr std::uint64_t kStepNs = 400'000;
constexpr double kTrueRate = 240'000.0;

// Datagrams stamped from `from_s` up to, not including, `to_s` of device time, all taken on the
// host at `taken_s`; with `lose_every` n, every n-th one never arrives.
struct Delivery {
    double from_s;
    double to_s;
    double taken_s;
    std::uint64_t lose_every = 0;
};

std::int64_t ns(double seconds) {
    return static_cast<std::int64_t>(seconds * static_cast<double>(kSecondNs));
}

void deliver(StreamRate& rate, const Delivery& d) {
    std::uint64_t index = 0;
    for (auto stamp = static_cast<std::uint64_t>(ns(d.from_s));
         stamp < static_cast<std::uint64_t>(ns(d.to_s)); stamp += kStepNs, ++index) {
        if (d.lose_every != 0 && index % d.lose_every == d.lose_every - 1) continue;
        rate.note(stamp, kPointsPerDatagram, ns(d.taken_s));
    }
}

struct RateCase {
    const char* name;
    std::vector<Delivery> deliveries;
    double asked_s;                  // host time of the reading
    std::optional<double> expected;  // points per second
};

class StreamRateReading : public ::testing::TestWithParam<RateCase> {};

// However the datagrams reach the host, the rate is what the device sent: never more, and never
// a fraction of it only because they came late, in a bunch or after a silence.
TEST_P(StreamRateReading, IsWhatTheDeviceSentByItsOwnStamps) {
    const RateCase& c = GetParam();
    StreamRate rate;
    for (const Delivery& d : c.deliveries) deliver(rate, d);
    const std::optional<double> read = rate.per_second(ns(c.asked_s));
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_NEAR(*read, *c.expected, *c.expected * 0.002 + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, StreamRateReading,
    ::testing::Values(
        RateCase{"OnTime", {{0.0, 1.0, 1.0}, {1.0, 2.0, 2.0}}, 2.0, kTrueRate},
        RateCase{"TakenLate", {{0.0, 2.5, 2.5}}, 2.6, kTrueRate},
        // Three seconds of the stream held back behind a busy thread, then taken in one tick.
        RateCase{"Bunched", {{0.0, 0.2, 0.2}, {0.2, 3.2, 3.3}}, 3.3, kTrueRate},
        RateCase{"BunchedThenTheNextSecondOnTime", {{0.0, 3.0, 3.0}, {3.0, 4.0, 4.0}}, 4.0, kTrueRate},
        // A tenth of the datagrams lost on the way: less than the device sent, never more.
        RateCase{"DatagramsLost", {{0.0, 2.0, 2.0, 10}}, 2.0, kTrueRate * 0.9},
        RateCase{"FirstAfterASilentMinute", {{0.0, 1.0, 1.0}, {61.0, 62.0, 62.0}}, 62.0, kTrueRate},
        RateCase{
            "ComingBackFromASilenceWithinTheSecond", {{0.0, 5.0, 5.0}, {65.0, 65.2, 65.2}}, 65.2, kTrueRate},
        RateCase{"DeviceClockSetBack", {{100.0, 101.0, 1.0}, {0.0, 0.5, 1.5}}, 1.5, kTrueRate},
        // A stream that stopped reads what came in the second before the reading, never the rate it
        // had: half of it half a second on, none a second on, as long before the driver tells it
        // silent. A reading a few ticks late is no stop.
        RateCase{"ReadAFewTicksLate", {{0.0, 1.0, 1.0}}, 1.25, kTrueRate},
        RateCase{"StoppedHalfASecondAgo", {{0.0, 1.0, 1.0}}, 1.75, kTrueRate * 0.5},
        RateCase{"StoppedASecondAgoReadsZero", {{0.0, 1.0, 1.0}}, 2.25, 0.0},
        RateCase{"StoppedMinutesAgoReadsZero", {{0.0, 1.0, 1.0}}, 300.0, 0.0},
        RateCase{"StartedAndStoppedWithinTheSecond", {{0.0, 0.4, 0.4}}, 0.9, kTrueRate * 0.4 / 0.65},
        RateCase{"OneDatagramGivesNoRateYet", {{0.0, 0.0003, 0.0}}, 0.0, std::nullopt},
        RateCase{"NothingYet", {}, 0.0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

domain::RawPacket point_datagram(std::uint64_t stamp, std::size_t returns,
                                 std::uint8_t returns_per_point = 1) {
    const std::vector<domain::RawPoint> points(returns, domain::RawPoint{1000, 0, 0, 10, 0});
    return {returns_per_point == 1 ? domain::encode_point_packet(points, stamp)
                                   : domain::encode_multi_return_packet(points, returns_per_point, stamp),
            stamp};
}

domain::RawPacket imu_datagram(std::uint64_t stamp) {
    return {domain::encode_imu_packet(0, 0, 0, 0, 0, 1, stamp), stamp};
}

// Every point return of a datagram counts, dual returns too; IMU readings count one each; the
// packets the mapping worker does not take (another clock, another kind) count nowhere.
TEST(StreamRates, CountPointReturnsAndImuReadingsOfTheDevicesDatagrams) {
    StreamRates rates;
    constexpr std::uint64_t kImuStepNs = 5'000'000;  // 200 Hz
    for (std::uint64_t stamp = 0; stamp <= kSecondNs; stamp += kImuStepNs) {
        rates.note(imu_datagram(stamp), 0);
        rates.note(point_datagram(stamp, 48, 2), 0);  // 48 returns every 5 ms: 9,600 a second
        domain::RawPacket other_clock = point_datagram(stamp + 1, 96);
        other_clock.bytes[domain::kTimestampTypeOffset] = 3;  // PPS with packed UTC
        rates.note(other_clock, 0);
        rates.note({domain::encode_odometry_packet(0, 0, 0, 0, 0, 0, 1, stamp + 2), stamp}, 0);
    }
    ASSERT_TRUE(rates.imu_per_second(0).has_value());
    EXPECT_NEAR(*rates.imu_per_second(0), 200.0, 1e-6);
    ASSERT_TRUE(rates.points_per_second(0).has_value());
    EXPECT_NEAR(*rates.points_per_second(0), 9'600.0, 1e-6);
}

// An IMU that stops while the points go on reads 0 on its own.
TEST(StreamRates, EachStreamStopsOnItsOwn) {
    StreamRates rates;
    for (std::uint64_t stamp = 0; stamp <= 4 * kSecondNs; stamp += 5'000'000) {
        const auto taken = static_cast<std::int64_t>(stamp);
        rates.note(point_datagram(stamp, 96), taken);
        if (stamp <= kSecondNs) rates.note(imu_datagram(stamp), taken);
    }
    const auto now = static_cast<std::int64_t>(4 * kSecondNs);
    EXPECT_EQ(rates.imu_per_second(now), 0.0);
    EXPECT_NEAR(rates.points_per_second(now).value_or(0.0), 19'200.0, 1e-6);
}

}  // namespace
}  // namespace zavrin::capture
