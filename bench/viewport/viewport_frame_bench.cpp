// The point-cloud view's processor work at a live capture's load: handing 250,000 new points from
// the store to the renderer's records (one synchronisation), and planning one frame of an 8-million
// point scene (chunk spheres, culling, detail levels under the budget, colour ranges, grid check).
// GL calls are not included: they go to the driver, whose cost depends on the GPU.
#include "scene/scene_point_store.hpp"
#include "viewport/chunk_table.hpp"
#include "viewport/frame_plan.hpp"
#include "viewport/view_camera.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr std::size_t kNewPoints = 250'000;

// Distinct returns of a sweep over a street-sized area, shifted per batch so no cell repeats.
void append_batch(ScenePointStore& store, std::uint64_t batch, std::mt19937& random) {
    std::uniform_real_distribution<double> along(0.0, 60.0), across(-15.0, 15.0), height(0.0, 8.0);
    std::vector<ScenePosition> positions(kNewPoints);
    const double offset = static_cast<double>(batch) * 61.0;
    for (ScenePosition& p : positions) p = {offset + along(random), across(random), height(random)};
    std::vector<float> intensities(kNewPoints);
    for (float& v : intensities) v = static_cast<float>(random() % 256) / 255.0f;
    store.appendBatch(positions, intensities, static_cast<double>(batch), {}, {}, {});
}

// What the renderer does with one synchronisation before any GL: take the store's hand-over and
// bring its chunk records up to date.
void BM_SceneSync250kNewPoints(benchmark::State& state) {
    ScenePointStore store;
    store.setPointBudget(60'000'000);
    SceneSyncState sync;
    ChunkTable chunks;
    std::mt19937 random(11);
    std::uint64_t batch = 0;
    std::uint64_t handed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_batch(store, batch++, random);
        state.ResumeTiming();
        store.syncToRenderer(sync, kPointsPerSync);
        for (const ChunkHeaderUpdate& header : sync.headers) chunks.applyPose(header);
        for (const ChunkUpload& upload : sync.uploads) {
            const LevelUploadPlan plan =
                chunks.planUpload(upload.chunk, upload.level, upload.first, upload.points.size());
            chunks.commit(upload.chunk, upload.level, plan);
            handed += upload.points.size();
        }
        sync.headers.clear();
        sync.uploads.clear();
        benchmark::DoNotOptimize(statistics_bounds(sync.statistics));
    }
    state.counters["points_per_sync"] = static_cast<double>(handed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SceneSync250kNewPoints)->Unit(benchmark::kMillisecond)->Iterations(20);

// Baseline of the same run: copying the hand-over's bytes once (250,000 vertices of 24 bytes).
void BM_CopyBaseline250kVertices(benchmark::State& state) {
    std::vector<ScenePoint> from(kNewPoints), to(kNewPoints);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kNewPoints * sizeof(ScenePoint));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBaseline250kVertices)->Unit(benchmark::kMillisecond);

// 8 million points in full chunks of 65,536 over a 400 m x 400 m site, levels split as a map's
// voxel levels fill (coarse levels hold fewer points).
ChunkTable eight_million_point_scene() {
    ChunkTable table;
    const std::uint64_t total = 8'000'000, per_chunk = ScenePointStore::chunk_point_limit;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> site(-200.0f, 200.0f);
    std::uint32_t index = 0;
    for (std::uint64_t stored = 0; stored < total; stored += per_chunk, ++index) {
        ChunkHeaderUpdate header;
        header.chunk = index;
        header.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, site(random), site(random), 0, 1};
        header.bounds_min = {-10, -10, 0};
        header.bounds_max = {10, 10, 12};
        table.applyPose(header);
        const std::uint64_t n = std::min(per_chunk, total - stored);
        const std::array<std::uint64_t, 4> levels{n / 16, n / 8, n / 4, n - n / 16 - n / 8 - n / 4};
        for (std::uint32_t level = 0; level < 4; ++level) {
            table.commit(index, level, table.planUpload(index, level, 0, levels[level]));
        }
    }
    return table;
}

void BM_FrameCpu8MPointStore(benchmark::State& state) {
    const ChunkTable chunks = eight_million_point_scene();
    SceneStatistics statistics;
    statistics.count = 8'000'000;
    statistics.z_sum = 4.0 * 8e6;
    statistics.z_sq_sum = 20.0 * 8e6;
    statistics.z_max = 12;
    AdaptiveBudget budget;
    CameraPose pose;
    pose.distance = 180.0;
    bool limited = false;
    double yaw = 0.0;
    std::uint64_t drawn = 0;
    for (auto _ : state) {
        // Every frame a new view: the camera keeps orbiting, as while the operator drags.
        yaw += 0.013;
        pose.yaw = yaw;
        DrawListInputs inputs;
        inputs.view_projection = camera_view_projection(pose, 1.6f, false);
        inputs.eye = camera_eye(pose);
        inputs.focal_px = 900.0 / (2.0 * std::tan(kVerticalFovRad / 2.0));
        inputs.budget = budget.value();
        const auto items = build_draw_list(chunks.bounds(), inputs, limited);
        for (const ChunkDrawItem& item : items) drawn += item.points;
        benchmark::DoNotOptimize(automatic_colour_ranges(statistics));
        const double step = grid_step(pose.distance);
        benchmark::DoNotOptimize(grid_centre(step, pose.target));
    }
    state.counters["chunks"] = static_cast<double>(chunks.size());
    state.counters["points_drawn_per_frame"] =
        static_cast<double>(drawn) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameCpu8MPointStore)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zavrin::desktop
