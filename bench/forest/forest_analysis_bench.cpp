// The whole forest analysis on a stand of about 10 M points (100 m x 100 m: ground at 650
// points/m², some 120 trees with trunks, branches and crowns, bushes), as a static-cloud tool or
// a session's deliverables job would hand it over, on two worker threads. Each repetition gets a
// stand of its own (another seed), built outside the timing. Reports the wall time per stage
// and the peak resident memory of the process (the stand itself included).
//
// Baseline in the same process: BM_PlainPassOverStand, one pass summing the points' heights.
#include "forest/forest_analysis.hpp"
#include "forest/synthetic_stand.hpp"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <string>

namespace zavrin::forest {
namespace {

testing::StandOptions bench_stand(std::uint64_t seed) {
    testing::StandOptions options;
    options.width_m = 100.0;
    options.depth_m = 100.0;
    options.ground_points_per_m2 = 650.0;
    options.crown_points_per_m2 = 150.0;
    options.hidden_trunk_every = 9;
    options.bushes = 60;
    options.seed = seed;
    return options;
}

double peak_resident_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ForestAnalysis(benchmark::State& state) {
    oneapi::tbb::global_control two_threads(oneapi::tbb::global_control::max_allowed_parallelism, 2);
    std::uint64_t seed = 1;
    std::map<std::string, double> stage_seconds;
    std::size_t points = 0, trees = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const testing::SyntheticStand stand = testing::make_synthetic_stand(bench_stand(seed++));
        points = stand.points.size();
        auto last = std::chrono::steady_clock::now();
        std::string running;
        const ForestProgress progress = [&](double, std::string_view stage) {
            const auto now = std::chrono::steady_clock::now();
            if (!running.empty()) stage_seconds[running] += std::chrono::duration<double>(now - last).count();
            running = stage;
            last = now;
        };
        state.ResumeTiming();
        const ForestAnalysisResult result =
            run_forest_analysis(stand.points, ForestAnalysisConfig{}, progress, nullptr);
        benchmark::DoNotOptimize(result.labels.data());
        trees = result.trees.size();
    }
    for (const auto& [stage, seconds] : stage_seconds) {
        state.counters["s_" + stage] = seconds / static_cast<double>(state.iterations());
    }
    state.counters["points"] = static_cast<double>(points);
    state.counters["trees"] = static_cast<double>(trees);
    state.counters["peak_rss_MB"] = peak_resident_mb();
}
BENCHMARK(BM_ForestAnalysis)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_PlainPassOverStand(benchmark::State& state) {
    std::uint64_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const testing::SyntheticStand stand = testing::make_synthetic_stand(bench_stand(seed++));
        state.ResumeTiming();
        double sum = 0.0;
        for (const Eigen::Vector3d& p : stand.points) sum += p.z();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainPassOverStand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace zavrin::forest
