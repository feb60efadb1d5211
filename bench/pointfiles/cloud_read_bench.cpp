// Reading 20 million points in chunks of 65,536 from LAS, LAZ and binary PLY, against LASzip's
// own point-by-point read of the same files in the same run. The files are made once per run in
// the program's scratch folder under the temporary folder and removed when it exits.
//
// What each benchmark measures:
//   BM_LasChunks, BM_PlyBinaryChunks  our readers, opening the file and reading every chunk.
//   BM_LaszipPointByPointLas/Laz      LASzip's reader on one thread, summing a few fields of each
//                                     point: the library's own decoding speed, nothing stored.
//   BM_LaszipReadersLaz/N             N LASzip readers on as many threads, each decoding its own
//                                     1/N of the LAZ file into its own 65,536-point chunk
//                                     columns, converted and stored exactly as our reader stores
//                                     them (positions scaled and offset, intensity as float,
//                                     class, packed returns, GPS time).
//   BM_LazChunks/N                    our LAZ reader in an arena of N threads, opening the file
//                                     and reading every chunk of 65,536 points. Its
//                                     `ratio_to_laszip` is the median of three BM_LaszipReadersLaz/N
//                                     runs made just before it, over its own time (target >= 1.0
//                                     on one and on two cores). Pin the cores with taskset -c.
//                                     `cpu_ratio_to_laszip` is the same with the CPU time of all
//                                     the process's threads: on a machine shared with other
//                                     work it moves less with the load than the wall-clock
//                                     ratio, and an idle thread that spins counts against us.
//   BM_LazChunksFormat3/N             the same over the points in point format 3, which our reader
//                                     decodes with its own point-wise decoder (colour stored too,
//                                     by both); its ratio is against N LASzip readers of that file.
//
// Run: zavrin_cloud_read_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "pointfiles/point_file_opening.hpp"

#include "bench_scratch_folder.hpp"
#include "laz_test_writer.hpp"

#include <benchmark/benchmark.h>
#include <laszip/laszip_api.h>
#include <sys/resource.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t bench_points = 20'000'000;

test::LasLayout bench_file(std::uint8_t format = 6) {
    test::LasLayout file;
    file.minor = format >= 6 ? 4 : 2;
    file.format = format;
    file.points.resize(bench_points);
    std::uint32_t seed = 12345;
    for (std::uint64_t i = 0; i < bench_points; ++i) {
        seed = seed * 1664525u + 1013904223u;
        test::LasPoint& p = file.points[i];
        // A scan-like walk: smooth coordinates with small noise compress as real data does.
        p.x = static_cast<std::int32_t>(i / 4) + static_cast<std::int32_t>(seed % 64);
        p.y = static_cast<std::int32_t>((i % 5000) * 3) + static_cast<std::int32_t>((seed >> 8) % 64);
        p.z = static_cast<std::int32_t>((seed >> 16) % 2000);
        p.intensity = static_cast<std::uint16_t>(seed >> 20);
        p.byte14 = 0x11;
        p.byte16 = 2;
        p.gps_time = 1000.0 + static_cast<double>(i) * 1e-5;
        p.rgb[0] = static_cast<std::uint16_t>(seed >> 4);
        p.rgb[1] = static_cast<std::uint16_t>(p.rgb[0] + (seed >> 28));
        p.rgb[2] = static_cast<std::uint16_t>(p.rgb[1] + 256);
    }
    return file;
}

std::filesystem::path las_path() {
    return bench::scratch_folder() / "points20m.las";
}
std::filesystem::path laz_path() {
    return bench::scratch_folder() / "points20m.laz";
}
// The same points in point format 3 (point 1.0, GPS time, colour), which the reader decodes
// with its own decoder rather than LASzip's.
std::filesystem::path legacy_laz_path() {
    return bench::scratch_folder() / "points20m_format3.laz";
}
std::filesystem::path ply_path() {
    return bench::scratch_folder() / "points20m.ply";
}

void make_files() {
    static bool made = false;
    if (made) return;
    made = true;
    const test::LasLayout file = bench_file();
    std::ofstream(las_path(), std::ios::binary) << test::las_bytes(file);
    test::write_laszip_file(laz_path(), file, {});
    test::write_laszip_file(legacy_laz_path(), bench_file(3), {});
    {
        std::ofstream out(ply_path(), std::ios::binary);
        out << "ply\nformat binary_little_endian 1.0\nelement vertex " << bench_points
            << "\nproperty float x\nproperty float y\nproperty float z\nproperty float "
               "intensity\nend_header\n";
        std::vector<float> row(4 * 65'536);
        for (std::uint64_t first = 0; first < bench_points; first += 65'536) {
            const std::uint64_t n = std::min<std::uint64_t>(65'536, bench_points - first);
            for (std::uint64_t i = 0; i < n; ++i) {
                const test::LasPoint& p = file.points[first + i];
                row[4 * i] = p.x * 0.01f;
                row[4 * i + 1] = p.y * 0.01f;
                row[4 * i + 2] = p.z * 0.01f;
                row[4 * i + 3] = p.intensity;
            }
            out.write(reinterpret_cast<const char*>(row.data()),
                      static_cast<std::streamsize>(n * 4 * sizeof(float)));
        }
    }
}

void read_in_chunks(benchmark::State& state, const std::filesystem::path& path) {
    make_files();
    PointChunk chunk;
    std::uint64_t total = 0;
    for (auto _ : state) {
        auto opened = open_point_stream(path, {});
        if (opened.stream == nullptr) {
            state.SkipWithError(opened.error.c_str());
            return;
        }
        std::uint64_t points = 0;
        for (;;) {
            if (!opened.stream->read_chunk(chunk, 65'536)) {
                state.SkipWithError(opened.stream->error().c_str());
                return;
            }
            if (chunk.positions.empty()) break;
            points += chunk.positions.size();
            benchmark::DoNotOptimize(chunk.positions.data());
        }
        total += points;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void BM_LasChunks(benchmark::State& state) {
    read_in_chunks(state, las_path());
}
void BM_PlyBinaryChunks(benchmark::State& state) {
    read_in_chunks(state, ply_path());
}

constexpr std::uint64_t chunk_points = 65'536;

// One LASzip point stored in chunk the way our reader stores it.
void store_point(const laszip_point_struct& point, const laszip_header_struct& header, PointChunk& chunk) {
    chunk.positions.push_back(Vec3d{point.X * header.x_scale_factor + header.x_offset,
                                    point.Y * header.y_scale_factor + header.y_offset,
                                    point.Z * header.z_scale_factor + header.z_offset});
    chunk.intensities.push_back(static_cast<float>(point.intensity));
    if (header.point_data_format >= 6) {
        chunk.classes.push_back(point.extended_classification);
        chunk.returns.push_back(static_cast<std::uint8_t>(point.extended_return_number |
                                                          (point.extended_number_of_returns << 4)));
    } else {
        chunk.classes.push_back(point.classification);
        chunk.returns.push_back(
            static_cast<std::uint8_t>(point.return_number | (point.number_of_returns << 4)));
        chunk.colours.push_back(Vec3f{std::min(1.0f, point.rgb[0] / 65535.0f),
                                      std::min(1.0f, point.rgb[1] / 65535.0f),
                                      std::min(1.0f, point.rgb[2] / 65535.0f)});
    }
    chunk.gps_times.push_back(point.gps_time);
}

// LASzip decoding the points [first, first + count) of a file with its own reader into chunks of
// 65,536 points, the columns reserved once and refilled for every chunk.
std::uint64_t laszip_read_range(const std::filesystem::path& path, std::uint64_t first, std::uint64_t count) {
    laszip_POINTER reader = nullptr;
    laszip_create(&reader);
    laszip_BOOL compressed = 0;
    std::uint64_t stored = 0;
    if (laszip_open_reader(reader, path.string().c_str(), &compressed) == 0 &&
        (first == 0 || laszip_seek_point(reader, static_cast<laszip_I64>(first)) == 0)) {
        laszip_header_struct* header = nullptr;
        laszip_get_header_pointer(reader, &header);
        laszip_point_struct* point = nullptr;
        laszip_get_point_pointer(reader, &point);
        PointChunk chunk;
        chunk.positions.reserve(chunk_points);
        chunk.intensities.reserve(chunk_points);
        chunk.classes.reserve(chunk_points);
        chunk.returns.reserve(chunk_points);
        chunk.gps_times.reserve(chunk_points);
        chunk.colours.reserve(chunk_points);
        for (std::uint64_t done = 0; done < count;) {
            chunk.clear();
            const std::uint64_t n = std::min(chunk_points, count - done);
            for (std::uint64_t i = 0; i < n; ++i) {
                if (laszip_read_point(reader) != 0) break;
                store_point(*point, *header, chunk);
            }
            benchmark::DoNotOptimize(chunk.positions.data());
            stored += chunk.positions.size();
            if (chunk.positions.size() < n) break;
            done += n;
        }
        laszip_close_reader(reader);
    }
    laszip_destroy(reader);
    return stored;
}

// Seconds for `readers` LASzip readers on as many threads to decode the LAZ file between them.
double laszip_readers_seconds(int readers, const std::filesystem::path& path) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    const std::uint64_t share = (bench_points + std::uint64_t(readers) - 1) / std::uint64_t(readers);
    std::vector<std::uint64_t> stored(static_cast<std::size_t>(readers));
    for (int r = 0; r < readers; ++r) {
        const std::uint64_t first = std::uint64_t(r) * share;
        const std::uint64_t count = std::min(share, bench_points - first);
        threads.emplace_back([first, count, &stored, r, &path] {
            stored[static_cast<std::size_t>(r)] = laszip_read_range(path, first, count);
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::uint64_t total = 0;
    for (std::uint64_t n : stored) total += n;
    // A baseline that stopped early would flatter nobody but ourselves.
    return total == bench_points ? seconds : -1.0;
}

// User and system time of every thread of the process so far.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void laz_chunks_against_laszip(benchmark::State& state, const std::filesystem::path& path) {
    make_files();
    const int threads = static_cast<int>(state.range(0));
    std::vector<double> anchor;
    std::vector<double> anchor_cpu;
    for (int i = 0; i < 3; ++i) {
        const double cpu_before = process_cpu_seconds();
        anchor.push_back(laszip_readers_seconds(threads, path));
        anchor_cpu.push_back(process_cpu_seconds() - cpu_before);
    }
    std::sort(anchor.begin(), anchor.end());
    std::sort(anchor_cpu.begin(), anchor_cpu.end());
    if (anchor.front() < 0.0) {
        state.SkipWithError("the LASzip readers did not decode the whole file");
        return;
    }
    tbb::task_arena arena(threads);
    const double cpu_before = process_cpu_seconds();
    const auto begin = std::chrono::steady_clock::now();
    arena.execute([&] { read_in_chunks(state, path); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu_seconds = process_cpu_seconds() - cpu_before;
    state.counters["ratio_to_laszip"] = anchor[1] * double(state.iterations()) / seconds;
    state.counters["cpu_ratio_to_laszip"] = anchor_cpu[1] * double(state.iterations()) / cpu_seconds;
}

void BM_LazChunks(benchmark::State& state) {
    laz_chunks_against_laszip(state, laz_path());
}
void BM_LazChunksFormat3(benchmark::State& state) {
    laz_chunks_against_laszip(state, legacy_laz_path());
}

// The anchor for reading on N cores: N LASzip readers, each decoding its own 1/N of the file
// into its own chunk columns.
void BM_LaszipReadersLaz(benchmark::State& state) {
    make_files();
    for (auto _ : state) {
        const double seconds = laszip_readers_seconds(static_cast<int>(state.range(0)), laz_path());
        if (seconds < 0.0) {
            state.SkipWithError("the LASzip readers did not decode the whole file");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench_points));
}

// The baseline: LASzip's point-by-point API, one thread, touching what a reader needs.
void laszip_point_by_point(benchmark::State& state, const std::filesystem::path& path) {
    make_files();
    std::uint64_t total = 0;
    for (auto _ : state) {
        laszip_POINTER reader = nullptr;
        laszip_create(&reader);
        laszip_BOOL compressed = 0;
        if (laszip_open_reader(reader, path.string().c_str(), &compressed) != 0) {
            state.SkipWithError("LASzip could not open the file");
            laszip_destroy(reader);
            return;
        }
        laszip_header_struct* header = nullptr;
        laszip_get_header_pointer(reader, &header);
        laszip_point_struct* point = nullptr;
        laszip_get_point_pointer(reader, &point);
        const std::uint64_t count = header->extended_number_of_point_records;
        double sum = 0.0;
        for (std::uint64_t i = 0; i < count; ++i) {
            laszip_read_point(reader);
            sum +=
                point->X * header->x_scale_factor + point->Y + point->Z + point->intensity + point->gps_time;
        }
        benchmark::DoNotOptimize(sum);
        laszip_close_reader(reader);
        laszip_destroy(reader);
        total += count;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void BM_LaszipPointByPointLaz(benchmark::State& state) {
    laszip_point_by_point(state, laz_path());
}
void BM_LaszipPointByPointLas(benchmark::State& state) {
    laszip_point_by_point(state, las_path());
}

BENCHMARK(BM_LasChunks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LaszipPointByPointLas)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlyBinaryChunks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LaszipPointByPointLaz)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LazChunks)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LazChunksFormat3)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LaszipReadersLaz)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace zavrin::desktop
