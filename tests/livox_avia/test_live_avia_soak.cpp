// Soak: the stand-in device streams triple-return point datagrams at the Avia's rate (240,000
// beams/s as 30-point packets: 8000 datagrams/s, about 10 MB/s) plus 200 Hz IMU for 60 s, while
// a consumer drains the ring the way the capture pump does (at most 256 packets every 15 ms).
// Every datagram sent must come out of the ring, in order, with nothing dropped.

#include "livox_avia/live_avia_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_avia_process.hpp"

namespace zavrin::livox_avia {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 60;
constexpr int kPointDatagramsPerSecond = 8000;
constexpr int kPumpBatch = 256;
constexpr auto kPumpPeriod = 15ms;

std::uint64_t packet_timestamp(const domain::RawPacket& packet) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | packet.bytes[10 + static_cast<std::size_t>(i)];
    }
    return value;
}

TEST(LiveAviaSoak, TripleReturnRateForAMinuteLosesNothingBetweenSocketAndRing) {
    testing_support::FakeAviaProcess fake;
    const std::uint64_t total = std::uint64_t{kSeconds} * kPointDatagramsPerSecond;
    const std::string problem =
        fake.start({"--rate", std::to_string(kPointDatagramsPerSecond), "--count", std::to_string(total),
                    "--duration", std::to_string(kSeconds + 60), "--heartbeat-timeout", "3"});
    ASSERT_EQ(problem, "");
    LiveAviaConfig config;
    config.return_mode = ReturnMode::Triple;
    // The stand-in stops when its count is sent; the quiet after it is not a device lost.
    LiveAviaTimings timings;
    timings.stream_silence_ms = 60'000;
    LiveAviaSource source(config, timings);
    source.start();

    std::uint64_t points = 0;
    std::uint64_t imu = 0;
    std::uint64_t out_of_order = 0;
    std::uint64_t next_point = 0;
    std::uint64_t busiest_tick = 0;
    std::optional<std::uint64_t> fake_imu_total;
    const auto deadline = Clock::now() + std::chrono::seconds(kSeconds + 40);
    auto quiet_since = Clock::now();
    std::uint64_t ticks = 0;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(kPumpPeriod);
        std::uint64_t this_tick = 0;
        for (int i = 0; i < kPumpBatch; ++i) {
            auto packet = source.take_packet();
            if (!packet) {
                break;
            }
            ++this_tick;
            if (packet->bytes.size() >= 18 && packet->bytes[9] == 7) {
                out_of_order += packet_timestamp(*packet) != next_point ? 1 : 0;
                next_point = packet_timestamp(*packet) + 1;
                ++points;
            } else if (packet->bytes.size() >= 18 && packet->bytes[9] == 6) {
                ++imu;
            }
        }
        busiest_tick = std::max(busiest_tick, this_tick);
        if (this_tick > 0) {
            quiet_since = Clock::now();
        }
        if (!fake_imu_total && ++ticks % 64 == 0) {
            for (const auto& record : fake.records()) {
                if (record.value("event", "") == "stream_complete") {
                    fake_imu_total = record["imu"].get<std::uint64_t>();
                }
            }
        }
        if (fake_imu_total && Clock::now() - quiet_since > 500ms) {
            break;
        }
    }
    const auto phase = source.phase();
    source.stop();

    std::printf(
        "soak: %llu of %llu point datagrams, %llu IMU datagrams, ring drops %llu, busiest pump tick %llu\n",
        static_cast<unsigned long long>(points), static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(imu), static_cast<unsigned long long>(source.dropped_packets()),
        static_cast<unsigned long long>(busiest_tick));
    ASSERT_TRUE(fake_imu_total.has_value()) << "the stand-in device never finished its stream";
    EXPECT_EQ(static_cast<int>(phase), static_cast<int>(LiveAviaSource::Phase::Sampling))
        << source.last_error();
    EXPECT_EQ(source.dropped_packets(), 0u);
    EXPECT_EQ(points, total);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(imu, *fake_imu_total);
}

}  // namespace
}  // namespace zavrin::livox_avia
