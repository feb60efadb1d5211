// The time-offset search at the load a measurement has: 80 VGA frames and 250,000 map points,
// 63 candidate offsets. The baseline in the same run is one offset scored alone on one thread.
// Run it on two cores: taskset -c 0,1 zavrin_time_offset_bench

#include "calibration_runs/time_offset_search.hpp"

#include "synthetic_turning_rig.hpp"

#include <benchmark/benchmark.h>

namespace zavrin::desktop {
namespace {

const test::TurningRig& rig() {
    static const test::TurningRig instance = [] {
        test::TurningRigOptions options;
        options.point_spacing_m = 0.025;  // ~256,000 wall points
        options.frames = 80;
        options.width = 640;
        options.height = 480;
        test::TurningRig made(options);
        made.points.resize(std::min<std::size_t>(made.points.size(), 250'000));
        return made;
    }();
    return instance;
}

void BM_OneOffsetScored(benchmark::State& state) {
    const test::TurningRig& r = rig();
    double offset = -0.1;
    for (auto _ : state) {
        std::uint64_t frames = 0, points = 0;
        benchmark::DoNotOptimize(offset_consistency(r.trajectory, r.points, r.frames, r.camera,
                                                    r.body_from_camera, TimeOffsetOptions{}, offset, frames,
                                                    points));
        offset += 0.0031;  // a distinct candidate every time
    }
    state.counters["points"] = double(r.points.size());
}
BENCHMARK(BM_OneOffsetScored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FullSearch(benchmark::State& state) {
    const test::TurningRig& r = rig();
    for (auto _ : state) {
        const TimeOffsetMeasurement m = measure_time_offset(r.trajectory, r.points, r.frames, r.camera,
                                                            r.body_from_camera, TimeOffsetOptions{});
        benchmark::DoNotOptimize(m.offset_s);
        state.counters["offset_ms"] = m.offset_s * 1e3;
    }
}
BENCHMARK(BM_FullSearch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace zavrin::desktop
