// The extrinsic calibration a user runs: three still captures of 400,000 accumulated points
// (about twenty seconds of the LiDAR after thinning) and three 640 x 480 frames each, prepared,
// searched, solved jointly, margin-tested and validated leave-one-out. Every iteration takes a
// different set of rooms and a different starting error. The baseline is the preparation alone.

#include "calibration/capture_preparation.hpp"
#include "calibration/extrinsic_calibration.hpp"

#include "synthetic_room.hpp"

#include <benchmark/benchmark.h>

#include <numbers>

namespace {

using namespace zavrin::desktop;

constexpr int kSets = 3;
constexpr double kDegree = std::numbers::pi / 180.0;

RigidTransform truth() {
    return synthetic::forward_camera_from_lidar({0.05, 0.03, 0.08});
}

const std::vector<std::vector<CalibrationCapture>>& capture_sets() {
    static const auto sets = [] {
        std::vector<std::vector<CalibrationCapture>> all(kSets);
        for (int s = 0; s < kSets; ++s)
            for (int c = 0; c < 3; ++c)
                all[static_cast<std::size_t>(s)].push_back(
                    synthetic::loaded_room_capture(static_cast<std::uint32_t>(100 + 10 * s + c), truth()));
        return all;
    }();
    return sets;
}

const zavrin::camera::CameraModel& model() {
    static const auto m = zavrin::camera::make_camera_model(synthetic::room_camera());
    return m;
}

void BM_ThreeSceneCalibration(benchmark::State& state) {
    const auto& sets = capture_sets();
    int i = 0;
    for (auto _ : state) {
        PoseIncrement error;
        error << (0.6 + 0.2 * i) * kDegree, -0.8 * kDegree, (0.5 - 0.3 * i) * kDegree, 0, 0, 0;
        const auto& set = sets[static_cast<std::size_t>(i % kSets)];
        const CalibrationSolveResult result =
            solve_from_captures(set, model(), apply_pose_increment(truth(), error), {});
        if (!result.ok) state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(result.camera_from_lidar);
        ++i;
    }
}

void BM_PrepareThreeCaptures(benchmark::State& state) {
    const auto& sets = capture_sets();
    int i = 0;
    for (auto _ : state) {
        for (const auto& capture : sets[static_cast<std::size_t>(i % kSets)]) {
            const PreparedCapture prepared = prepare_calibration_capture(capture, model(), "capture", {});
            benchmark::DoNotOptimize(prepared.scene.depth_edges.data());
        }
        ++i;
    }
}

BENCHMARK(BM_PrepareThreeCaptures)->Unit(benchmark::kSecond)->Iterations(kSets);
BENCHMARK(BM_ThreeSceneCalibration)->Unit(benchmark::kSecond)->Iterations(kSets);

}  // namespace
