// Replay of a 10-minute synthetic session through a mapping worker, as the replay bridge does
// it on the GUI thread:
//   BM_RemapTenMinutes   packets/s of a remap (batches handed over whenever the worker is not
//                        backlogged), with the bare submit loop into a discarding sink as the
//                        in-run baseline (BM_CopyPacketsBaseline).
//   BM_PlaybackTick20x   wall time of one paced playback tick at 20x speed (the clock moves
//                        16 ms per tick), counted over the ticks that hand packets over; the
//                        counters give the median and the 99th percentile in milliseconds.
// Run on two cores: taskset -c 0,1 zavrin_replay_playback_bench

#include "synthetic_feed.hpp"

#include "mapping/mapping_worker.hpp"
#include "replay/replay_playback.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zavrin::desktop {
namespace {

using Clock = std::chrono::steady_clock;
// The length feeds both the generator and realtime_factor, so the two stay consistent: a remap
// that takes 20 s reports 600 / 20 = 30.
constexpr double kSessionSeconds = 600.0;
// The backlog is asked about once per batch, not per packet, so up to 2,000 packets can still go
// in after the worker last said it had room.
constexpr std::uint64_t kRemapBatch = 2000;

// Built on the first call and shared by the three benchmarks. Each of them calls it before its
// timed loop, so generating the session is not measured.
const std::vector<domain::RawPacket>& session() {
    static const std::vector<domain::RawPacket> packets = testing::synthetic_packets(kSessionSeconds);
    return packets;
}

// Entry i is the time of packet i. The playback hands out index ranges over these times and they
// are used directly on the packet vector, so the order and length must match.
std::vector<std::uint64_t> host_times(const std::vector<domain::RawPacket>& packets) {
    std::vector<std::uint64_t> times;
    times.reserve(packets.size());
    for (const auto& p : packets) times.push_back(p.host_time_ns);
    return times;
}

// Polls every millisecond, which can add about that much to a measured time. There is no timeout:
// the worker must have been started and not yet stopped, or the loop does not end.
void wait_until_drained(MappingWorker& worker) {
    while (worker.status().queued_packets != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_CopyPacketsBaseline(benchmark::State& state) {
    const auto& packets = session();
    for (auto _ : state) {
        std::uint64_t bytes = 0;
        for (const auto& packet : packets) {
            // A full copy per packet, bytes included, is the cost being measured; DoNotOptimize
            // keeps the compiler from dropping it.
            domain::RawPacket copy = packet;
            bytes += copy.bytes.size();
            benchmark::DoNotOptimize(copy);
        }
        benchmark::DoNotOptimize(bytes);
    }
    // The counter holds the packets of one iteration; the flag multiplies by the iteration count
    // before dividing by time. With 1,000 packets, 10 iterations in 2 s give 5,000 per second.
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets.size()),
                                                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyPacketsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemapTenMinutes(benchmark::State& state) {
    ::setenv("ZAVRIN_MAPPING_PROCESSORS", "2", 1);
    const auto& packets = session();
    for (auto _ : state) {
        // Declared before the worker, so it is destroyed after it.
        ScenePointStore store;
        MappingWorker worker(store, testing::synthetic_config());
        worker.reset(0);
        worker.start();
        // The clock starts once the worker is running, which keeps construction and thread start
        // out of the result.
        const auto start = Clock::now();
        // The loop header has no increment: i moves only when packets are submitted, so a
        // backlogged pass sleeps and then retries the same batch.
        for (std::uint64_t i = 0; i < packets.size();) {
            if (worker.isBacklogged()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // The last batch may be short: 4,500 packets go over as 0-2000, 2000-4000 and
            // 4000-4500.
            const std::uint64_t end = std::min<std::uint64_t>(packets.size(), i + kRemapBatch);
            for (; i < end; ++i) worker.submitPacket(packets[i]);
        }
        // Without this wait inside the timed span the figure would show only how fast packets can
        // be queued.
        wait_until_drained(worker);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["packets_per_s"] = static_cast<double>(packets.size()) / seconds;
        state.counters["realtime_factor"] = kSessionSeconds / seconds;
        worker.stop();
    }
}
BENCHMARK(BM_RemapTenMinutes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_PlaybackTick20x(benchmark::State& state) {
    ::setenv("ZAVRIN_MAPPING_PROCESSORS", "2", 1);
    const auto& packets = session();
    const auto times = host_times(packets);
    // Lives outside the loop because the percentiles are computed after it, and is cleared in each
    // iteration so that they describe one run.
    std::vector<double> tick_ms;
    for (auto _ : state) {
        ScenePointStore store;
        MappingWorker worker(store, testing::synthetic_config());
        worker.reset(0);
        worker.start();
        replay::ReplayPlayback playback;
        playback.reset(packets.size());
        playback.play(false);
        // A simulated clock, independent of how long a tick really takes. One 16 ms step at 20x
        // stands for 320 ms of session, so 600 s correspond to 1,875 steps.
        std::int64_t now_ms = 0;
        tick_ms.clear();
        const auto backlogged = [&] { return worker.isBacklogged(); };
        // The range is half-open: r.end is not submitted.
        const auto submit = [&](replay::PacketRange r) {
            for (auto i = r.first; i < r.end; ++i) worker.submitPacket(packets[i]);
        };
        const auto start = Clock::now();
        while (playback.playing()) {
            const auto before = Clock::now();
            const auto tick = playback.advance(now_ms, 20.0, times, backlogged, submit);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
            // A tick that waited is left out of the samples, since it would pull the median down
            // with near-empty calls. The sleep gives the worker time to catch up; it falls outside
            // the tick's own time but inside the iteration time.
            if (tick.waited_for_mapping) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                tick_ms.push_back(ms);
            }
            now_ms += 16;
        }
        // Taken when playback stops playing, with no wait for the queue to drain, so unlike the
        // remap this is the time to hand the session over.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        worker.stop();
    }
    std::sort(tick_ms.begin(), tick_ms.end());
    if (!tick_ms.empty()) {
        state.counters["tick_median_ms"] = tick_ms[tick_ms.size() / 2];
        // The integer index stays below the size: 1,000 ticks read entry 990, a single tick reads
        // entry 0. The median of an even count is the upper of the two middle values.
        state.counters["tick_p99_ms"] = tick_ms[tick_ms.size() * 99 / 100];
        state.counters["ticks"] = static_cast<double>(tick_ms.size());
    }
}
BENCHMARK(BM_PlaybackTick20x)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace zavrin::desktop
