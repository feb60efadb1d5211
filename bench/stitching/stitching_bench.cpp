// Scan stitching on two scans of one made-up site (a floor, walls and posts), the second seeing
// the eastern two thirds of the first and recorded 0.6 m and 1.5 degrees off:
//  - BM_RefineScanAlignment: the coarse-to-fine placement of a 200,000-point sample against a
//    200,000-point reference (what the stitcher does per scan), in milliseconds.
//  - BM_StitchScans: the whole stitch of two 1 M-point LAS files into one LAZ (reading, sampling,
//    placement and the export), points per second; `ratio_to_laz_write` is the time of writing
//    the same 2 M points as one LAZ with the map writer over the stitch's time (the stitch
//    cannot be faster than writing its output, so this says how much the rest costs).
// Scans are written once, outside the timing, from fixed seeds.
//
//   taskset -c 2,3 zavrin_stitching_bench --benchmark_repetitions=5
#include "bench_scratch_folder.hpp"
#include "pointfiles/las_writer.hpp"
#include "stitching/scan_alignment.hpp"
#include "stitching_test_support.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zavrin::desktop::Vec3d;
namespace test = zavrin::desktop::test;

constexpr std::size_t kSamplePoints = 200'000;
constexpr std::size_t kScanPoints = 1'000'000;

const Eigen::Matrix4d& placement_error() {
    static const Eigen::Matrix4d error = test::yaw_pose(1.5, {0.6, -0.4, 0.05});
    return error;
}

void BM_RefineScanAlignment(benchmark::State& state) {
    const std::vector<Vec3d> reference = test::site_points(kSamplePoints, 1, -20.0, 10.0);
    const std::vector<Vec3d> moving =
        test::moved(test::site_points(kSamplePoints, 2, -12.0, 10.0), placement_error());
    const auto options = zavrin::desktop::placement_refinement_options();
    double residual = 0.0;
    for (auto _ : state) {
        const auto result =
            zavrin::desktop::refine_scan_alignment(moving, reference, options, Eigen::Matrix4d::Identity());
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        residual = result.residual;
    }
    state.counters["residual_mm"] = residual * 1e3;
}
BENCHMARK(BM_RefineScanAlignment)->Unit(benchmark::kMillisecond);

double seconds_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_StitchScans(benchmark::State& state) {
    const fs::path folder = zavrin::bench::scratch_folder();
    const std::vector<Vec3d> west = test::site_points(kScanPoints, 1, -20.0, 10.0);
    const std::vector<Vec3d> east =
        test::moved(test::site_points(kScanPoints, 2, -12.0, 10.0), placement_error());
    const fs::path paths[] = {folder / "zavrin-bench-west.las", folder / "zavrin-bench-east.las"};
    if (!test::write_scan(paths[0], west, {}) || !test::write_scan(paths[1], east, {})) {
        state.SkipWithError("could not write the scans");
        return;
    }
    std::vector<Vec3d> both = west;
    both.insert(both.end(), east.begin(), east.end());
    const fs::path output = folder / "zavrin-bench-stitched.laz";
    const fs::path baseline = folder / "zavrin-bench-plain.laz";
    double stitch_seconds = 0.0;
    double write_seconds = 0.0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        const auto result = zavrin::desktop::stitch_scans(paths, true, output, {});
        const double seconds = seconds_since(begin);
        fs::remove(output);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        begin = std::chrono::steady_clock::now();
        const bool written =
            zavrin::desktop::write_las_cloud(baseline, both, {}, {}, {}, {}, std::string(), {}, {}, {}, true);
        write_seconds += seconds_since(begin);
        fs::remove(baseline);
        if (!written) {
            state.SkipWithError("the baseline write failed");
            break;
        }
        state.SetIterationTime(seconds);
        stitch_seconds += seconds;
    }
    fs::remove(paths[0]);
    fs::remove(paths[1]);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kScanPoints));
    state.counters["ratio_to_laz_write"] = stitch_seconds > 0.0 ? write_seconds / stitch_seconds : 0.0;
}
BENCHMARK(BM_StitchScans)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
