#include "synthetic_feed.hpp"

#include "domain/packet_codec.hpp"
#include "mapping/mapping_processors.hpp"
#include "mapping/mapping_worker.hpp"
#include "mapping/preview_fidelity.hpp"
#include "platform/warnings.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

domain::RawPacket imu_packet(std::uint64_t t, std::uint8_t timestamp_type = 0) {
    domain::RawPacket packet{domain::encode_imu_packet(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, t), t};
    packet.bytes[domain::kTimestampTypeOffset] = timestamp_type;
    return packet;
}

// A point packet whose body is empty: cheap for the loop, recognised by the drop policy.
domain::RawPacket empty_point_packet(std::uint64_t t) {
    domain::RawPacket packet{domain::encode_point_packet({}, t), t};
    return packet;
}

// The worker publishes its status after each batch, and counts the batch's last packet as waiting
// until then: waits until nothing waits and the published status shows what the test waits for.
bool wait_until_drained(const MappingWorker& worker, const std::function<bool(const MappingStatus&)>& shows,
                        std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const MappingStatus status = worker.status();
        if (status.queued_packets == 0 && shows(status)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct ProcessorCase {
    std::uint32_t hardware;
    std::optional<std::string_view> variable;
    std::uint32_t expected;
    MappingLoad load = MappingLoad::Interactive;
};

class MappingProcessors : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(MappingProcessors, FromHardwareAndEnvironment) {
    EXPECT_EQ(mapping_processor_count(GetParam().hardware, GetParam().variable, GetParam().load),
              GetParam().expected);
}

// Interactive mapping leaves one processor to the window.
INSTANTIATE_TEST_SUITE_P(
    Table, MappingProcessors,
    ::testing::Values(ProcessorCase{8, std::nullopt, 7}, ProcessorCase{2, std::nullopt, 1},
                      ProcessorCase{1, std::nullopt, 1}, ProcessorCase{0, std::nullopt, 1},
                      ProcessorCase{8, "0", 7}, ProcessorCase{8, "-3", 7}, ProcessorCase{8, "many", 7},
                      ProcessorCase{8, "3", 3}, ProcessorCase{8, "  +5 threads", 5},
                      ProcessorCase{8, "64", 8}, ProcessorCase{8, "99999999999999999999", 8}));

// Batch mapping (a session processed to files) takes every processor; the variable caps it alike.
constexpr MappingLoad kBatch = MappingLoad::Batch;
INSTANTIATE_TEST_SUITE_P(Batch, MappingProcessors,
                         ::testing::Values(ProcessorCase{8, std::nullopt, 8, kBatch},
                                           ProcessorCase{2, std::nullopt, 2, kBatch},
                                           ProcessorCase{1, std::nullopt, 1, kBatch},
                                           ProcessorCase{0, std::nullopt, 1, kBatch},
                                           ProcessorCase{8, "0", 8, kBatch}, ProcessorCase{8, "3", 3, kBatch},
                                           ProcessorCase{8, "64", 8, kBatch}));

// A process pinned to two CPUs (taskset -c 0,1) gets one mapping worker by default and at
// most two when the variable asks for more, whatever the machine's core count.
TEST(MappingProcessorsOnThisProcess, FollowTheCpusTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "needs two CPUs";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    const char* previous = std::getenv("ZAVRIN_MAPPING_PROCESSORS");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    std::uint32_t by_default = 0;
    std::uint32_t asked_for_six = 0;
    std::thread pinned([&] {
        ASSERT_EQ(::sched_setaffinity(0, sizeof(two), &two), 0);
        ::unsetenv("ZAVRIN_MAPPING_PROCESSORS");
        by_default = mapping_processor_count();
        ::setenv("ZAVRIN_MAPPING_PROCESSORS", "6", 1);
        asked_for_six = mapping_processor_count();
    });
    pinned.join();
    if (saved) {
        ::setenv("ZAVRIN_MAPPING_PROCESSORS", saved->c_str(), 1);
    } else {
        ::unsetenv("ZAVRIN_MAPPING_PROCESSORS");
    }
    EXPECT_EQ(by_default, 1u);
    EXPECT_GE(asked_for_six, 1u);
    EXPECT_LE(asked_for_six, 2u);
}

struct FidelityStep {
    double at_s;
    double lag_s;
    int step;
    bool frozen;
};

TEST(PreviewFidelity, StepsUpAfterThreeSecondsBehindAndDownAfterTenCaughtUp) {
    PreviewFidelity fidelity;
    fidelity.base_voxel = 0.2;
    const FidelityStep timeline[] = {
        {0.0, 2.5, 0, false},  {2.9, 2.5, 0, false},  {3.0, 2.5, 1, false},  {5.0, 1.0, 1, false},
        {6.0, 0.4, 1, false},  {15.9, 0.4, 1, false}, {16.0, 0.4, 0, false}, {20.0, 3.0, 0, false},
        {23.0, 3.0, 1, false}, {26.0, 3.0, 2, false}, {29.0, 3.0, 3, false}, {32.0, 3.0, 3, false},
        {35.0, 61.0, 3, true}, {60.0, 0.1, 3, true},
    };
    for (const FidelityStep& s : timeline) {
        fidelity.update(s.lag_s, s.at_s);
        EXPECT_EQ(fidelity.step, s.step) << "at " << s.at_s;
        EXPECT_EQ(fidelity.frozen, s.frozen) << "at " << s.at_s;
    }
    EXPECT_NEAR(fidelity.voxelSize(), 0.2 * 3.375, 1e-12);
    fidelity.reset();
    EXPECT_EQ(fidelity.step, 0);
    EXPECT_FALSE(fidelity.frozen);
    EXPECT_EQ(fidelity.base_voxel, 0.2);
}

class MappingWorkerTest : public ::testing::Test {
protected:
    ScenePointStore store;
    MappingConfig config = testing::synthetic_config();
};

// A session processed to files maps on every processor; the playback that follows feeds the
// same running thread, which must then leave one processor to the window again.
TEST_F(MappingWorkerTest, ARunningThreadMapsAtTheWidthOfTheLoadItIsGiven) {
    const std::uint32_t batch = mapping_processor_count(MappingLoad::Batch);
    const std::uint32_t interactive = mapping_processor_count(MappingLoad::Interactive);
    if (batch == interactive) {
        GTEST_SKIP() << "one usable processor";
    }
    MappingWorker worker(store, config);
    EXPECT_EQ(worker.mappingWidth(), 0u);
    worker.setMappingLoad(MappingLoad::Batch);
    worker.start();
    ASSERT_TRUE(
        test_support::wait_until([&] { return worker.mappingWidth() == batch; }, std::chrono::seconds(10)))
        << worker.mappingWidth();
    worker.submitPacket(imu_packet(5'000'000));
    ASSERT_TRUE(
        wait_until_drained(worker, [](const MappingStatus& s) { return s.imu_samples_received >= 1; }));
    worker.setMappingLoad(MappingLoad::Interactive);
    EXPECT_TRUE(test_support::wait_until([&] { return worker.mappingWidth() == interactive; },
                                         std::chrono::seconds(10)))
        << worker.mappingWidth() << " of " << batch;
    worker.submitPacket(imu_packet(10'000'000));
    ASSERT_TRUE(
        wait_until_drained(worker, [](const MappingStatus& s) { return s.imu_samples_received >= 2; }));
    EXPECT_EQ(worker.mappingWidth(), interactive);
    worker.stop();
    EXPECT_EQ(worker.mappingWidth(), 0u);
}

TEST_F(MappingWorkerTest, FreshStatusIsQuietAndStartStopAreIdempotent) {
    MappingWorker worker(store, config);
    const MappingStatus fresh = worker.status();
    EXPECT_FALSE(fresh.tracking);
    EXPECT_EQ(fresh.scan_quality, TrackingHealth::Good);
    EXPECT_EQ(fresh.observability, 1.0);
    EXPECT_EQ(fresh.status_text, "Not tracking \u2014 waiting for IMU");
    EXPECT_EQ(fresh.lag_seconds, 0.0);
    worker.stop();  // never started
    worker.start();
    worker.start();
    worker.submitPacket(imu_packet(5'000'000));
    ASSERT_TRUE(
        wait_until_drained(worker, [](const MappingStatus& s) { return s.imu_samples_received >= 1; }));
    EXPECT_EQ(worker.status().imu_samples_received, 1u);
    worker.stop();
    worker.stop();
    worker.submitPacket(imu_packet(10'000'000));
    EXPECT_EQ(worker.status().queued_packets, 1u) << "packets wait while no thread runs";
    worker.start();
    ASSERT_TRUE(
        wait_until_drained(worker, [](const MappingStatus& s) { return s.imu_samples_received >= 2; }));
    EXPECT_EQ(worker.status().imu_samples_received, 2u);
    EXPECT_EQ(worker.status().session_origin, 5'000'000u);
}

TEST_F(MappingWorkerTest, AtTheQueueLimitPointPacketsMakeRoomOldestFirst) {
    MappingWorker worker(store, config);
    worker.submitPacket(imu_packet(1'000));
    for (std::uint64_t i = 1; i < MappingWorker::kQueueLimit; ++i) {
        worker.submitPacket(empty_point_packet(1'000 + i));
    }
    EXPECT_TRUE(worker.isBacklogged());
    EXPECT_EQ(worker.status().dropped_packets, 0u);
    worker.submitPacket(imu_packet(500'000));
    worker.submitPacket(imu_packet(600'000));
    MappingStatus s = worker.status();
    EXPECT_EQ(s.dropped_packets, 2u);
    EXPECT_EQ(s.queued_packets, MappingWorker::kQueueLimit);
    worker.start();
    EXPECT_TRUE(
        wait_until_drained(worker, [](const MappingStatus& s) { return s.imu_samples_received >= 3; }));
    EXPECT_EQ(worker.status().imu_samples_received, 3u) << "no IMU packet was dropped";
}

TEST_F(MappingWorkerTest, WithOnlyImuPacketsTheOldestImuPacketGoes) {
    MappingWorker worker(store, config);
    for (std::uint64_t i = 0; i < MappingWorker::kQueueLimit; ++i) {
        worker.submitPacket(imu_packet(i + 1));
    }
    worker.submitPacket(imu_packet(MappingWorker::kQueueLimit + 1));
    EXPECT_EQ(worker.status().dropped_packets, 1u);
    EXPECT_EQ(worker.status().queued_packets, MappingWorker::kQueueLimit);
    worker.reset(0);
    EXPECT_EQ(worker.status().dropped_packets, 0u);
    EXPECT_EQ(worker.status().queued_packets, 0u);
}

// The lag is how far the oldest packet that waits lies behind the newest one: what a mapper held
// between batches has not mapped yet, never the seconds in which nothing came.
TEST_F(MappingWorkerTest, LagIsTheStretchOfPacketsThatWait) {
    constexpr std::uint64_t kSecond = 1'000'000'000;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> mapped;   // host times mapped before the hold, in seconds
        std::vector<std::uint64_t> waiting;  // host times queued while the mapper is held
        double lag_seconds;
    };
    for (const Case& c : {Case{"nothing mapped yet", {}, {1, 2, 3, 4}, 3.0},
                          Case{"three seconds wait", {1, 2}, {3, 4, 5, 6}, 3.0},
                          Case{"the first packet after a silence", {1, 2}, {9}, 0.0},
                          Case{"a second after a silence", {1, 2}, {9, 10}, 1.0}}) {
        SCOPED_TRACE(c.name);
        MappingWorker worker(store, config);
        worker.start();
        for (const std::uint64_t t : c.mapped) worker.submitPacket(imu_packet(t * kSecond));
        ASSERT_TRUE(wait_until_drained(
            worker, [&](const MappingStatus& s) { return s.imu_samples_received == c.mapped.size(); }));
        worker.holdMappingForTest(true);
        for (const std::uint64_t t : c.waiting) worker.submitPacket(imu_packet(t * kSecond));
        const MappingStatus held = worker.status();
        EXPECT_EQ(held.queued_packets, c.waiting.size());
        EXPECT_DOUBLE_EQ(held.lag_seconds, c.lag_seconds);
        worker.holdMappingForTest(false);
        EXPECT_TRUE(wait_until_drained(worker, [](const MappingStatus& s) { return s.lag_seconds == 0.0; }));
    }
}

TEST_F(MappingWorkerTest, BacklogStartsAtTwentyThousandWaitingPackets) {
    MappingWorker worker(store, config);
    for (std::uint64_t i = 0; i < MappingWorker::kBacklogLimit; ++i) {
        worker.submitPacket(empty_point_packet(i + 1));
    }
    EXPECT_FALSE(worker.isBacklogged());
    worker.submitPacket(empty_point_packet(MappingWorker::kBacklogLimit + 1));
    EXPECT_TRUE(worker.isBacklogged());
}

TEST_F(MappingWorkerTest, PacketsOfAnUnsupportedClockModeAreCountedInTheStatusText) {
    MappingWorker worker(store, config);
    worker.start();
    worker.submitPacket(imu_packet(1'000, 1));  // PTP: decoded
    for (std::uint64_t i = 0; i < 3; ++i) {
        worker.submitPacket(imu_packet(2'000 + i, 4));
    }
    worker.submitPacket(imu_packet(3'000, 0));
    ASSERT_TRUE(wait_until_drained(worker, [](const MappingStatus& s) {
        return s.imu_samples_received + s.clock_refused_packets >= 5;
    }));
    const MappingStatus s = worker.status();
    EXPECT_EQ(s.clock_refused_packets, 3u);
    EXPECT_EQ(s.status_text,
              "Not tracking -- device clock mode not supported (PPS only (ns since last pulse)); 3 packets "
              "refused");
    EXPECT_EQ(s.imu_samples_received, 2u);
}

// A packet counts as waiting until the status after its batch is out: whoever reads the status
// finds each packet either waiting or in the published counts, never in neither, so that nothing
// waiting means everything mapped is shown (the exports at the end of a capture rely on it).
TEST_F(MappingWorkerTest, APacketIsWaitingOrInThePublishedStatusNeverInNeither) {
    MappingWorker worker(store, config);
    worker.start();
    for (std::uint64_t i = 0; i < 400; ++i) {
        worker.submitPacket(imu_packet(2'000 + i, 4));  // a refused clock mode: counted once mapped
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        MappingStatus s = worker.status();
        // Read as often as it can: the moment between a batch and its status is short.
        while (s.queued_packets != 0 && s.queued_packets + s.clock_refused_packets > i &&
               std::chrono::steady_clock::now() < deadline) {
            s = worker.status();
        }
        ASSERT_EQ(s.queued_packets + s.clock_refused_packets, i + 1)
            << "packet " << i << ": " << s.queued_packets << " waiting, " << s.clock_refused_packets
            << " refused";
        ASSERT_EQ(s.queued_packets, 0u) << "packet " << i << " still waits for the mapping thread";
    }
}

// A LiDAR that restarts steps its clock back, and datagrams still on their way from before the
// restart step it forth and back again: the log hears of the restart once, with what to do about
// it, and a second restart a minute later is told again.
TEST_F(MappingWorkerTest, ADeviceRestartIsWarnedOnceWithAdvice) {
    static std::mutex warnings_lock;
    static std::vector<std::string> warnings;
    warnings.clear();
    platform::set_warning_sink([](const std::string& text) {
        const std::lock_guard lock(warnings_lock);
        warnings.push_back(text);
    });
    MappingWorker worker(store, config);
    worker.start();
    constexpr std::uint64_t kMs = 1'000'000;
    std::uint64_t host = 100'000 * kMs;
    std::uint64_t fed = 0;
    const auto feed = [&](std::uint64_t device) {
        worker.submitPacket(
            domain::RawPacket{domain::encode_imu_packet(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, device), host});
        host += 5 * kMs;
        ++fed;
    };
    for (int i = 0; i < 200; ++i) feed(50'000 * kMs + host);  // a second before the restart
    const std::uint64_t before = 50'000 * kMs + host;
    for (int i = 0; i < 4; ++i) {
        feed(host - 99'000 * kMs);                           // the restarted clock
        feed(before + static_cast<std::uint64_t>(i) * kMs);  // still on its way from before
        feed(host - 99'000 * kMs);
    }
    for (int i = 0; i < 200; ++i) feed(host - 99'000 * kMs);
    host += 60'000 * kMs;  // a minute later the device restarts again
    for (int i = 0; i < 200; ++i) feed(host - 200'000 * kMs);
    ASSERT_TRUE(
        wait_until_drained(worker, [&](const MappingStatus& s) { return s.imu_samples_received >= fed; }));
    worker.stop();
    platform::set_warning_sink(nullptr);
    const std::lock_guard lock(warnings_lock);
    ASSERT_EQ(warnings.size(), 2u) << (warnings.empty() ? std::string() : warnings.back());
    for (const std::string& text : warnings) {
        EXPECT_EQ(text.rfind("[SensorClock] jump removed: the LiDAR's clock stepped (it restarted", 0), 0u)
            << text;
        EXPECT_NE(text.find("check the LiDAR's time synchronisation"), std::string::npos) << text;
    }
}

// The device's clock set once and for a while: each setting the sensor clock finds is told once
// with the correction then in force, the setting back as well as the setting ahead.
struct ClockSettingCase {
    const char* name;
    std::int64_t set_by_ns;         // ahead when above 0
    std::uint64_t readings_set;     // at 200 a second; then set back
    std::vector<std::string> told;  // the corrections, in order
};

class ClockSettingTold : public MappingWorkerTest, public ::testing::WithParamInterface<ClockSettingCase> {};

TEST_P(ClockSettingTold, OnceForEachSettingWithTheCorrectionThenInForce) {
    const ClockSettingCase& c = GetParam();
    static std::mutex warnings_lock;
    static std::vector<std::string> warnings;
    warnings.clear();
    platform::set_warning_sink([](const std::string& text) {
        const std::lock_guard lock(warnings_lock);
        if (text.rfind("[SensorClock]", 0) == 0) warnings.push_back(text);
    });
    MappingWorker worker(store, config);
    worker.start();
    constexpr std::uint64_t kMs = 1'000'000;
    std::uint64_t host = 100'000 * kMs;
    std::uint64_t fed = 0;
    const auto feed = [&](std::uint64_t readings, std::int64_t set_by) {
        for (std::uint64_t i = 0; i < readings; ++i, host += 5 * kMs, ++fed) {
            const std::uint64_t device = host - 90'000 * kMs + static_cast<std::uint64_t>(set_by);
            worker.submitPacket(domain::RawPacket{
                domain::encode_imu_packet(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, device), host});
        }
    };
    feed(200, 0);
    feed(c.readings_set, c.set_by_ns);
    feed(200, 0);
    ASSERT_TRUE(
        wait_until_drained(worker, [&](const MappingStatus& s) { return s.imu_samples_received >= fed; }));
    worker.stop();
    platform::set_warning_sink(nullptr);
    const std::lock_guard lock(warnings_lock);
    ASSERT_EQ(warnings.size(), c.told.size()) << (warnings.empty() ? std::string() : warnings.back());
    for (std::size_t i = 0; i < c.told.size(); ++i) {
        EXPECT_NE(warnings[i].find("; its times are corrected by " + c.told[i] + " s and mapping goes on"),
                  std::string::npos)
            << warnings[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ClockSettingTold,
    ::testing::Values(ClockSettingCase{"FiveSecondsAheadForASecond", 5'000'000'000, 200, {"-5.000", "0.000"}},
                      ClockSettingCase{"TwoSecondsBackForASecond", -2'000'000'000, 200, {"2.000", "0.000"}},
                      ClockSettingCase{
                          "FiveSecondsAheadForThreeSeconds", 5'000'000'000, 600, {"-5.000", "0.000"}},
                      // Ahead and back again within 85 ms: one stretch of settings, the correction
                      // then in force is none.
                      ClockSettingCase{"FiveSecondsAheadForSeventeenReadings", 5'000'000'000, 17, {"0.000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device whose clock starts with its streams (nanoseconds from 0 in both) held up from its first
// datagram sends what was due late and at once, its points before its IMU readings: the first
// reading then lies as far behind the points before it as the hold lasted, which is no step of
// the clock, and the log is told of none.
TEST_F(MappingWorkerTest, AConnectionThatBeginsInALateBurstTellsNoClockJump) {
    static std::mutex warnings_lock;
    static std::vector<std::string> warnings;
    warnings.clear();
    platform::set_warning_sink([](const std::string& text) {
        const std::lock_guard lock(warnings_lock);
        if (text.rfind("[SensorClock]", 0) == 0) {
            warnings.push_back(text);
        }
    });
    MappingWorker worker(store, config);
    worker.start();
    constexpr std::uint64_t kMs = 1'000'000;
    constexpr std::uint64_t kPointPeriod = 400'000;  // 2,500 point datagrams a second
    constexpr std::uint64_t kReadingPeriod = 5 * kMs;
    constexpr std::uint64_t kConnected = 100'000 * kMs;
    constexpr std::uint64_t kHeld = 601 * kMs;
    std::uint64_t points = 0;
    std::uint64_t readings = 0;
    const auto point = [&](std::uint64_t stamp, std::uint64_t host) {
        worker.submitPacket(domain::RawPacket{domain::encode_point(5'000, 0, 0, 100, 0, stamp), host});
        ++points;
    };
    const auto reading = [&](std::uint64_t stamp, std::uint64_t host) {
        worker.submitPacket(
            domain::RawPacket{domain::encode_imu_packet(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, stamp), host});
        ++readings;
    };
    const auto drained = [&] {
        return wait_until_drained(worker, [&](const MappingStatus& s) {
            return s.points_received >= points && s.imu_samples_received >= readings;
        });
    };
    // What was due while held, sent 10 us apart once the hold ends, each stream taken in whole.
    std::uint64_t host = kConnected + kHeld;
    for (std::uint64_t stamp = 0; stamp < kHeld; stamp += kPointPeriod, host += 10'000) {
        point(stamp, host);
    }
    ASSERT_TRUE(drained());
    for (std::uint64_t stamp = 0; stamp < kHeld; stamp += kReadingPeriod, host += 10'000) {
        reading(stamp, host);
    }
    ASSERT_TRUE(drained());
    // Then a second on time, each datagram taken 0.1 ms after it was stamped.
    std::uint64_t next_reading = (kHeld / kReadingPeriod + 1) * kReadingPeriod;
    for (std::uint64_t stamp = (kHeld / kPointPeriod + 1) * kPointPeriod; stamp < kHeld + 1'000 * kMs;
         stamp += kPointPeriod) {
        point(stamp, kConnected + stamp + kMs / 10);
        for (; next_reading <= stamp; next_reading += kReadingPeriod) {
            reading(next_reading, kConnected + next_reading + kMs / 10);
        }
    }
    ASSERT_TRUE(drained());
    worker.stop();
    platform::set_warning_sink(nullptr);
    const std::lock_guard lock(warnings_lock);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(MappingWorkerTest, StatusComparisonIgnoresLagAndCameraCounters) {
    MappingStatus a;
    MappingStatus b = a;
    b.lag_seconds = 3.0;
    b.camera_frames_in = 4;
    b.point_budget = 9;
    EXPECT_FALSE(a != b);
    b.keyframes = 1;
    EXPECT_TRUE(a != b);
    MappingStatus c = a;
    c.last_residual = std::nan("");
    EXPECT_TRUE(a != c);
}

TEST_F(MappingWorkerTest, DisplayFramesAndRecordedOdometryLookup) {
    MappingWorker worker(store, config);
    Eigen::Matrix4d scan = Eigen::Matrix4d::Identity();
    scan(0, 3) = 7.0;
    EXPECT_EQ(*worker.displayPoseForTest(0, scan), scan);
    worker.setFixedFrame(FixedFrame::Sensor);
    EXPECT_EQ(*worker.displayPoseForTest(0, scan), Eigen::Matrix4d::Identity());
    worker.setFixedFrame(FixedFrame::RecordedOdometry);
    EXPECT_FALSE(worker.displayPoseForTest(1'000'000'000, scan).has_value());
    Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d b = Eigen::Matrix4d::Identity();
    b.topLeftCorner<3, 3>() = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    b(0, 3) = 2.0;
    worker.setRecordedOdometryForTest({{1'000'000'000, a}, {2'000'000'000, b}});
    EXPECT_EQ(*worker.displayPoseForTest(850'000'000, scan), a);
    EXPECT_FALSE(worker.displayPoseForTest(750'000'000, scan).has_value());
    const Eigen::Matrix4d half = *worker.displayPoseForTest(1'500'000'000, scan);
    EXPECT_NEAR(half(0, 3), 1.0, 1e-12);
    EXPECT_NEAR(Eigen::AngleAxisd(Eigen::Matrix3d(half.topLeftCorner<3, 3>())).angle(), 0.5, 1e-9);
}

// A change of display frame clears the store so that the map is drawn again in the new frame;
// setting the frame it already has keeps what is drawn.
struct FrameChange {
    const char* name;
    FixedFrame from;
    FixedFrame to;
    bool clears;
};

void PrintTo(const FrameChange& c, std::ostream* os) {
    *os << c.name;
}

class FixedFrameChange : public ::testing::TestWithParam<FrameChange> {};

TEST_P(FixedFrameChange, ClearsTheStoreOnlyWhenTheFrameChanges) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.setFixedFrame(GetParam().from);
    domain::DecodedPoint point;
    point.x = 4.0f;
    store.appendScan(identity_pose(), std::vector<domain::DecodedPoint>{point}, 0.0);
    const std::uint64_t generation = store.generation();
    worker.setFixedFrame(GetParam().to);
    EXPECT_EQ(store.generation() != generation, GetParam().clears);
    EXPECT_EQ(store.total() == 0, GetParam().clears);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedFrameChange,
    ::testing::Values(
        FrameChange{"MapToMap", FixedFrame::Map, FixedFrame::Map, false},
        FrameChange{"MapToSensor", FixedFrame::Map, FixedFrame::Sensor, true},
        FrameChange{"SensorToSensor", FixedFrame::Sensor, FixedFrame::Sensor, false},
        FrameChange{"SensorToRecordedOdometry", FixedFrame::Sensor, FixedFrame::RecordedOdometry, true},
        FrameChange{"RecordedOdometryToMap", FixedFrame::RecordedOdometry, FixedFrame::Map, true},
        FrameChange{"OdometryToOdometry", FixedFrame::RecordedOdometry, FixedFrame::RecordedOdometry, false}),
    [](const ::testing::TestParamInfo<FrameChange>& info) { return std::string(info.param.name); });

bool wait_for_failure(const MappingWorker& worker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (worker.status().failed) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// An error on the mapping thread ends it. The status names the reason, and every later status
// refresh keeps it (whatever the operator does meanwhile) until the next start.
struct AfterFailure {
    const char* name;
    std::function<void(MappingWorker&)> action;
};

void PrintTo(const AfterFailure& c, std::ostream* os) {
    *os << c.name;
}

class MappingWorkerFailure : public ::testing::TestWithParam<AfterFailure> {};

TEST_P(MappingWorkerFailure, ReasonStaysUntilTheNextStart) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.setFidelityClockForTest([]() -> std::uint64_t { throw std::runtime_error("clock unreadable"); });
    worker.start();
    worker.submitPacket(imu_packet(5'000'000));
    ASSERT_TRUE(wait_for_failure(worker));
    GetParam().action(worker);
    const MappingStatus failed = worker.status();
    EXPECT_TRUE(failed.failed);
    EXPECT_FALSE(failed.tracking);
    EXPECT_EQ(failed.status_text, "Mapping stopped -- clock unreadable");
    EXPECT_EQ(failed.failure_reason, "clock unreadable");
    EXPECT_EQ(failed.queued_packets, 0u);

    worker.setFidelityClockForTest({});
    worker.start();
    const MappingStatus restarted = worker.status();
    EXPECT_FALSE(restarted.failed);
    EXPECT_TRUE(restarted.failure_reason.empty());
    EXPECT_EQ(restarted.status_text.rfind("Mapping stopped", 0), std::string::npos) << restarted.status_text;
    worker.submitPacket(imu_packet(10'000'000));
    ASSERT_TRUE(
        wait_until_drained(worker, [](const MappingStatus& s) { return s.imu_samples_received >= 1; }));
    EXPECT_FALSE(worker.status().failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingWorkerFailure,
    ::testing::Values(
        AfterFailure{"Nothing", [](MappingWorker&) {}},
        AfterFailure{"Stop", [](MappingWorker& w) { w.stop(); }},
        AfterFailure{"Reset", [](MappingWorker& w) { w.reset(0); }},
        AfterFailure{"Reconfigure", [](MappingWorker& w) { w.reconfigure(testing::synthetic_config()); }},
        AfterFailure{"GnssOptions", [](MappingWorker& w) { w.setGnssOptions(gnss::GnssConfig{}); }},
        AfterFailure{"CollectRebuild", [](MappingWorker& w) { w.collectRebuild(); }},
        AfterFailure{"UpdateGeoreference", [](MappingWorker& w) { w.updateGeoreference(); }}),
    [](const ::testing::TestParamInfo<AfterFailure>& info) { return std::string(info.param.name); });

// reconfigure swaps in a feed built from the new configuration and drops everything of the
// old run (queued packets, drawn points, counters, recorded odometry); the clock refusals and
// the display frame belong to the worker and stay.
struct ReconfigureCheck {
    const char* name;
    std::function<void(MappingWorker&, const ScenePointStore&, const MappingStatus&)> check;
};

void PrintTo(const ReconfigureCheck& c, std::ostream* os) {
    *os << c.name;
}

class MappingWorkerReconfigure : public ::testing::TestWithParam<ReconfigureCheck> {};

TEST_P(MappingWorkerReconfigure, AfterAUsedRun) {
    ScenePointStore store;
    MappingWorker worker(store, testing::synthetic_config());
    worker.start();
    worker.submitPacket(imu_packet(1'000'000));
    for (std::uint64_t i = 0; i < 3; ++i) {
        worker.submitPacket(imu_packet(2'000'000 + i, 4));  // a clock mode the worker refuses
    }
    ASSERT_TRUE(wait_until_drained(worker, [](const MappingStatus& s) {
        return s.imu_samples_received + s.clock_refused_packets >= 4;
    }));
    worker.stop();
    worker.setFixedFrame(FixedFrame::Sensor);
    worker.setRecordedOdometryForTest({{1'000'000'000, Eigen::Matrix4d::Identity()}});
    domain::DecodedPoint point;
    point.x = 4.0f;
    store.appendScan(identity_pose(), std::vector<domain::DecodedPoint>{point}, 0.0);
    worker.submitPacket(imu_packet(3'000'000));  // waits: no thread runs
    ASSERT_EQ(worker.status().queued_packets, 1u);

    MappingConfig changed = testing::synthetic_config();
    changed.estimator.max_iterations = 9;
    worker.reconfigure(changed);
    GetParam().check(worker, store, worker.status());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingWorkerReconfigure,
    ::testing::Values(
        ReconfigureCheck{"QueueEmptied",
                         [](MappingWorker&, const ScenePointStore&, const MappingStatus& s) {
                             EXPECT_EQ(s.queued_packets, 0u);
                             EXPECT_EQ(s.dropped_packets, 0u);
                         }},
        ReconfigureCheck{"StoreCleared", [](MappingWorker&, const ScenePointStore& store,
                                            const MappingStatus&) { EXPECT_EQ(store.total(), 0u); }},
        ReconfigureCheck{"CountersAndOriginZeroed",
                         [](MappingWorker&, const ScenePointStore&, const MappingStatus& s) {
                             EXPECT_EQ(s.imu_samples_received, 0u);
                             EXPECT_EQ(s.points_received, 0u);
                             EXPECT_EQ(s.session_origin, 0u);
                             EXPECT_FALSE(s.has_recorded_odometry);
                         }},
        ReconfigureCheck{"NewFeedFromTheNewConfiguration",
                         [](MappingWorker&, const ScenePointStore&, const MappingStatus& s) {
                             EXPECT_EQ(s.max_iterations, 9u);
                             EXPECT_EQ(s.tracking_state, TrackingState::WaitingForImu);
                             EXPECT_EQ(s.scans_accepted, 0u);
                         }},
        ReconfigureCheck{"ClockRefusalsKept",
                         [](MappingWorker&, const ScenePointStore&, const MappingStatus& s) {
                             EXPECT_EQ(s.clock_refused_packets, 3u);
                             const std::string refusal = "Not tracking -- device clock mode not supported";
                             EXPECT_EQ(s.status_text.rfind(refusal, 0), 0u) << s.status_text;
                         }},
        ReconfigureCheck{"DisplayFrameKept",
                         [](MappingWorker& w, const ScenePointStore&, const MappingStatus&) {
                             Eigen::Matrix4d scan = Eigen::Matrix4d::Identity();
                             scan(0, 3) = 7.0;
                             EXPECT_EQ(*w.displayPoseForTest(0, scan), Eigen::Matrix4d::Identity());
                         }}),
    [](const ::testing::TestParamInfo<ReconfigureCheck>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
