#include "domain/sensor_clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

namespace zavrin::domain {
namespace {

constexpr std::uint64_t kToday = 1'765'000'000'000'000'000ull;  // a host time in 2025
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kMs = 1'000'000;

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
        EXPECT_EQ(clock.correct(step.device_ns, step.host_ns, SensorClock::Stream::Imu),
                  step.expected_correction)
            << "step " << i;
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
        ASSERT_EQ(clock.correct(device, host, SensorClock::Stream::Imu), 0) << i;
    }
    EXPECT_EQ(clock.jumps, 0u);
    EXPECT_EQ(clock.last_residual_ns, 3 * kSecond + 199'999 * 500 - static_cast<std::int64_t>(kToday));
}

// A device streaming points every millisecond and IMU readings every 5 ms, each taken by the
// host a millisecond after the device stamped it, and what can happen on the way.
class DeviceRun {
public:
    struct Arrival {
        SensorClock::Stream stream;
        std::uint64_t device_ns;  // the stamp
        std::uint64_t host_ns;    // when the host took it
        std::uint64_t line_ns;    // the device's time line without steps: what the corrected stamp reads
    };

    DeviceRun& streams_for(std::uint64_t span_ns) {
        for (const std::uint64_t end = now_ + span_ns; now_ < end; now_ += kMs) {
            send(now_ + kMs);
        }
        return *this;
    }
    // A receiving thread (or the device) held up: what was sent meanwhile arrives at the end of
    // it, all points first, then all IMU readings, as the driver drains its sockets.
    DeviceRun& held_for(std::uint64_t span_ns) {
        std::vector<Arrival> points;
        std::vector<Arrival> readings;
        for (const std::uint64_t end = now_ + span_ns; now_ < end; now_ += kMs) {
            points.push_back(arrival_at(SensorClock::Stream::Points, now_, 0));
            if (sends_reading()) {
                readings.push_back(arrival_at(SensorClock::Stream::Imu, now_, 0));
            }
        }
        std::uint64_t taken = kToday + now_ + kMs;
        for (std::vector<Arrival>* drained : {&points, &readings}) {
            for (Arrival& arrival : *drained) {
                arrival.host_ns = taken;
                taken += 100;
                arrivals_.push_back(arrival);
            }
        }
        return *this;
    }
    // A receiving thread held up for `span_ns`, then again for `pause_ns` after it took in the
    // first half of what waited: the rest, and what came meanwhile, arrives at the end of that.
    DeviceRun& taken_in_with_a_pause(std::uint64_t span_ns, std::uint64_t pause_ns) {
        const std::uint64_t half = now_ + span_ns / 2;
        const std::uint64_t first_taken = kToday + now_ + span_ns + kMs;
        const std::uint64_t rest_taken = first_taken + pause_ns;
        std::uint64_t taken_first = 0;
        std::uint64_t taken_rest = 0;
        for (const std::uint64_t end = now_ + span_ns + pause_ns; now_ < end; now_ += kMs) {
            const bool first = now_ < half;
            std::uint64_t& taken = first ? taken_first : taken_rest;
            for (const SensorClock::Stream stream : {SensorClock::Stream::Points, SensorClock::Stream::Imu}) {
                if (stream == SensorClock::Stream::Imu && !sends_reading()) {
                    continue;
                }
                Arrival arrival = arrival_at(stream, now_, 0);
                arrival.host_ns = (first ? first_taken : rest_taken) + taken;
                taken += 100;
                arrivals_.push_back(arrival);
            }
        }
        return *this;
    }
    // A backlog taken in while the device streams on: what is sent arrives `late_ns` late at
    // first and on time at the end of the span, faster than its own pace until then.
    DeviceRun& catching_up_over(std::uint64_t span_ns, std::uint64_t late_ns) {
        const std::uint64_t start = now_;
        for (const std::uint64_t end = now_ + span_ns; now_ < end; now_ += kMs) {
            send(now_ + kMs + late_ns - late_ns * (now_ - start) / span_ns);
        }
        return *this;
    }
    // The IMU stream begins only at device time `t` (the first readings come after the first
    // points).
    DeviceRun& readings_from(std::uint64_t t) {
        readings_from_ = t;
        return *this;
    }
    // The cable out: nothing arrives, the device's clock runs on.
    DeviceRun& silent_for(std::uint64_t span_ns) {
        now_ += span_ns;
        return *this;
    }
    // The device powered up again: its clock starts anew.
    DeviceRun& restarted_with_clock_at(std::uint64_t clock_ns) {
        clock_offset_ = clock_ns - now_;
        return *this;
    }
    const std::vector<Arrival>& arrivals() const { return arrivals_; }

private:
    static constexpr std::uint64_t kLineStart = 40'000 * kMs;

    void send(std::uint64_t taken) {
        arrivals_.push_back(arrival_at(SensorClock::Stream::Points, now_, taken));
        if (sends_reading()) {
            arrivals_.push_back(arrival_at(SensorClock::Stream::Imu, now_, taken));
        }
    }
    bool sends_reading() const { return now_ >= readings_from_ && now_ % (5 * kMs) == 0; }
    Arrival arrival_at(SensorClock::Stream stream, std::uint64_t t, std::uint64_t taken) const {
        return {stream, t + clock_offset_, kToday + taken, kLineStart + t};
    }

    std::uint64_t now_ = 0;
    std::uint64_t readings_from_ = 0;
    std::uint64_t clock_offset_ = kLineStart;
    std::vector<Arrival> arrivals_;
};

struct RunCase {
    const char* name;
    DeviceRun run;
    std::uint64_t jumps;
    // How long (host time) corrected stamps may lie off the time line after the first that does:
    // a clock set while nothing arrived is told from a late burst only by the pairs after it.
    std::uint64_t off_line_for_ns = 0;
};

class SensorClockRuns : public ::testing::TestWithParam<RunCase> {};

// Every corrected stamp lies on the device's time line, and only a clock that stepped counts a
// jump: a burst that arrives late, with stamps that go on from the last ones, is no step, and a
// gap that stays moved while pairs arrive at their own pace is one, taken within a fifth of a
// second.
TEST_P(SensorClockRuns, CorrectedStampsFollowTheDevicesTimeLine) {
    SensorClock clock;
    const std::vector<DeviceRun::Arrival>& arrivals = GetParam().run.arrivals();
    std::optional<std::uint64_t> first_off;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const DeviceRun::Arrival& arrival = arrivals[i];
        const std::int64_t correction = clock.correct(arrival.device_ns, arrival.host_ns, arrival.stream);
        const auto off = static_cast<std::int64_t>(arrival.device_ns +
                                                   static_cast<std::uint64_t>(correction) - arrival.line_ns);
        if (std::abs(off) <= 1'000'000) {
            continue;
        }
        if (!first_off) {
            first_off = arrival.host_ns;
        }
        ASSERT_LE(arrival.host_ns - *first_off, GetParam().off_line_for_ns)
            << "arrival " << i << " of " << arrivals.size() << " is " << off << " ns off the time line";
    }
    EXPECT_EQ(clock.jumps, GetParam().jumps);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SensorClockRuns,
    ::testing::Values(
        RunCase{"LateBurstOfPointsThenReadings",
                DeviceRun().streams_for(1000 * kMs).held_for(700 * kMs).streams_for(1000 * kMs), 0},
        RunCase{"LateBurstsOfAHalfToNineTenthsOfASecond",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .held_for(550 * kMs)
                    .streams_for(1000 * kMs)
                    .held_for(910 * kMs)
                    .streams_for(1500 * kMs),
                0},
        RunCase{"LateBurstAfterTheCableWasOut",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .silent_for(3 * 1000 * kMs)
                    .held_for(700 * kMs)
                    .streams_for(1000 * kMs),
                0},
        RunCase{"RealRestartThenALateBurst",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .silent_for(8000 * kMs)
                    .restarted_with_clock_at(3000 * kMs)
                    .streams_for(1000 * kMs)
                    .held_for(800 * kMs)
                    .streams_for(1000 * kMs),
                1},
        // A backlog of 0.7 s taken in at twice and at 1.2 times the stream's pace.
        RunCase{"LateBacklogCaughtUpAtTwiceThePace",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .catching_up_over(1400 * kMs, 700 * kMs)
                    .streams_for(1000 * kMs),
                0},
        RunCase{"LateBacklogCaughtUpAtAFifthAboveThePace",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .catching_up_over(3500 * kMs, 700 * kMs)
                    .streams_for(1000 * kMs),
                0},
        RunCase{"LateBurstTakenInWithAPauseOfAFifthOfASecond",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .taken_in_with_a_pause(1400 * kMs, 200 * kMs)
                    .streams_for(1000 * kMs),
                0},
        // The first points on time, the first readings among those held up.
        RunCase{"FirstReadingsInALateBurst",
                DeviceRun().readings_from(5 * kMs).streams_for(3 * kMs).held_for(600 * kMs).streams_for(1000 *
                                                                                                        kMs),
                0},
        // Held up from the first datagram of a connection: the first pair of each stream is late.
        RunCase{"StartOfTheConnectionInALateBurst", DeviceRun().held_for(601 * kMs).streams_for(1000 * kMs),
                0},
        // Set back by 0.6 s in a silence of a second, then streaming at its pace.
        RunCase{"ClockSetBackInASilence",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .silent_for(1000 * kMs)
                    .restarted_with_clock_at(41'400 * kMs)
                    .streams_for(4000 * kMs),
                1, 200 * kMs},
        RunCase{"ClockSetBackInASilenceThenALateBurst",
                DeviceRun()
                    .streams_for(1000 * kMs)
                    .silent_for(1000 * kMs)
                    .restarted_with_clock_at(41'400 * kMs)
                    .streams_for(1000 * kMs)
                    .held_for(900 * kMs)
                    .streams_for(1000 * kMs),
                1, 200 * kMs},
        // Set back by 0.7 s in a silence before the first readings came.
        RunCase{"ClockSetBackBeforeTheFirstReadings",
                DeviceRun()
                    .readings_from(2000 * kMs)
                    .streams_for(1000 * kMs)
                    .silent_for(1000 * kMs)
                    .restarted_with_clock_at(41'300 * kMs)
                    .streams_for(2000 * kMs),
                1, 200 * kMs}),
    [](const auto& info) { return std::string(info.param.name); });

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
