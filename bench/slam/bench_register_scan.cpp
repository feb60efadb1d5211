// Scan registration on a real course at the Avia's first-return rate (240,000 points/s): the
// room-and-corridor course stretched over 105 s, so that p50 and p99 rest on 1,050 distinct
// scans, each registered once against the map the scans before it built. The sensor data is
// simulated slice by slice outside the timing (a course this long does not fit in memory at
// this rate); the time of each estimator call that completes a scan is that scan's latency. The
// sensor delivers a scan every 100 ms: target p99 <= 25 ms on two cores.
//
// Baseline in the same run: real time. `real_time_factor` is course seconds per second spent
// in the estimator (the simulator is not timed); target >= 4 on one core.
//
// Run pinned, e.g. `taskset -c 2,3 bench_slam_register_scan`.
#include "course.hpp"
#include "harness_run.hpp"
#include "slam/lio_estimator.hpp"
#include "synthetic_world.hpp"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zavrin::lio_harness {
namespace {

constexpr double kCourseSeconds = 105.0;
constexpr double kSliceSeconds = 0.5;
constexpr double kAviaFirstReturnRate = 240'000.0;

double percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0.0;
    }
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

void BM_RegisterScan(benchmark::State& state) {
    static const BoxWorld world = room_and_corridor();
    static const Course course = room_and_corridor_course(kCourseSeconds);
    SensorSetup sensor;
    sensor.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04, 0.02, -0.05);
    sensor.point_rate_hz = kAviaFirstReturnRate;
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::vector<double> scan_millis;
    double estimator_seconds = 0.0;
    std::uint64_t scans = 0;
    std::uint64_t registered = 0;
    for (auto _ : state) {
        SensorSimulator simulator(course, world, sensor);
        const Kinematics start = course.at(0.0);
        slam::LioState initial;
        initial.rotation = start.rotation;
        initial.position = start.position;
        initial.velocity = start.velocity;
        initial.gyro_bias = sensor.gyro_bias;
        initial.time_ns = simulator.toNs(0.0);
        slam::LioEstimator estimator(harness_config(sensor));
        estimator.initialise(initial);
        double iteration_seconds = 0.0;
        for (double t = 0.0; t < kCourseSeconds; t += kSliceSeconds) {
            std::vector<SensorEvent> slice =
                simulator.between(t, std::min(kCourseSeconds, t + kSliceSeconds));
            arena.execute([&] {
                for (const SensorEvent& e : slice) {
                    if (e.is_imu && e.imu.device_time_ns <= initial.time_ns) continue;
                    const auto begin = std::chrono::steady_clock::now();
                    std::vector<slam::ScanResult> results =
                        e.is_imu ? estimator.addImu(e.imu) : estimator.addScan(e.points);
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                    iteration_seconds += seconds;
                    if (results.empty()) continue;
                    scan_millis.push_back(seconds * 1e3);
                    scans += results.size();
                    for (const slam::ScanResult& r : results) registered += r.registered ? 1 : 0;
                }
            });
        }
        state.SetIterationTime(iteration_seconds);
        estimator_seconds += iteration_seconds;
    }
    state.counters["p50_ms"] = percentile(scan_millis, 0.50);
    state.counters["p99_ms"] = percentile(scan_millis, 0.99);
    state.counters["scans"] = static_cast<double>(scans);
    state.counters["latency_samples"] = static_cast<double>(scan_millis.size());
    state.counters["registered_fraction"] =
        scans == 0 ? 0.0 : static_cast<double>(registered) / static_cast<double>(scans);
    state.counters["real_time_factor"] =
        estimator_seconds > 0.0 ? kCourseSeconds * static_cast<double>(state.iterations()) / estimator_seconds
                                : 0.0;
}
BENCHMARK(BM_RegisterScan)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace zavrin::lio_harness
