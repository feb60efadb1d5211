// Wall time of the final GNSS solve of a capture: 1, 6 and 30 minutes of 10 Hz epochs with twelve
// satellites each, pseudoranges, Doppler and carrier-phase differences and 5 % outliers. A
// 30-minute capture must solve in under a minute on two cores (run under taskset -c 0,1).
// Every repetition solves a freshly made smoother; the scenario differs per size.

#include "gnss_raw/synthetic_gnss_scenario.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zavrin::gnss;

void BM_GnssSmootherSolve(benchmark::State& state) {
    testing_support::ScenarioOptions scenario_options;
    scenario_options.epochs = static_cast<std::size_t>(state.range(0));
    scenario_options.seed = static_cast<std::uint32_t>(state.range(0));
    const auto scenario = testing_support::make_scenario(scenario_options);
    GnssSmootherOptions options;
    options.lever_arm_body_m = {scenario_options.lever_arm_m.x(), scenario_options.lever_arm_m.y(),
                                scenario_options.lever_arm_m.z()};
    for (auto _ : state) {
        GnssSmoother smoother(options);
        for (const auto& epoch : scenario.epochs) {
            smoother.add_epoch(epoch);
        }
        const GnssSmootherResult result = smoother.solve();
        if (!result.ok) {
            state.SkipWithError("the solve failed");
            break;
        }
        state.counters["passes"] = result.passes;
        state.counters["iterations"] = result.iterations;
        state.counters["yaw_sigma_mrad"] = 1e3 * result.yaw_sigma_rad;
        benchmark::DoNotOptimize(result.yaw_rad);
    }
    state.counters["epochs"] = static_cast<double>(scenario.epochs.size());
}

BENCHMARK(BM_GnssSmootherSolve)
    ->Arg(600)
    ->Arg(3600)
    ->Arg(18000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
