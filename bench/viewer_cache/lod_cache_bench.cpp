// Level-of-detail cache benchmarks over one synthetic LAS file (50 M points by default, or
// ZAVRIN_LOD_BENCH_POINTS) in a mobile scanner's recording order, and the same points shuffled
// into a second file, both generated once into the temporary folder before any timing:
//   RawRead      reading the scan-order file through its point reader: the baseline rate;
//   CacheBuild   building the cache from the scan-order file (/0) and from the shuffled one (/1)
//                under a budget of 256 MiB (or ZAVRIN_LOD_BENCH_BUDGET_MIB), with the peak
//                resident memory the build added (heap freed by earlier runs is returned to the
//                system first, so it cannot hide the build's own use) and the peak the build
//                itself accounts for, both against the budget, the fixed part of the budget set
//                aside for read batches, stream buffer and kept blocks, its rate as a fraction of
//                RawRead's median rate, and for the shuffled file its rate as a fraction of the
//                scan-order build's median rate (all in the same process), and the page faults the
//                process took while building (each costs microseconds); the build decides
//                on ZAVRIN_LOD_BENCH_THREADS threads, or by default on as many as the process
//                may keep busy (pin it with taskset);
//   CacheBuildCores  the scan-order build (/0/k) and the shuffled one (/1/k) on the first k
//                of the processors the process may use (1, 2 and 4), each with as many deciding
//                threads as processors, each right after a one-processor build of the same order:
//                the median of their speed-ups over those builds; the files are checked against
//                the one-processor build's (same_files = 1);
//   StreamedOpen the editor's open of a cloud too large to keep resident (100 M points by default,
//                or ZAVRIN_STREAMED_BENCH_POINTS), in scan order (/0/...) and shuffled (/1/...),
//                on the first two processors the process may use, with the budgets the editor
//                gives this machine: header read, cache build (/x/0 only: /x/1 opens the cache the
//                build before it left), cache opened, the whole cloud framed in a 1000-pixel view
//                and streamed into a scene whose renderer takes 250,000 points a frame;
//                first_frame_s is when the renderer first holds points, at_rest_s when every
//                node the view selects is on show and handed over, both from the open; a build
//                with its preview (/x/0/1) runs on a thread of its own, as the editor's open job
//                does, while this one shows the first pass's thinned points as they come (the
//                build waits for the first of them to be handed over, as the editor's does) and
//                reports the longest hand-over of one turn (max_handover_ms) and the points the
//                preview showed; /x/0/0 is the build alone, the first frame after it;
//   PreviewCost  the scan-order build on the first two processors the process may use, with a
//                preview of 1 M points whose pieces are dropped as they come (/1) and without
//                one (/0): what gathering the preview costs the build itself, the first pass
//                (bounds_s) and the whole (build_s); run it with random interleaving;
//   FillView8M   opening the cache and streaming an 8 M-point view into a scene whose
//                renderer takes 250,000 points a frame.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.

#include "bench_scratch_folder.hpp"
#include "cloud_edit/streamed_cloud_scene.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/process_status.hpp"
#include "synthetic_las.hpp"
#include "viewer_cache/lod_cache_build.hpp"
#include "viewer_cache/lod_cache_reader.hpp"
#include "viewer_cache/lod_tree_builder.hpp"
#include "viewer_cache/viewer_budgets.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::desktop {
namespace {

std::uint64_t bench_points() {
    if (const char* text = std::getenv("ZAVRIN_LOD_BENCH_POINTS")) {
        const long long v = std::atoll(text);
        if (v > 0) return static_cast<std::uint64_t>(v);
    }
    return 50'000'000;
}

// Threads of the build (0: as many as the process may keep busy), from ZAVRIN_LOD_BENCH_THREADS.
std::uint32_t build_threads() {
    if (const char* text = std::getenv("ZAVRIN_LOD_BENCH_THREADS")) {
        const long long v = std::atoll(text);
        if (v > 0) return static_cast<std::uint32_t>(v);
    }
    return 0;
}

std::uint64_t build_budget() {
    if (const char* text = std::getenv("ZAVRIN_LOD_BENCH_BUDGET_MIB")) {
        const long long v = std::atoll(text);
        if (v > 0) return static_cast<std::uint64_t>(v) << 20;
    }
    return 256ULL << 20;
}

struct DataFiles {
    std::filesystem::path scan_order;
    std::filesystem::path shuffled;  // the same points
};

// `n` synthetic points in scan order and the same shuffled, in the scratch folder; empty paths
// when they cannot be written.
DataFiles make_data_files(const std::string& stem, std::uint64_t n, std::uint64_t seed) {
    DataFiles made;
    made.scan_order = zavrin::bench::scratch_folder() / (stem + "-" + std::to_string(n) + "-scan.las");
    made.shuffled = zavrin::bench::scratch_folder() / (stem + "-" + std::to_string(n) + "-shuffled.las");
    if (!testing::write_synthetic_las(made.scan_order, n, seed, true) ||
        !testing::write_shuffled_las(made.scan_order, made.shuffled, seed)) {
        made = {};
    }
    malloc_trim(0);
    return made;
}

const DataFiles& data_files() {
    static const DataFiles files = make_data_files("points", bench_points(), 1);
    return files;
}

const std::filesystem::path& data_file() {
    return data_files().scan_order;
}

std::filesystem::path cache_dir() {
    return zavrin::bench::scratch_folder() / "lod-cache";
}

// Points per second of earlier runs in this process.
std::vector<double> raw_read_rates;

// Page faults the process has taken so far, on any of its threads.
std::uint64_t process_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt + usage.ru_majflt);
}
std::vector<double> scan_order_build_rates;

double median(std::vector<double> rates) {
    if (rates.empty()) return 0.0;
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

void RawRead(benchmark::State& state) {
    const auto& file = data_file();
    std::uint64_t points = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
        if (!opened.stream) {
            state.SkipWithError(opened.error.c_str());
            return;
        }
        PointChunk chunk;
        points = 0;
        while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty())
            points += chunk.positions.size();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(points);
    }
    const double rate = static_cast<double>(points) / seconds;
    raw_read_rates.push_back(rate);
    state.counters["Mpts_per_s"] = rate / 1e6;
}

// The file opened for a build, with the last build's cache removed and the heap freed by earlier
// runs handed back; null, with the run skipped, when it does not open.
std::unique_ptr<PointStreamSource> open_for_build(benchmark::State& state,
                                                  const std::filesystem::path& file) {
    std::filesystem::remove_all(cache_dir());
    PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
    if (!opened.stream) {
        state.SkipWithError(opened.error.c_str());
        return nullptr;
    }
    malloc_trim(0);
    return std::move(opened.stream);
}

void CacheBuild(benchmark::State& state) {
    const bool shuffled = state.range(0) != 0;
    const auto& file = shuffled ? data_files().shuffled : data_files().scan_order;
    LodBuildResult result;
    double seconds = 0, bounds_seconds = 0, insert_seconds = 0;
    std::uint64_t added_peak = 0, faults = 0;
    for (auto _ : state) {
        const std::unique_ptr<PointStreamSource> source = open_for_build(state, file);
        if (!source) return;
        const std::uint64_t before = zavrin::testing::process_status_bytes("VmRSS:");
        zavrin::testing::reset_peak_resident_memory();
        LodBuildOptions options;
        options.memory_budget = build_budget();
        options.threads = build_threads();
        const std::uint64_t faults_before = process_page_faults();
        const auto start = std::chrono::steady_clock::now();
        // The first pass ends with its last batch, when the counter first reaches the total.
        bool first_pass_done = false;
        auto second_pass_start = start;
        const LodBuildCallback note_passes = [&](const LodBuildProgress& p) {
            if (!first_pass_done && p.points_done >= p.points_total) {
                first_pass_done = true;
                second_pass_start = std::chrono::steady_clock::now();
            }
            return true;
        };
        result = build_lod_cache(*source, cache_dir(), options, note_passes);
        const auto end = std::chrono::steady_clock::now();
        faults = process_page_faults() - faults_before;
        seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if (first_pass_done) {
            bounds_seconds = std::chrono::duration<double>(second_pass_start - start).count();
            insert_seconds = std::chrono::duration<double>(end - second_pass_start).count();
        }
        const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
        added_peak = peak > before ? peak - before : 0;
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            return;
        }
    }
    const double rate = static_cast<double>(result.source_points) / seconds;
    state.counters["Mpts_per_s"] = rate / 1e6;
    const double read_rate = median(raw_read_rates);
    state.counters["build_over_read"] = read_rate > 0 ? rate / read_rate : 0.0;
    if (!shuffled) {
        scan_order_build_rates.push_back(rate);
    } else {
        const double scan_rate = median(scan_order_build_rates);
        state.counters["over_scan_order"] = scan_rate > 0 ? rate / scan_rate : 0.0;
    }
    state.counters["bounds_pass_s"] = bounds_seconds;
    state.counters["insert_pass_s"] = insert_seconds;  // with folder set-up, final flush and index
    state.counters["peak_added_MiB"] = static_cast<double>(added_peak) / 1048576.0;
    state.counters["budget_MiB"] = static_cast<double>(build_budget()) / 1048576.0;
    const LodBuildShares shares = lod_build_shares(build_budget());
    const double fixed = static_cast<double>(build_budget() - shares.table_budget - shares.buffer_budget);
    state.counters["fixed_MiB"] = fixed / 1048576.0;
    state.counters["accounted_MiB"] = static_cast<double>(result.peak_memory_bytes) / 1048576.0;
    state.counters["within_budget"] =
        added_peak <= build_budget() && result.peak_memory_bytes <= build_budget() ? 1 : 0;
    state.counters["page_faults_k"] = static_cast<double>(faults) / 1e3;
    state.counters["stored_Mpts"] = static_cast<double>(result.stored_points) / 1e6;
    state.counters["nodes"] = result.node_count;
}

// Narrows the calling thread, and the threads it starts, to the first `count` processors it may
// use; the destructor gives the whole set back.
class FirstProcessors {
public:
    explicit FirstProcessors(int count) {
        CPU_ZERO(&all_);
        ok_ = ::sched_getaffinity(0, sizeof(all_), &all_) == 0 && CPU_COUNT(&all_) >= count;
        if (!ok_) return;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (!CPU_ISSET(cpu, &all_)) continue;
            CPU_SET(cpu, &some);
            ++taken;
        }
        ok_ = ::sched_setaffinity(0, sizeof(some), &some) == 0;
    }
    ~FirstProcessors() { ::sched_setaffinity(0, sizeof(all_), &all_); }
    FirstProcessors(const FirstProcessors&) = delete;
    FirstProcessors& operator=(const FirstProcessors&) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t all_;
    bool ok_ = false;
};

std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TimedBuild {
    bool ok = false;
    double seconds = 0;
    std::uint64_t points = 0;
};

// One build of the file on the first `cores` processors, with as many deciding threads.
TimedBuild build_on(benchmark::State& state, const std::filesystem::path& file, int cores) {
    TimedBuild timed;
    const std::unique_ptr<PointStreamSource> source = open_for_build(state, file);
    if (!source) return timed;
    const FirstProcessors pinned(cores);
    if (!pinned.ok()) {
        state.SkipWithError("the process may not use that many processors");
        return timed;
    }
    LodBuildOptions options;
    options.memory_budget = build_budget();
    const auto start = std::chrono::steady_clock::now();
    const LodBuildResult result = build_lod_cache(*source, cache_dir(), options, {});
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok) {
        state.SkipWithError(result.error.c_str());
        return timed;
    }
    timed.ok = true;
    timed.points = result.source_points;
    return timed;
}

// Every build on k processors follows a one-processor build of the same order, so that the two
// meet the machine in the same state: a baseline taken before all the others drifted with the
// load of this shared machine.
void CacheBuildCores(benchmark::State& state) {
    const bool shuffled = state.range(0) != 0;
    const int cores = static_cast<int>(state.range(1));
    const auto& file = shuffled ? data_files().shuffled : data_files().scan_order;
    std::vector<double> speedups, rates;
    bool same_files = true;
    for (auto _ : state) {
        const TimedBuild one = build_on(state, file, 1);
        if (!one.ok) return;
        const std::string index = whole_file(cache_dir() / lod_index_name);
        const std::string pages = whole_file(cache_dir() / lod_pages_name);
        const TimedBuild many = cores == 1 ? one : build_on(state, file, cores);
        if (!many.ok) return;
        state.SetIterationTime(many.seconds);
        rates.push_back(static_cast<double>(many.points) / many.seconds);
        speedups.push_back(one.seconds / many.seconds);
        same_files = same_files && index == whole_file(cache_dir() / lod_index_name) &&
                     pages == whole_file(cache_dir() / lod_pages_name);
    }
    state.counters["Mpts_per_s"] = median(rates) / 1e6;
    state.counters["speedup"] = median(speedups);
    state.counters["same_files"] = same_files ? 1 : 0;
}

std::uint64_t streamed_points() {
    if (const char* text = std::getenv("ZAVRIN_STREAMED_BENCH_POINTS")) {
        const long long v = std::atoll(text);
        if (v > 0) return static_cast<std::uint64_t>(v);
    }
    return 100'000'000;
}

// The streamed cloud in both orders, made on first use (each file is 30 bytes a point).
const DataFiles& streamed_files() {
    static const DataFiles files = make_data_files("streamed", streamed_points(), 3);
    return files;
}

// An orthographic view from above that frames the whole cloud, as the editor frames a cloud
// it has opened, 1000 pixels high.
LodView whole_cloud_view(const CloudLodTree& tree) {
    const auto& b = tree.bounds;
    const double half = std::max(b.max[0] - b.min[0], b.max[1] - b.min[1]) * 0.6;
    LodView view;
    view.view_projection = identity_matrix();
    view.view_projection[0] = view.view_projection[5] = 1.0 / half;
    view.view_projection[10] = 1e-4;
    view.view_projection[12] = -(b.min[0] + b.max[0]) / 2 / half;
    view.view_projection[13] = -(b.min[1] + b.max[1]) / 2 / half;
    view.view_projection[14] = -(b.min[2] + b.max[2]) / 2 * 1e-4;
    view.viewport_height = 1000;
    view.ortho_height = 2 * half;
    return view;
}

struct StreamedTimes {
    double header_s = 0, build_s = 0, opened_s = 0, first_frame_s = 0, at_rest_s = 0;
    double max_handover_ms = 0;
    std::uint64_t drawn = 0, selected = 0, preview_points = 0;
    std::string error;
};

// Hands everything waiting in the store to a renderer that takes 250,000 points a frame; the
// points it was handed.
std::uint64_t hand_one_frame(StreamedCloudScene& scene, SceneSyncState& renderer) {
    std::uint64_t handed = 0;
    if (scene.store().syncToRenderer(renderer, 250'000)) {
        for (const ChunkUpload& upload : renderer.uploads) handed += upload.points.size();
        renderer.uploads.clear();
        renderer.headers.clear();
    }
    return handed;
}

// The build on a thread of its own while this one, in turns of 10 ms, moves the preview's pieces
// into the scene and hands them to the renderer, as the editor's GUI thread does; 10 ms follow
// each turn for the rest of an event loop's work.
LodBuildResult build_with_preview(PointStreamSource& source, const std::filesystem::path& cache,
                                  const LodBuildOptions& options, StreamedCloudScene& scene,
                                  SceneSyncState& renderer, StreamedTimes& times,
                                  const std::function<double()>& since_start) {
    std::mutex lock;
    std::vector<PointChunk> pieces;
    std::atomic<bool> first_shown{false}, finished{false};
    const LodPreview preview{1'000'000,
                             [&](PointChunk piece) {
                                 {
                                     const std::lock_guard held(lock);
                                     pieces.push_back(std::move(piece));
                                 }
                                 while (!first_shown.load())
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                             },
                             {}};
    scene.begin_preview(source.declared_bounds());
    LodBuildResult built;
    std::thread builder([&] {
        built = build_lod_cache(source, cache, options, {}, preview);
        first_shown = true;
        finished = true;
    });
    std::uint64_t drawn = 0;
    // The oldest piece still waiting, if any.
    const auto next_piece = [&]() -> std::optional<PointChunk> {
        const std::lock_guard held(lock);
        if (pieces.empty()) return std::nullopt;
        PointChunk piece = std::move(pieces.front());
        pieces.erase(pieces.begin());
        return piece;
    };
    while (!finished.load()) {
        // Pieces go up in slices of 10 ms, as the editor's do.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10)) {
            const std::optional<PointChunk> piece = next_piece();
            if (!piece) break;
            scene.add_preview_points(*piece);
        }
        times.max_handover_ms = std::max(
            times.max_handover_ms,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        drawn += hand_one_frame(scene, renderer);
        if (drawn > 0 && times.first_frame_s == 0) times.first_frame_s = since_start();
        if (scene.preview_points() > 0) first_shown = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    builder.join();
    times.preview_points = scene.preview_points();
    return built;
}

// The editor's streamed open, timed from the start: the point file's header, the cache (built
// when `build`), the tree, then streaming slices of 10 ms each followed by one frame's hand-over
// to the renderer, until the view's selection is on show and nothing waits.
StreamedTimes open_streamed(const std::filesystem::path& file, const std::filesystem::path& cache, bool build,
                            bool preview) {
    StreamedTimes times;
    const ViewerBudgets budgets = viewer_budget_summary(system_memory_status(), {});
    const auto start = std::chrono::steady_clock::now();
    const auto since_start = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
    if (!opened.stream) {
        times.error = opened.error;
        return times;
    }
    times.header_s = since_start();
    StreamedCloudScene scene;
    SceneSyncState renderer;
    if (build) {
        LodBuildOptions options;
        options.memory_budget = budgets.index_build_bytes;
        options.max_depth = 14;
        const LodBuildResult built =
            preview ? build_with_preview(*opened.stream, cache, options, scene, renderer, times, since_start)
                    : build_lod_cache(*opened.stream, cache, options, {});
        if (!built.ok) {
            times.error = built.error;
            return times;
        }
        times.build_s = since_start();
    }
    auto tree = std::make_shared<CloudLodTree>();
    if (!open_lod_cache(cache, file, *tree, times.error)) return times;
    times.opened_s = since_start();
    scene.attach(std::shared_ptr<const CloudLodTree>(std::move(tree)),
                 {budgets.cache_bytes, budgets.gpu_points, 30.0});
    scene.request_view(whole_cloud_view(scene.tree()), true);
    std::uint64_t drawn = 0;
    for (;;) {
        const StreamSliceResult slice = scene.stream_slice(std::chrono::milliseconds(10));
        if (slice.read_failures > 0) {
            times.error = slice.last_error;
            return times;
        }
        drawn += hand_one_frame(scene, renderer);
        if (drawn > 0 && times.first_frame_s == 0) times.first_frame_s = since_start();
        if (!scene.has_pending() && !scene.next_node_to_load() && scene.store().pendingPoints() == 0) break;
    }
    times.at_rest_s = since_start();
    times.drawn = drawn;
    times.selected = scene.selection().total_points;
    return times;
}

void StreamedOpen(benchmark::State& state) {
    const bool shuffled = state.range(0) != 0;
    const bool cached = state.range(1) != 0;
    const bool preview = state.range(2) != 0;
    const auto& file = shuffled ? streamed_files().shuffled : streamed_files().scan_order;
    const std::filesystem::path cache =
        zavrin::bench::scratch_folder() / (shuffled ? "streamed-cache-shuffled" : "streamed-cache-scan");
    StreamedTimes times;
    for (auto _ : state) {
        if (!cached) std::filesystem::remove_all(cache);
        malloc_trim(0);
        const FirstProcessors pinned(2);
        if (!pinned.ok()) {
            state.SkipWithError("the process may not use two processors");
            return;
        }
        times = open_streamed(file, cache, !cached, preview);
        if (!times.error.empty()) {
            state.SkipWithError(times.error.c_str());
            return;
        }
        state.SetIterationTime(times.at_rest_s);
    }
    state.counters["header_s"] = times.header_s;
    state.counters["build_s"] = times.build_s;
    state.counters["opened_s"] = times.opened_s;
    state.counters["first_frame_s"] = times.first_frame_s;
    state.counters["at_rest_s"] = times.at_rest_s;
    state.counters["max_handover_ms"] = times.max_handover_ms;
    state.counters["preview_Mpts"] = static_cast<double>(times.preview_points) / 1e6;
    state.counters["drawn_Mpts"] = static_cast<double>(times.drawn) / 1e6;
    state.counters["selected_Mpts"] = static_cast<double>(times.selected) / 1e6;
    state.counters["source_Mpts"] = static_cast<double>(streamed_points()) / 1e6;
}

void PreviewCost(benchmark::State& state) {
    const bool preview = state.range(0) != 0;
    double seconds = 0, bounds_seconds = 0;
    for (auto _ : state) {
        const std::unique_ptr<PointStreamSource> source = open_for_build(state, data_files().scan_order);
        if (!source) return;
        const FirstProcessors pinned(2);
        if (!pinned.ok()) {
            state.SkipWithError("the process may not use two processors");
            return;
        }
        LodBuildOptions options;
        options.memory_budget = build_budget();
        const auto start = std::chrono::steady_clock::now();
        auto first_pass_end = start;
        bool first_pass_done = false;
        const LodBuildCallback note_pass = [&](const LodBuildProgress& p) {
            if (!first_pass_done && p.points_done >= p.points_total) {
                first_pass_done = true;
                first_pass_end = std::chrono::steady_clock::now();
            }
            return true;
        };
        const LodPreview dropped{1'000'000, [](PointChunk) {}, {}};
        const LodBuildResult result =
            build_lod_cache(*source, cache_dir(), options, note_pass, preview ? dropped : LodPreview{});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bounds_seconds = std::chrono::duration<double>(first_pass_end - start).count();
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["build_s"] = seconds;
    state.counters["bounds_s"] = bounds_seconds;
}

void FillView8M(benchmark::State& state) {
    const auto& file = data_file();
    CloudLodTree opened_tree;
    std::string error;
    if (!open_lod_cache(cache_dir(), file, opened_tree, error)) {
        PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
        LodBuildOptions options;
        options.memory_budget = build_budget();
        if (!opened.stream || !build_lod_cache(*opened.stream, cache_dir(), options, {}).ok ||
            !open_lod_cache(cache_dir(), file, opened_tree, error)) {
            state.SkipWithError("no cache to stream from");
            return;
        }
    }
    std::uint64_t shown = 0;
    for (auto _ : state) {
        StreamedCloudScene scene;
        StreamSettings settings;
        settings.point_budget = 8'000'000;
        settings.min_projected_size = 0.0;
        settings.cache_budget = 512ULL << 20;
        CloudLodTree tree = opened_tree;
        scene.attach(std::move(tree), settings);
        scene.request_view(whole_cloud_view(scene.tree()), true);
        SceneSyncState renderer;
        while (scene.has_pending() || scene.store().pendingPoints() > 0) {
            scene.stream_slice(std::chrono::milliseconds(10));
            if (scene.store().syncToRenderer(renderer, 250'000)) {
                renderer.uploads.clear();
                renderer.headers.clear();
            }
        }
        shown = scene.shown_points();
    }
    state.counters["points_shown"] = static_cast<double>(shown);
    state.counters["Mpts_per_s"] =
        benchmark::Counter(static_cast<double>(shown) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The build alone is timed: clearing the previous cache and trimming the heap before it are not.
BENCHMARK(RawRead)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(CacheBuild)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(CacheBuildCores)
    ->ArgsProduct({{0, 1}, {1, 2, 4}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
// Each order's builds first, without and with the preview, then the open of the cache the last
// of them left.
BENCHMARK(StreamedOpen)
    ->ArgsProduct({{0}, {0}, {0, 1}})
    ->Args({0, 1, 0})
    ->ArgsProduct({{1}, {0}, {0, 1}})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(PreviewCost)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(FillView8M)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zavrin::desktop
