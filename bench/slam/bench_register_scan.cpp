// Scan registration on a real course at the Avia's first-return rate (240,000 points/s): the
// first 12 s of the room-and-corridor course, simulated once outside the timing, fed to a fresh
// estimator in every iteration so that each scan is registered once, against the map the
// scans before it built. The time of each estimator call that completes a scan is that scan's
// registration latency; p50 and p99 are over every scan of every iteration. The sensor
// delivers a scan every 100 ms: target p99 <= 25 ms on two cores.
//
// Baseline in the same run: real time. `real_time_factor` is course seconds per second spent
// in the estimator (the simulator is not timed); target >= 4 on one core.
//
// Run pinned, e.g. `taskset -c 2,3 bench_slam_register_scan --benchmark_repetitions=3`.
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

constexpr double kCourseSeconds = 12.0;
constexpr double kAviaFirstReturnRate = 240'000.0;

struct RecordedCourse {
    SensorSetup sensor;
    slam::LioState initial;
    std::vector<SensorEvent> events;
};

const RecordedCourse& recorded_course() {
    static const RecordedCourse recorded = [] {
        RecordedCourse r;
        static const BoxWorld world = room_and_corridor();
        static const Course course = room_and_corridor_course(60.0);
        r.sensor.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04, 0.02, -0.05);
        r.sensor.point_rate_hz = kAviaFirstReturnRate;
        SensorSimulator simulator(course, world, r.sensor);
        const Kinematics start = course.at(0.0);
        r.initial.rotation = start.rotation;
        r.initial.position = start.position;
        r.initial.velocity = start.velocity;
        r.initial.gyro_bias = r.sensor.gyro_bias;
        r.initial.time_ns = simulator.toNs(0.0);
        for (double t = 0.0; t < kCourseSeconds; t += 0.5) {
            for (SensorEvent& e : simulator.between(t, std::min(kCourseSeconds, t + 0.5))) {
                if (e.is_imu && e.imu.device_time_ns <= r.initial.time_ns) continue;
                r.events.push_back(std::move(e));
            }
        }
        return r;
    }();
    return recorded;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0.0;
    }
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

void BM_RegisterScan(benchmark::State& state) {
    const RecordedCourse& course = recorded_course();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::vector<double> scan_millis;
    double estimator_seconds = 0.0;
    std::uint64_t scans = 0;
    std::uint64_t registered = 0;
    for (auto _ : state) {
        slam::LioEstimator estimator(harness_config(course.sensor));
        estimator.initialise(course.initial);
        double iteration_seconds = 0.0;
        arena.execute([&] {
            for (const SensorEvent& e : course.events) {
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
        state.SetIterationTime(iteration_seconds);
        estimator_seconds += iteration_seconds;
    }
    state.counters["p50_ms"] = percentile(scan_millis, 0.50);
    state.counters["p99_ms"] = percentile(scan_millis, 0.99);
    state.counters["scans"] = static_cast<double>(scans);
    state.counters["registered_fraction"] =
        scans == 0 ? 0.0 : static_cast<double>(registered) / static_cast<double>(scans);
    state.counters["real_time_factor"] =
        estimator_seconds > 0.0 ? kCourseSeconds * static_cast<double>(state.iterations()) / estimator_seconds
                                : 0.0;
}
BENCHMARK(BM_RegisterScan)->Arg(1)->Arg(2)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace zavrin::lio_harness
