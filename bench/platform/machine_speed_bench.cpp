// The machine-speed figure of the perf table: one fixed workload of known cost on one core, the
// same on every machine and in every build, so that figures taken on different machines can be
// set side by side (divide a throughput by `machine_speed` to compare machines).
//
// The workload mixes what the sensor-rate paths spend their time on: a dependent chain of
// double-precision multiply-adds and square roots (2^24 steps: the latency of the floating-point
// unit, like the odometry's small solves), a sort of 2^21 pseudo-random 64-bit keys (branches and
// cache), and 2^22 random reads of a 64 MiB table (memory latency, like nearest-neighbour
// lookups in a large map). Inputs come from a fixed seed; the result is checked so that the
// compiler keeps all of it.
//
// `machine_speed` is workloads per second; `workload_ms` its time. Run pinned to one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kChainSteps = 1u << 24;
constexpr std::size_t kSortKeys = 1u << 21;
constexpr std::size_t kTableWords = (64u << 20) / sizeof(std::uint64_t);
constexpr std::uint64_t kTableReads = 1u << 22;

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double floating_chain() {
    double x = 1.0;
    for (std::uint64_t i = 0; i < kChainSteps; ++i) {
        x = std::sqrt(x * 1.0000001 + 0.5);
    }
    return x;
}

std::uint64_t sorted_checksum(std::vector<std::uint64_t>& keys) {
    std::uint64_t state = 42;
    for (std::uint64_t& key : keys) {
        key = splitmix(state);
    }
    std::sort(keys.begin(), keys.end());
    return keys[keys.size() / 2];
}

std::uint64_t table_walk(const std::vector<std::uint64_t>& table) {
    // Each read's address depends on the value read before it: latency, not bandwidth.
    std::uint64_t index = 0;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < kTableReads; ++i) {
        index = table[index];
        sum += index;
    }
    return sum;
}

std::vector<std::uint64_t> random_cycle_table() {
    // One cycle through every slot (Sattolo's shuffle), so the walk never settles in a short loop.
    std::vector<std::uint64_t> table(kTableWords);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = i;
    }
    std::uint64_t state = 7;
    for (std::size_t i = table.size() - 1; i > 0; --i) {
        const std::size_t j = splitmix(state) % i;
        std::swap(table[i], table[j]);
    }
    return table;
}

void BM_MachineSpeed(benchmark::State& state) {
    const std::vector<std::uint64_t> table = random_cycle_table();
    std::vector<std::uint64_t> keys(kSortKeys);
    for (auto _ : state) {
        const double chain = floating_chain();
        const std::uint64_t median_key = sorted_checksum(keys);
        const std::uint64_t walked = table_walk(table);
        if (!(chain > 0.0) || median_key == 0 || walked == 0) {
            state.SkipWithError("the fixed workload computed a wrong result");
            return;
        }
        benchmark::DoNotOptimize(chain);
        benchmark::DoNotOptimize(median_key);
        benchmark::DoNotOptimize(walked);
    }
    state.counters["machine_speed"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MachineSpeed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
