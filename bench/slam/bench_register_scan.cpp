// Scan registration against a grown map: one 24k-point scan (an Avia-like rosette at 240k
// points/s over 100 ms) registered again and again after 8 s of the room-and-corridor course,
// on one and on two worker threads. Reports p50 and p99 per call; the sensor delivers a scan
// every 100 ms, so p99 must stay well below that (target 25 ms on two cores).
//
// Baseline in the same process: BM_DeskewAndDownsample, the per-scan work that precedes the
// update (deskew and voxel downsampling of the same scan).
#include "course.hpp"
#include "harness_run.hpp"
#include "slam/downsample.hpp"
#include "slam/lio_estimator.hpp"
#include "slam/state_history.hpp"
#include "synthetic_world.hpp"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace zavrin::lio_harness {
namespace {

constexpr double kGrowSeconds = 8.0;
constexpr double kScanSeconds = 0.1;

// The estimator after the course has grown its map, and the next scan, not yet registered.
struct GrownMap {
    std::unique_ptr<slam::LioEstimator> estimator;
    std::vector<domain::DecodedPoint> scan;
    std::uint64_t scan_end_ns = 0;
};

GrownMap& grown_map() {
    static GrownMap grown = [] {
        GrownMap g;
        static const BoxWorld world = room_and_corridor();
        static const Course course = room_and_corridor_course(60.0);
        SensorSetup sensor;
        sensor.imu_from_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(0.04, 0.02, -0.05);
        sensor.point_rate_hz = 240'000.0;
        SensorSimulator simulator(course, world, sensor);
        g.estimator = std::make_unique<slam::LioEstimator>(harness_config(sensor));
        const Kinematics start = course.at(0.0);
        slam::LioState initial;
        initial.rotation = start.rotation;
        initial.position = start.position;
        initial.gyro_bias = sensor.gyro_bias;
        initial.time_ns = simulator.toNs(0.0);
        g.estimator->initialise(initial);
        for (double t = 0.0; t < kGrowSeconds; t += 0.5) {
            for (SensorEvent& e : simulator.between(t, t + 0.5)) {
                if (e.is_imu) {
                    if (e.imu.device_time_ns > initial.time_ns) {
                        g.estimator->addImu(e.imu);
                    }
                } else {
                    g.estimator->addScan(e.points);
                }
            }
        }
        // The next scan: its points are kept aside; its IMU goes straight into the filter so
        // that the histories cover it.
        for (SensorEvent& e : simulator.between(kGrowSeconds, kGrowSeconds + kScanSeconds + 0.01)) {
            if (e.is_imu) {
                g.estimator->odometry.addImu(e.imu);
            } else {
                for (const domain::DecodedPoint& p : e.points) {
                    if (p.device_time_ns < simulator.toNs(kGrowSeconds + kScanSeconds)) {
                        g.scan.push_back(p);
                        g.scan_end_ns = std::max(g.scan_end_ns, p.device_time_ns);
                    }
                }
            }
        }
        return g;
    }();
    return grown;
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
    GrownMap& g = grown_map();
    slam::LioOdometry& odometry = g.estimator->odometry;
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::vector<double> millis;
    std::uint64_t registered = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        slam::ScanResult result;
        arena.execute([&] { result = odometry.registerScan(g.scan, g.scan_end_ns); });
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        registered += result.registered ? 1 : 0;
        benchmark::DoNotOptimize(result.pose.data());
    }
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["scan_points"] = static_cast<double>(g.scan.size());
    state.counters["map_points"] = static_cast<double>(odometry.map.point_count);
    state.counters["registered_fraction"] =
        millis.empty() ? 0.0 : static_cast<double>(registered) / static_cast<double>(millis.size());
}
BENCHMARK(BM_RegisterScan)->Arg(1)->Arg(2)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeskewAndDownsample(benchmark::State& state) {
    GrownMap& g = grown_map();
    slam::LioOdometry& odometry = g.estimator->odometry;
    Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();
    extrinsic.topRightCorner<3, 1>() = odometry.state().imu_from_lidar_translation;
    for (auto _ : state) {
        auto deskewed = slam::deskew_scan(g.scan, odometry.deskew_history, g.scan_end_ns, extrinsic);
        if (!deskewed) {
            state.SkipWithError("scan outside the state history");
            break;
        }
        slam::DownsampledScan d = slam::downsample_scan(*deskewed, odometry.params.scan_voxel_size);
        benchmark::DoNotOptimize(d.points.data());
    }
}
BENCHMARK(BM_DeskewAndDownsample)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zavrin::lio_harness
