// A synthetic session remapped through a mapping worker at full speed: the ratio of session
// duration to processing time (the real-time factor) and the cost of submitPacket. Run it on
// two cores: taskset -c 0,1 zavrin_mapping_bench (the worker's arena is set to two threads).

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

const std::vector<domain::RawPacket>& session(double seconds) {
    static std::vector<domain::RawPacket> packets;
    static double made = 0.0;
    if (made != seconds) {
        packets = testing::synthetic_packets(seconds);
        made = seconds;
    }
    return packets;
}

void remap(benchmark::State& state, double session_s) {
    ::setenv("ZAVRIN_MAPPING_PROCESSORS", "2", 1);
    const std::vector<domain::RawPacket>& packets = session(session_s);
    std::vector<double> submit_ns;
    submit_ns.reserve(packets.size());
    for (auto _ : state) {
        ScenePointStore store;
        MappingWorker worker(store, testing::synthetic_config());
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

BENCHMARK(BM_RemapOneMinuteSession)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RemapTenMinuteSession)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace zavrin::desktop
