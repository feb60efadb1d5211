// Points per second of the static-cloud editor's analysis tools on a site-like cloud of 400,000
// points: a noisy ground plane, 40 boxes standing on it (the clusters) and 1 % of points
// scattered through the air (the outliers). The tools run on what the operator selected, so a
// selection of this size is what one click costs. Made once, outside the timing, from a fixed seed.
//
//   taskset -c 2 zavrin_cloud_tools_bench --benchmark_repetitions=5
#include "cloud_tools/euclidean_clusters.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using zavrin::desktop::Vec3d;

constexpr std::size_t kGroundPoints = 200'000;
constexpr std::size_t kBoxes = 40;
constexpr std::size_t kPointsPerBox = 4'900;
constexpr std::size_t kScattered = 4'000;

const std::vector<Vec3d>& site_cloud() {
    static const std::vector<Vec3d> cloud = [] {
        std::vector<Vec3d> points;
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> across(0.0, 60.0);
        std::normal_distribution<double> noise(0.0, 0.01);
        for (std::size_t i = 0; i < kGroundPoints; ++i) {
            const double x = across(random);
            const double y = across(random);
            points.push_back({x, y, 0.02 * x + noise(random)});
        }
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (std::size_t b = 0; b < kBoxes; ++b) {
            const double cx = 3.0 + static_cast<double>(b % 8) * 7.0;
            const double cy = 3.0 + static_cast<double>(b / 8) * 11.0;
            for (std::size_t i = 0; i < kPointsPerBox; ++i) {
                points.push_back(
                    {cx + unit(random), cy + unit(random), 0.3 + 0.02 * cx + 1.5 * unit(random)});
            }
        }
        std::uniform_real_distribution<double> height(3.0, 30.0);
        for (std::size_t i = 0; i < kScattered; ++i) {
            points.push_back({across(random), across(random), height(random)});
        }
        return points;
    }();
    return cloud;
}

void BM_EuclideanClusters(benchmark::State& state) {
    const std::vector<Vec3d>& cloud = site_cloud();
    zavrin::desktop::ClusterParams params;
    params.tolerance_m = 0.1;
    params.min_cluster_size = 100;
    std::size_t clusters = 0;
    for (auto _ : state) {
        const auto result = zavrin::desktop::euclidean_clusters(cloud, params);
        clusters = result.clusters.size();
        benchmark::DoNotOptimize(result.labels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
    state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_EuclideanClusters)->Unit(benchmark::kMillisecond);

void BM_PlaneFitRansac(benchmark::State& state) {
    const std::vector<Vec3d>& cloud = site_cloud();
    zavrin::desktop::PlaneFitOptions options;
    std::uint64_t inliers = 0;
    for (auto _ : state) {
        const auto result = zavrin::desktop::fit_plane_ransac(cloud, options);
        if (!result.ok) {
            state.SkipWithError("no plane found");
            return;
        }
        inliers = result.inlier_count;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
    state.counters["inlier_fraction"] = static_cast<double>(inliers) / static_cast<double>(cloud.size());
}
BENCHMARK(BM_PlaneFitRansac)->Unit(benchmark::kMillisecond);

void BM_OutlierMask(benchmark::State& state) {
    const std::vector<Vec3d>& cloud = site_cloud();
    zavrin::desktop::OutlierOptions options;
    std::size_t flagged = 0;
    for (auto _ : state) {
        const auto mask = zavrin::desktop::outlier_mask(cloud, options);
        flagged = 0;
        for (const std::uint8_t m : mask) flagged += m;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
    state.counters["flagged"] = static_cast<double>(flagged);
}
BENCHMARK(BM_OutlierMask)->Unit(benchmark::kMillisecond);

}  // namespace
