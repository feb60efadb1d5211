// Points per second writing a 10 M point map to LAS, LAZ, E57, PLY and PCD.
//
// What each benchmark measures:
//   BM_WriteLas, BM_WriteE57           our writers, the whole export of the map to a durable file.
//   BM_LaszipPointByPointLaz           the baseline of our LAZ path: the same points, header and
//                                      records handed to LASzip one by one with nothing around
//                                      it, the finished file then flushed to the disk (fsync) as
//                                      every export of ours is.
//   BM_WriteLaz/N                      our LAZ export of the map (its checks, header plan and
//                                      durable staged file included) in an arena of N threads,
//                                      which compress the chunks between them; `ratio_to_laszip`
//                                      is the baseline's time (LASzip's one writer on one
//                                      thread) over ours, the two timed alternately in the same
//                                      run (target >= 1.0 on one core; pin the cores with
//                                      taskset -c);
//                                      `cpu_ratio_to_laszip` the same with CPU time, which moves
//                                      less with other work on the machine (the disk's time is
//                                      not in it).
//   BM_WritePly, BM_WritePcd           the PLY and PCD writers, with the uncompressed LAS writer
//                                      of the same points as their baseline (`ratio_to_las` is
//                                      LAS time over this writer's time).
// Run: cloud_writers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "bench_scratch_folder.hpp"
#include "pointfiles/e57_writer.hpp"
#include "pointfiles/las_export_plan.hpp"
#include "pointfiles/las_writer.hpp"
#include "pointfiles/map_writers.hpp"

#include <laszip/laszip_api.h>

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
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

bool write_map_las(const std::filesystem::path& path) {
    const BenchMap& m = bench_map();
    return zavrin::desktop::write_las_cloud(path, m.points, m.intensities, m.colours, m.flags, m.classes,
                                            std::string(), {}, {}, m.gps_times, true);
}

void BM_WriteLas(benchmark::State& state) {
    const auto path = bench_path("zavrin-bench.las");
    for (auto _ : state) {
        if (!write_map_las(path)) state.SkipWithError("write failed");
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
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

// User and system time of every thread of the process so far.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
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

// The baseline: the same points, header and records handed to LASzip one by one with nothing
// around it, the file then flushed to the disk as ours is. True when every call succeeded.
// The header values our writer works out for the map, made once outside the timed runs.
const std::optional<zavrin::desktop::LasExportPlan>& baseline_plan() {
    static const std::optional<zavrin::desktop::LasExportPlan> plan = [] {
        const BenchMap& m = bench_map();
        const zavrin::desktop::LasExportInput input{
            m.points, m.intensities, m.colours, m.flags, m.classes, {}, {}, m.gps_times};
        return zavrin::desktop::plan_las_export(bench_path("zavrin-bench-baseline.laz"), input, std::string(),
                                                true);
    }();
    return plan;
}

bool laszip_write_map(const std::filesystem::path& path) {
    const BenchMap& m = bench_map();
    const std::optional<zavrin::desktop::LasExportPlan>& plan = baseline_plan();
    if (!plan) return false;
    laszip_POINTER writer = nullptr;
    laszip_header_struct* header = nullptr;
    laszip_point_struct* point = nullptr;
    if (laszip_create(&writer) != 0 || laszip_get_header_pointer(writer, &header) != 0) return false;
    header->version_minor = 4;
    header->header_size = 375;
    header->offset_to_point_data = 375;
    header->global_encoding = plan->global_encoding;
    header->point_data_format = plan->point_format;
    header->point_data_record_length = plan->record_length;
    header->number_of_point_records = 0;
    header->extended_number_of_point_records = kPointCount;
    std::copy(plan->points_by_return.begin(), plan->points_by_return.end(),
              header->extended_number_of_points_by_return);
    header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = zavrin::desktop::las_scale;
    header->x_offset = plan->offset[0];
    header->y_offset = plan->offset[1];
    header->z_offset = plan->offset[2];
    const char wkt[1] = {};
    laszip_add_vlr(writer, "LASF_Projection", 2112, 1, "OGC Coordinate System WKT",
                   reinterpret_cast<const laszip_U8*>(wkt));
    laszip_request_native_extension(writer, 1);
    if (laszip_open_writer(writer, path.c_str(), 1) != 0 || laszip_get_point_pointer(writer, &point) != 0) {
        laszip_destroy(writer);
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; ok && i < kPointCount; ++i) {
        ok = laszip_set_coordinates(writer, m.points[i].data()) == 0;
        point->intensity = static_cast<laszip_U16>(m.intensities[i] * 257);
        point->extended_point_type = 1;
        point->extended_return_number = zavrin::desktop::las_return_number(m.flags, i);
        point->extended_number_of_returns = plan->number_of_returns;
        point->return_number = point->extended_return_number;
        point->number_of_returns = plan->number_of_returns;
        point->extended_classification = m.classes[i];
        point->classification = m.classes[i];
        point->gps_time = m.gps_times[i];
        for (int c = 0; c < 3; ++c)
            point->rgb[c] =
                static_cast<laszip_U16>(zavrin::desktop::rounded_colour_byte(m.colours[i][c]) * 257);
        ok = ok && laszip_write_point(writer) == 0;
    }
    ok = laszip_close_writer(writer) == 0 && ok;
    laszip_destroy(writer);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ok = fd >= 0 && ::fsync(fd) == 0 && ok;
    if (fd >= 0) ::close(fd);
    return ok;
}

void BM_LaszipPointByPointLaz(benchmark::State& state) {
    const auto path = bench_path("zavrin-bench-baseline.laz");
    baseline_plan();
    for (auto _ : state) {
        if (!laszip_write_map(path)) state.SkipWithError("LASzip could not write the file");
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
}

// Ours and the baseline alternately, so that both see the same disk and load; the time reported
// is ours, written by as many threads as the benchmark's argument.
void BM_WriteLaz(benchmark::State& state) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    const auto path = bench_path("zavrin-bench.laz");
    const auto baseline_path = bench_path("zavrin-bench-baseline.laz");
    double laszip_seconds = 0.0;
    double seconds = 0.0;
    double laszip_cpu = 0.0;
    double cpu = 0.0;
    baseline_plan();
    for (auto _ : state) {
        bool ok = false;
        const double cpu_at_start = process_cpu_seconds();
        laszip_seconds += seconds_of([&] { return laszip_write_map(baseline_path); }, ok);
        const double cpu_between = process_cpu_seconds();
        laszip_cpu += cpu_between - cpu_at_start;
        std::filesystem::remove(baseline_path);
        if (!ok) state.SkipWithError("LASzip could not write the file");
        const double own = seconds_of([&] { return arena.execute([&] { return write_map_las(path); }); }, ok);
        cpu += process_cpu_seconds() - cpu_between;
        if (!ok) state.SkipWithError("write failed");
        std::filesystem::remove(path);
        state.SetIterationTime(own);
        seconds += own;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPointCount));
    state.counters["ratio_to_laszip"] = seconds > 0.0 ? laszip_seconds / seconds : 0.0;
    state.counters["cpu_ratio_to_laszip"] = cpu > 0.0 ? laszip_cpu / cpu : 0.0;
}

}  // namespace

BENCHMARK(BM_WriteLas)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteE57)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LaszipPointByPointLaz)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WriteLaz)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WritePly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WritePcd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
