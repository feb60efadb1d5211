// Points per second writing a 10 M point map to LAS, LAZ, E57, PLY and PCD, with LASzip's own
// point-by-point LAZ compression of the same points as the baseline for our LAZ path and the
// uncompressed LAS writer as the baseline of the PLY and PCD writers (same points, attributes
// and disk; `ratio_to_las` is LAS time over this writer's time).
// Run: cloud_writers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "bench_scratch_folder.hpp"
#include "pointfiles/e57_writer.hpp"
#include "pointfiles/las_writer.hpp"
#include "pointfiles/map_writers.hpp"

#include <laszip/laszip_api.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

namespace {

using zavrin::desktop::Vec3d;
using zavrin::desktop::Vec3f;

constexpr std::size_t kPointCount = 10'000'000;

struct BenchMap {
    std::vector<Vec3d> points;
    std::vector<std::uint8_t> intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> classes;
    std::vector<double> gps_times;
};

// A walk through a street-like scene: nearby points stay close, as in a real map.
const BenchMap& bench_map() {
    static const BenchMap map = [] {
        BenchMap m;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-0.05, 0.05);
        m.points.reserve(kPointCount);
        for (std::size_t i = 0; i < kPointCount; ++i) {
            const double t = static_cast<double>(i) * 1e-4;
            m.points.push_back(
                {t + jitter(random), 10.0 * std::sin(i * 0.01) + jitter(random), 2.0 * std::cos(i * 0.003)});
            m.intensities.push_back(static_cast<std::uint8_t>(i * 13));
            m.colours.push_back({static_cast<float>(i % 256), 128.0f, 200.4f});
            m.flags.push_back(static_cast<std::uint8_t>((i % 2) << 4));
            m.classes.push_back(static_cast<std::uint8_t>(i % 8));
            m.gps_times.push_back(1.4e9 + i * 1e-5);
        }
        return m;
    }();
    return map;
}

std::filesystem::path bench_path(const char* name) {
    return zavrin::bench::scratch_folder() / name;
}

void write_las_like(benchmark::State& state, const char* name) {
    const BenchMap& m = bench_map();
    const auto path = bench_path(name);
    for (auto _ : state) {
        const bool ok = zavrin::desktop::write_las_cloud(path, m.points, m.intensities, m.colours, m.flags,
                                                         m.classes, std::string(), {}, {}, m.gps_times, true);
        if (!ok) state.SkipWithError("write failed");
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
}

void BM_WriteLas(benchmark::State& state) {
    write_las_like(state, "zavrin-bench.las");
}
void BM_WriteLaz(benchmark::State& state) {
    write_las_like(state, "zavrin-bench.laz");
}

void BM_WriteE57(benchmark::State& state) {
    const BenchMap& m = bench_map();
    const auto path = bench_path("zavrin-bench.e57");
    for (auto _ : state) {
        if (!zavrin::desktop::write_e57_cloud(path, m.points, m.intensities, m.colours, std::string())) {
            state.SkipWithError("write failed");
        }
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
}

double seconds_of(const std::function<bool()>& write, bool& ok) {
    const auto begin = std::chrono::steady_clock::now();
    ok = write();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// PLY or PCD (by the file name) of the same map: points, intensities and colours, as the map
// export writes them; the LAS writer of the same points is timed alongside.
void write_plain_map(benchmark::State& state, const char* name) {
    const BenchMap& m = bench_map();
    const auto path = bench_path(name);
    const auto las_path = bench_path("zavrin-bench-baseline.las");
    double las_seconds = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        bool ok = false;
        las_seconds += seconds_of(
            [&] {
                return zavrin::desktop::write_las_cloud(las_path, m.points, m.intensities, m.colours, {}, {},
                                                        std::string(), {}, {}, {}, false);
            },
            ok);
        std::filesystem::remove(las_path);
        const double own = seconds_of(
            [&] {
                return zavrin::desktop::write_map_cloud(path, m.points, m.intensities, m.colours, {}, {}, {},
                                                        {}, false);
            },
            ok);
        if (!ok) state.SkipWithError("write failed");
        std::filesystem::remove(path);
        state.SetIterationTime(own);
        seconds += own;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
    state.counters["ratio_to_las"] = seconds > 0.0 ? las_seconds / seconds : 0.0;
}

void BM_WritePly(benchmark::State& state) {
    write_plain_map(state, "zavrin-bench.ply");
}
void BM_WritePcd(benchmark::State& state) {
    write_plain_map(state, "zavrin-bench.pcd");
}

// The baseline: the same points handed to LASzip one by one with nothing around it.
void BM_LaszipPointByPointLaz(benchmark::State& state) {
    const BenchMap& m = bench_map();
    const auto path = bench_path("zavrin-bench-baseline.laz");
    for (auto _ : state) {
        laszip_POINTER writer = nullptr;
        laszip_header_struct* header = nullptr;
        laszip_point_struct* point = nullptr;
        if (laszip_create(&writer) != 0 || laszip_get_header_pointer(writer, &header) != 0) {
            state.SkipWithError("LASzip create failed");
            break;
        }
        header->version_minor = 4;
        header->header_size = 375;
        header->offset_to_point_data = 375;
        header->point_data_format = 7;
        header->point_data_record_length = 36;
        header->number_of_point_records = 0;
        header->extended_number_of_point_records = kPointCount;
        header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.001;
        header->x_offset = header->y_offset = header->z_offset = -11.0;
        laszip_request_native_extension(writer, 1);
        if (laszip_open_writer(writer, path.c_str(), 1) != 0 ||
            laszip_get_point_pointer(writer, &point) != 0) {
            state.SkipWithError("LASzip open failed");
            laszip_destroy(writer);
            break;
        }
        for (std::size_t i = 0; i < kPointCount; ++i) {
            laszip_set_coordinates(writer, m.points[i].data());
            point->intensity = static_cast<laszip_U16>(m.intensities[i] * 257);
            point->extended_point_type = 1;
            point->extended_return_number = (m.flags[i] >> 4) ? 2 : 1;
            point->extended_number_of_returns = 2;
            point->return_number = point->extended_return_number;
            point->number_of_returns = 2;
            point->extended_classification = m.classes[i];
            point->classification = m.classes[i];
            point->gps_time = m.gps_times[i];
            for (int c = 0; c < 3; ++c)
                point->rgb[c] = static_cast<laszip_U16>(std::lround(m.colours[i][c]) * 257);
            laszip_write_point(writer);
        }
        laszip_close_writer(writer);
        laszip_destroy(writer);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
}

}  // namespace

BENCHMARK(BM_WriteLas)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteE57)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LaszipPointByPointLaz)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteLaz)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WritePly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WritePcd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
