// Pose-graph solve and keyframe insertion with loop check, at the sizes a long capture reaches.
#include "../../tests/loop_closure/synthetic_yard.hpp"
#include "loop_closure/loop_closure.hpp"
#include "loop_closure/pose_graph.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zavrin::slam;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

Eigen::Isometry3d course_pose(int i) {
    // Back and forth along a 100 m lane loop so that later keyframes revisit earlier places.
    const double s = 1.0 * i;
    const double lap = 2.0 * (100.0 + 20.0);
    const double a = 2.0 * M_PI * std::fmod(s, lap) / lap;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.linear() = Eigen::AngleAxisd(a + M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.translation() = Eigen::Vector3d(60.0 * std::cos(a), 20.0 * std::sin(a), 0.1 * std::sin(5 * a));
    return pose;
}

struct BenchGraph {
    PoseVector initial;
    std::vector<PoseGraphEdge> edges;
};

// A drifting odometry chain over repeated laps with one robust loop edge every 25 keyframes
// once the first lap is done, and one wrong loop among them.
BenchGraph make_bench_graph(int n) {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    BenchGraph g;
    std::vector<Eigen::Isometry3d> truth;
    for (int i = 0; i < n; ++i) truth.push_back(course_pose(i));
    g.initial.push_back(truth[0]);
    Matrix6 odometry_information = Matrix6::Zero();
    odometry_information.diagonal() << 400, 400, 400, 1e4, 1e4, 1e4;
    for (int i = 1; i < n; ++i) {
        Tangent6 d;
        for (int k = 0; k < 6; ++k) d[k] = (k < 3 ? 0.02 : 0.002) * noise(rng);
        PoseGraphEdge e{static_cast<std::uint64_t>(i - 1), static_cast<std::uint64_t>(i),
                        perturb_pose(truth[i - 1].inverse() * truth[i], d), odometry_information, false};
        g.edges.push_back(e);
        g.initial.push_back(g.initial.back() * e.measurement);
    }
    const int lap = 240;
    Matrix6 loop_information = Matrix6::Identity() * 10.0;
    for (int i = lap + 10; i < n; i += 25) {
        PoseGraphEdge e{static_cast<std::uint64_t>(i - lap), static_cast<std::uint64_t>(i),
                        truth[i - lap].inverse() * truth[i], loop_information, true};
        if (i == lap + 60) e.measurement.translation() += Eigen::Vector3d(5, 3, 0);
        g.edges.push_back(e);
    }
    return g;
}

void BM_optimise_pose_graph(benchmark::State& state) {
    const BenchGraph g = make_bench_graph(static_cast<int>(state.range(0)));
    PoseGraphOptions options;
    options.compute_covariance = true;
    options.covariance_pose = g.initial.size() - 1;
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        PoseVector poses = g.initial;
        const PoseGraphResult result = optimise_pose_graph(poses, g.edges, {}, options);
        iterations = result.iterations;
        benchmark::DoNotOptimize(poses.data());
    }
    state.counters["solver_iterations"] = static_cast<double>(iterations);
    state.counters["edges"] = static_cast<double>(g.edges.size());
}
BENCHMARK(BM_optimise_pose_graph)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Scans of the 120 lap positions of the synthetic yard, shared by all keyframe benchmarks.
const std::vector<std::vector<Eigen::Vector3d>>& lap_scans() {
    static const std::vector<std::vector<Eigen::Vector3d>> scans = [] {
        std::vector<std::vector<Eigen::Vector3d>> out;
        const auto world = test::yard();
        for (int i = 0; i < 120; ++i) out.push_back(test::scan_from(world, test::yard_lap_pose(i)));
        return out;
    }();
    return scans;
}

// A store that already holds `count` keyframes over repeated laps (stored without loop checks),
// then timed keyframes with the full loop check against them.
void add_keyframe_bench(benchmark::State& state, bool loop_check) {
    const int count = static_cast<int>(state.range(0));
    LoopClosureConfig config;
    config.compact_point_budget = 100'000'000;
    LoopClosure lc(config);
    const double search_radius = lc.config.search_radius;
    const double ring_distance = lc.config.max_ring_key_distance;
    lc.config.search_radius = 0.0;
    lc.config.max_ring_key_distance = -1.0;
    const auto& scans = lap_scans();
    int i = 0;
    auto add_next = [&] {
        Eigen::Isometry3d pose = test::yard_lap_pose(i);
        pose.translation().z() += 0.01 * (i / 120);  // a little drift per lap
        return lc.add_keyframe(pose, scans[static_cast<std::size_t>(i % 120)], {}, i, std::nullopt);
    };
    for (; i < count; ++i) add_next();
    if (loop_check) {
        lc.config.search_radius = search_radius;
        lc.config.max_ring_key_distance = ring_distance;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(add_next());
        ++i;
    }
    state.counters["loops_closed"] = static_cast<double>(lc.loops_closed);
    state.counters["candidates"] = static_cast<double>(lc.candidates_checked);
}

void BM_add_keyframe(benchmark::State& state) {
    add_keyframe_bench(state, true);
}
void BM_add_keyframe_no_loop_check(benchmark::State& state) {
    add_keyframe_bench(state, false);
}
BENCHMARK(BM_add_keyframe)->Arg(1000)->Arg(5000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_add_keyframe_no_loop_check)->Arg(1000)->Arg(5000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
