// The static-cloud editor's selection counts over one synthetic LAS file (10 M points by
// default, or ZAVRIN_EDITOR_BENCH_POINTS), generated and indexed once into the temporary folder:
//   RawRead          reading the file through its point reader: the baseline rate;
//   ResidentTally    counting a half-cloud outline with one edit over the points held in memory;
//   WholeCacheTally  the same count over every page of the level-of-detail cache, as a streamed
//                    cloud's selection summary does off the GUI thread;
//   EditsPointByPoint / EditsPrepared  the outcome of a delete and a classification for every
//                    point held in memory, through evaluate_edits (each selection's numbers
//                    checked at every point: the baseline) and through one EditEvaluator, as
//                    the filter of an edited block and the tallies run;
//   LassoPointByPoint / LassoPrepared  the same for a delete drawn with the lasso, which keeps a
//                    vertex every 4 pixels: a ring of 700 vertices around the middle of the view.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.

#include "bench_scratch_folder.hpp"
#include "cloud_edit/editor_rules.hpp"
#include "cloud_edit/selection_tally.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "synthetic_las.hpp"
#include "viewer_cache/lod_cache_build.hpp"
#include "viewer_cache/lod_cache_reader.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

std::uint64_t bench_points() {
    if (const char* text = std::getenv("ZAVRIN_EDITOR_BENCH_POINTS")) {
        const long long v = std::atoll(text);
        if (v > 0) return static_cast<std::uint64_t>(v);
    }
    return 10'000'000;
}

const std::filesystem::path& data_file() {
    static const std::filesystem::path path = [] {
        const std::uint64_t n = bench_points();
        const auto file = zavrin::bench::scratch_folder() / ("editor-" + std::to_string(n) + ".las");
        std::error_code error;
        if (std::filesystem::file_size(file, error) != 375 + 30 * n) testing::write_synthetic_las(file, n);
        return file;
    }();
    return path;
}

const CloudLodTree& tree() {
    static const CloudLodTree opened = [] {
        CloudLodTree t;
        const auto folder = zavrin::bench::scratch_folder() / "editor-cache";
        std::string error;
        if (!open_lod_cache(folder, data_file(), t, error)) {
            auto source = open_point_stream(data_file(), PointStreamLimits{});
            build_lod_cache(*source.stream, folder, LodBuildOptions{}, {});
            open_lod_cache(folder, data_file(), t, error);
        }
        return t;
    }();
    return opened;
}

// An outline over the western half of the synthetic terrain, seen from the top, and one
// classification over the southern half.
CloudSelection half_outline() {
    CloudSelection s;
    const double e = testing::synthetic_extent;
    s.view_projection = {2 / e,
                         0,
                         0,
                         0,
                         0,
                         2 / e,
                         0,
                         0,
                         0,
                         0,
                         -0.01,
                         0,
                         -2 * testing::synthetic_origin_x / e - 1,
                         -2 * testing::synthetic_origin_y / e - 1,
                         0,
                         1};
    s.polygon = {{-2, -2}, {0, -2}, {0, 2}, {-2, 2}};
    return s;
}

std::vector<CloudEdit> one_edit() {
    CloudEdit edit;
    edit.kind = CloudEditKind::ClassifyAs;
    edit.classification = 6;
    edit.selection = half_outline();
    edit.selection.polygon = {{-2, -2}, {2, -2}, {2, 0}, {-2, 0}};
    return {edit};
}

void RawRead(benchmark::State& state) {
    std::uint64_t points = 0;
    for (auto _ : state) {
        auto source = open_point_stream(data_file(), PointStreamLimits{});
        PointChunk chunk;
        while (source.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty())
            points += chunk.positions.size();
    }
    state.counters["points_per_s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

const std::vector<Vec3d>& resident_positions() {
    static const std::vector<Vec3d> positions = [] {
        std::vector<Vec3d> all;
        auto source = open_point_stream(data_file(), PointStreamLimits{});
        PointChunk chunk;
        while (source.stream->read_chunk(chunk, 1'000'000) && !chunk.positions.empty())
            all.insert(all.end(), chunk.positions.begin(), chunk.positions.end());
        return all;
    }();
    return positions;
}

void ResidentTally(benchmark::State& state) {
    const std::vector<Vec3d>& positions = resident_positions();
    const CloudSelection selection = half_outline();
    const std::vector<CloudEdit> edits = one_edit();
    std::uint64_t points = 0;
    for (auto _ : state) {
        CloudTally tally(edits, &selection, {0, 0, 0}, 250'000);
        tally.add(positions, {});
        benchmark::DoNotOptimize(tally.summary().selected_points);
        points += positions.size();
    }
    state.counters["points_per_s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

// A delete of the western half and the classification of the southern half.
std::vector<CloudEdit> delete_and_classify() {
    std::vector<CloudEdit> edits = one_edit();
    CloudEdit erase;
    erase.kind = CloudEditKind::Delete;
    erase.selection = half_outline();
    edits.insert(edits.begin(), erase);
    return edits;
}

// A freehand ring across the middle of the terrain, as the lasso records it in a 1000-pixel view.
std::vector<CloudEdit> lasso_delete() {
    CloudEdit erase;
    erase.kind = CloudEditKind::Delete;
    erase.selection = half_outline();
    constexpr int vertices = 700;
    erase.selection.polygon.clear();
    for (int i = 0; i < vertices; ++i) {
        const double a = 2.0 * M_PI * i / vertices;
        const double r = 0.55 + 0.05 * std::sin(13 * a);
        erase.selection.polygon.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return {erase};
}

template <class Evaluate>
void count_kept(benchmark::State& state, const Evaluate& evaluate) {
    const std::vector<Vec3d>& positions = resident_positions();
    std::uint64_t points = 0;
    for (auto _ : state) {
        std::uint64_t kept = 0;
        for (const Vec3d& p : positions) kept += evaluate(p).keep ? 1 : 0;
        benchmark::DoNotOptimize(kept);
        points += positions.size();
    }
    state.counters["points_per_s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

void EditsPointByPoint(benchmark::State& state) {
    const std::vector<CloudEdit> edits = delete_and_classify();
    count_kept(state, [&](const Vec3d& p) { return evaluate_edits(edits, p); });
}

void EditsPrepared(benchmark::State& state) {
    const std::vector<CloudEdit> edits = delete_and_classify();
    const EditEvaluator evaluate(edits);
    count_kept(state, evaluate);
}

void LassoPointByPoint(benchmark::State& state) {
    const std::vector<CloudEdit> edits = lasso_delete();
    count_kept(state, [&](const Vec3d& p) { return evaluate_edits(edits, p); });
}

void LassoPrepared(benchmark::State& state) {
    const std::vector<CloudEdit> edits = lasso_delete();
    const EditEvaluator evaluate(edits);
    count_kept(state, evaluate);
}

void WholeCacheTally(benchmark::State& state) {
    const CloudLodTree& t = tree();
    const CloudSelection selection = half_outline();
    const std::vector<CloudEdit> edits = one_edit();
    std::uint64_t points = 0;
    for (auto _ : state) {
        const TreeTally tally = tally_lod_tree(t, edits, &selection, {0, 0, 0}, 250'000, nullptr);
        benchmark::DoNotOptimize(tally.summary.selected_points);
        points += t.stored_points;
    }
    state.counters["points_per_s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

BENCHMARK(RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ResidentTally)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeCacheTally)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EditsPointByPoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EditsPrepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LassoPointByPoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LassoPrepared)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zavrin::desktop
