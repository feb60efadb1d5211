// Georeferencing hot paths: projecting a whole map export into a coordinate system (one second
// of Avia points per iteration, every point distinct), against the local-to-geodetic step alone,
// and the alignment solve the mapping thread repeats at the largest pair count it keeps.

#include "georef/crs_conversion.hpp"
#include "georef/map_alignment.hpp"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zavrin::gnss;

// Times two projections and one solve on inputs built before the timed loops. Both projection
// benchmarks draw from the same fixed seed and use the same hand-set alignment, so at equal counts
// they work on identical points and their times can be compared directly. The solve benchmark
// makes its own pairs from a known rotation and offset.
std::vector<std::array<double, 3>> map_points(std::size_t count) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> xy(-400.0, 400.0), z(-5.0, 40.0);
    std::vector<std::array<double, 3>> points(count);
    for (auto& p : points) p = {xy(random), xy(random), z(random)};
    return points;
}

Georeference georeference() {
    Georeference g{48.2, 15.2, 300.0, {}};
    g.result.status = AlignmentStatus::Aligned;
    g.result.yaw_rad = 0.4;
    g.result.translation_m = {120.0, -40.0, 2.0};
    return g;
}

void BM_MapPointsToUtm(benchmark::State& state) {
    const auto points = map_points(static_cast<std::size_t>(state.range(0)));
    std::string error;
    // UTM zone 33 north spans 12 to 18 degrees east, so the origin at 15.2 lies inside it. Made
    // before the loop, so its setup is not timed.
    const auto crs = make_crs("EPSG:32633", error);
    std::vector<CrsPoint> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map_points_to_crs(georeference(), points, *crs, out));
        // Makes the compiler assume memory is read here, so the writes into out must really
        // happen.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapPointsToUtm)->Arg(240'000)->Arg(720'000)->Unit(benchmark::kMillisecond);

// Baseline: the same points to WGS84 only, without PROJ.
void BM_MapPointsToGeodetic(benchmark::State& state) {
    const auto points = map_points(static_cast<std::size_t>(state.range(0)));
    const Georeference g = georeference();
    const LocalEnuFrame frame(g.origin_latitude_deg, g.origin_longitude_deg, g.origin_height_m);
    // Sized before timing, so the loop only overwrites elements and the vector never grows.
    std::vector<GeodeticPoint> out(points.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector3d p =
                frame.to_geodetic(g.map_to_enu({points[i][0], points[i][1], points[i][2]}));
            out[i] = {p.x(), p.y(), p.z()};
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapPointsToGeodetic)->Arg(240'000)->Arg(720'000)->Unit(benchmark::kMillisecond);

void BM_SolveAlignment(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 random(3);
    std::normal_distribution<double> noise(0.0, 0.02);
    const Eigen::Matrix3d r = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    std::vector<AlignmentPair> pairs(n);
    for (std::size_t i = 0; i < n; ++i) {
        // With 4000 pairs s runs from 0 to 1999.5; pair 1000 has s = 500 and lies at about (438.8,
        // 25.2, 5.0).
        const double s = 0.5 * static_cast<double>(i);
        pairs[i].map_m = {s * std::cos(0.001 * s), 30.0 * std::sin(0.002 * s), 0.01 * s};
        // All pairs share one rigid motion, with noise on the two horizontal axes only; its 0.02
        // spread matches the sigma set below.
        pairs[i].enu_m =
            r * pairs[i].map_m + Eigen::Vector3d(100.0 + noise(random), 200.0 + noise(random), 10.0);
        pairs[i].sigma_m = 0.02;
    }
    for (auto _ : state) benchmark::DoNotOptimize(solve_alignment(pairs, {}));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SolveAlignment)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
