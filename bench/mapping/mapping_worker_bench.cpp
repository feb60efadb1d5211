// A synthetic session remapped through a mapping worker at full speed: the ratio of session
// duration to processing time (the real-time factor) and the cost of submitPacket. Run it on
// two cores: taskset -c 0,1 zavrin_mapping_bench (the worker's arena is set to two threads).
//
// At the Avia's first-return rate (240,000 points/s): remapping at full speed. At its
// triple-return rate (720,000 points/s): remapping at full speed (target: real-time factor >= 2
// on two cores), and live mapping with the packets handed over at the sensor's own pace, indoor
// and outdoor profiles (target: `dropped` 0). Every session is made before any timing.

#include "synthetic_feed.hpp"

#include "mapping/mapping_worker.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zavrin::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Returns per ray at the Avia's rate (1 or 3), or 0 for the synthetic source's default rate.
const std::vector<domain::RawPacket>& session(double seconds, int avia_returns = 0) {
    static std::vector<domain::RawPacket> packets;
    static double made = 0.0;
    static int made_returns = 0;
    if (made != seconds || made_returns != avia_returns) {
        packets = {};
        packets = avia_returns != 0
                      ? testing::synthetic_packets(
                            seconds, livox_avia::avia_rate_config(static_cast<std::uint8_t>(avia_returns)))
                      : testing::synthetic_packets(seconds);
        made = seconds;
        made_returns = avia_returns;
    }
    return packets;
}

// As the replay bridge remaps: full detail however far behind; `drawn` false as when processing
// to deliverables, where nothing goes into the point store.
void remap(benchmark::State& state, double session_s, int avia_returns = 0, bool drawn = true) {
    ::setenv("ZAVRIN_MAPPING_PROCESSORS", "2", 1);
    const std::vector<domain::RawPacket>& packets = session(session_s, avia_returns);
    std::vector<double> submit_ns;
    submit_ns.reserve(packets.size());
    for (auto _ : state) {
        ScenePointStore store;
        MappingWorker worker(store, testing::synthetic_config());
        worker.setReplayMode(true);
        worker.scenePublishing = drawn;
        worker.reset(0);
        worker.start();
        submit_ns.clear();
        const auto start = Clock::now();
        for (const domain::RawPacket& packet : packets) {
            while (worker.isBacklogged()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            domain::RawPacket copy = packet;  // the replay bridge hands over a copy too
            const auto before = Clock::now();
            worker.submitPacket(std::move(copy));
            submit_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
        }
        while (worker.status().queued_packets != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.collectRebuild();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const MappingStatus status = worker.status();
        state.counters["realtime_factor"] = session_s / seconds;
        state.counters["scans_accepted"] = static_cast<double>(status.scans_accepted);
        state.counters["keyframes"] = static_cast<double>(status.keyframes);
        state.counters["dropped"] = static_cast<double>(status.dropped_packets);
        worker.stop();
    }
    std::sort(submit_ns.begin(), submit_ns.end());
    if (!submit_ns.empty()) {
        state.counters["submit_p50_ns"] = submit_ns[submit_ns.size() / 2];
        state.counters["submit_p99_ns"] = submit_ns[submit_ns.size() * 99 / 100];
    }
}

// Baseline in the same process: a one-minute session.
void BM_RemapOneMinuteSession(benchmark::State& state) {
    remap(state, 60.0);
}
void BM_RemapTenMinuteSession(benchmark::State& state) {
    remap(state, 600.0);
}
void BM_ProcessingRemapOneMinuteSession(benchmark::State& state) {
    remap(state, 60.0, 0, false);
}

void BM_RemapAviaFirstReturn(benchmark::State& state) {
    remap(state, 60.0, 1);
}
void BM_RemapAviaTripleReturn(benchmark::State& state) {
    remap(state, 30.0, 3);
}

BENCHMARK(BM_RemapOneMinuteSession)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RemapTenMinuteSession)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ProcessingRemapOneMinuteSession)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RemapAviaFirstReturn)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RemapAviaTripleReturn)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Live mapping: each packet handed over at its own host time, as the capture pump does, with
// no waiting for a backlog; whatever the worker cannot keep up with it drops and counts.
void BM_LiveMappingAviaTripleReturn(benchmark::State& state) {
    ::setenv("ZAVRIN_MAPPING_PROCESSORS", "2", 1);
    constexpr double kSeconds = 30.0;
    const std::vector<domain::RawPacket>& packets = session(kSeconds, 3);
    const auto profile = state.range(0) == 0 ? CaptureProfile::Indoor : CaptureProfile::Outdoor;
    for (auto _ : state) {
        MappingConfig config = mapping_config_for_profile(profile);
        config.estimator.imu_from_lidar = testing::synthetic_config().estimator.imu_from_lidar;
        ScenePointStore store;
        MappingWorker worker(store, config);
        worker.reset(0);
        worker.start();
        const auto start = Clock::now();
        for (const domain::RawPacket& packet : packets) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(packet.host_time_ns));
            worker.submitPacket(packet);
        }
        while (worker.status().queued_packets != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const MappingStatus status = worker.status();
        state.counters["dropped"] = static_cast<double>(status.dropped_packets);
        state.counters["scans_accepted"] = static_cast<double>(status.scans_accepted);
        worker.stop();
    }
}
BENCHMARK(BM_LiveMappingAviaTripleReturn)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("outdoor")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace zavrin::desktop
