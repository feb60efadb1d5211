// Points per second of the static-cloud editor's analysis tools on a site-like cloud of 400,000
// points: a noisy ground plane, 40 boxes standing on it (the clusters) and 1 % of points
// scattered through the air (the outliers). The tools run on what the operator selected, so a
// selection of this size is what one click costs. Made once, outside the timing, from a fixed seed.
// The outlier search also runs on ten times the site at the same density (4,000,000 points, some
// seconds of a scan), beside the voxel-capped search it replaced, which looked at no more than 20
// points in each 1 m voxel.
//
//   taskset -c 2 zavrin_cloud_tools_bench --benchmark_repetitions=5
#include "cloud_tools/euclidean_clusters.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"
#include "spatial/voxel_map.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

using zavrin::desktop::Vec3d;

constexpr std::size_t kGroundPoints = 200'000;
constexpr std::size_t kBoxes = 40;
constexpr std::size_t kPointsPerBox = 4'900;
constexpr std::size_t kScattered = 4'000;

// The site spread over `scale` times its area, at the same density.
std::vector<Vec3d> make_site_cloud(std::size_t scale) {
    std::vector<Vec3d> points;
    std::mt19937_64 random(11);
    const double side = 60.0 * std::sqrt(static_cast<double>(scale));
    std::uniform_real_distribution<double> across(0.0, side);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (std::size_t i = 0; i < kGroundPoints * scale; ++i) {
        const double x = across(random);
        const double y = across(random);
        points.push_back({x, y, 0.02 * x + noise(random)});
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t rows = 8 * static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(scale))));
    for (std::size_t b = 0; b < kBoxes * scale; ++b) {
        const double cx = 3.0 + static_cast<double>(b % rows) * 7.0;
        const double cy = 3.0 + static_cast<double>(b / rows) * 11.0;
        for (std::size_t i = 0; i < kPointsPerBox; ++i) {
            points.push_back({cx + unit(random), cy + unit(random), 0.3 + 0.02 * cx + 1.5 * unit(random)});
        }
    }
    std::uniform_real_distribution<double> height(3.0, 30.0);
    for (std::size_t i = 0; i < kScattered * scale; ++i) {
        points.push_back({across(random), across(random), height(random)});
    }
    return points;
}

const std::vector<Vec3d>& site_cloud(std::size_t scale = 1) {
    static std::map<std::size_t, std::vector<Vec3d>> clouds;
    auto found = clouds.find(scale);
    if (found == clouds.end()) found = clouds.emplace(scale, make_site_cloud(scale)).first;
    return found->second;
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

// The search the outlier tool used before: neighbours among at most 20 points kept per 1 m voxel,
// the first to arrive, and no mean for a point that found none.
std::vector<std::uint8_t> capped_voxel_outlier_mask(std::span<const Vec3d> points,
                                                    const zavrin::desktop::OutlierOptions& options) {
    std::vector<std::uint8_t> mask(points.size(), 0);
    zavrin::slam::VoxelMap map(std::max(options.radius, 0.05), 20);
    std::vector<Eigen::Vector3d> positions;
    positions.reserve(points.size());
    for (const Vec3d& p : points) positions.emplace_back(p[0], p[1], p[2]);
    map.insertAll(positions);
    const std::uint64_t wanted = std::min<std::uint64_t>(options.k <= 32 ? options.k + 1 : 33, 32);
    std::vector<Eigen::Vector3d> found(32);
    std::vector<double> means(points.size(), -1.0);
    double sum = 0.0, sum_sq = 0.0;
    std::uint64_t with_mean = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t got = map.neighbours(positions[i], wanted, options.radius, found);
        double distance_sum = 0.0;
        std::uint64_t counted = 0;
        for (std::uint64_t j = 0; j < got; ++j) {
            const double d = (found[j] - positions[i]).norm();
            if (d > 0.0) {
                distance_sum += d;
                ++counted;
            }
        }
        if (counted == 0) continue;
        means[i] = distance_sum / static_cast<double>(counted);
        sum += means[i];
        sum_sq += means[i] * means[i];
        ++with_mean;
    }
    if (with_mean == 0) return mask;
    const double mu = sum / static_cast<double>(with_mean);
    const double sigma = std::sqrt(std::max(0.0, sum_sq / static_cast<double>(with_mean) - mu * mu));
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (means[i] >= 0.0 && means[i] > mu + options.n_sigma * sigma) mask[i] = 1;
    }
    return mask;
}

template <auto Mask>
void BM_OutlierSearch(benchmark::State& state) {
    const std::vector<Vec3d>& cloud = site_cloud(static_cast<std::size_t>(state.range(0)));
    zavrin::desktop::OutlierOptions options;
    std::size_t flagged = 0;
    for (auto _ : state) {
        const auto mask = Mask(cloud, options);
        flagged = 0;
        for (const std::uint8_t m : mask) flagged += m;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
    state.counters["flagged"] = static_cast<double>(flagged);
}

void BM_OutlierMask(benchmark::State& state) {
    BM_OutlierSearch<zavrin::desktop::outlier_mask>(state);
}
BENCHMARK(BM_OutlierMask)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_OutlierMaskCappedVoxelBaseline(benchmark::State& state) {
    BM_OutlierSearch<capped_voxel_outlier_mask>(state);
}
BENCHMARK(BM_OutlierMaskCappedVoxelBaseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
