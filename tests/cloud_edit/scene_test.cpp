#include "cloud_edit/editor_rules.hpp"
#include "cloud_edit/resident_cloud_scene.hpp"
#include "cloud_edit/streamed_cloud_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

namespace zavrin::desktop {
namespace {

CloudSelection square(double half) {
    CloudSelection s;
    s.polygon = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    return s;
}

CloudEdit delete_edit(CloudSelection s) {
    CloudEdit e;
    e.kind = CloudEditKind::Delete;
    e.selection = std::move(s);
    return e;
}

// Hands everything the store holds to a renderer that consumes it at once.
void drain(ScenePointStore& store) {
    SceneSyncState state;
    while (store.pendingPoints() > 0) {
        state.uploads.clear();
        ASSERT_TRUE(store.syncToRenderer(state, 1'000'000));
    }
}

std::vector<ScenePoint> handed_points(ScenePointStore& store) {
    SceneSyncState state;
    std::vector<ScenePoint> all;
    while (store.pendingPoints() > 0) {
        state.uploads.clear();
        store.syncToRenderer(state, 1'000'000);
        for (const auto& u : state.uploads) all.insert(all.end(), u.points.begin(), u.points.end());
    }
    return all;
}

CloudDocument document_of(std::vector<Vec3d> positions, std::vector<float> intensities = {},
                          std::vector<Vec3f> colours = {}) {
    CloudDocumentParts parts;
    parts.positions = std::move(positions);
    parts.intensities = std::move(intensities);
    parts.colours = std::move(colours);
    return make_cloud_document(std::move(parts));
}

void upload_all(ResidentCloudScene& scene) {
    while (scene.uploading()) {
        if (scene.upload_next_batch() == 0) drain(scene.store());
    }
}

TEST(ResidentCloudScene, PickIndexUpToOneMillionPoints) {
    for (std::size_t n : {1'000'000u, 1'000'001u}) {
        std::vector<Vec3d> points(n);
        for (std::size_t i = 0; i < n; ++i) points[i] = {10.0 * (i % 1000), 10.0 * (i / 1000), 0};
        ResidentCloudScene scene;
        scene.attach(document_of(std::move(points)));
        EXPECT_FALSE(scene.measurement_available());
        upload_all(scene);
        EXPECT_EQ(scene.measurement_available(), n == 1'000'000u);
        const auto hit =
            scene.pick(Vec3d{50 - scene.render_origin()[0], 70 - scene.render_origin()[1], 10}, {0, 0, -1});
        EXPECT_EQ(hit.has_value(), n == 1'000'000u);
        if (hit) {
            EXPECT_EQ(*hit, 7005u);
        }
    }
}

TEST(ResidentCloudScene, PickRadiusFollowsTheDiagonal) {
    struct Case {
        double diagonal, radius;
    };
    for (const Case c : {Case{5, 0.02}, Case{1000, 1.0}, Case{10000, 2.0}}) {
        ResidentCloudScene scene;
        scene.attach(document_of({{0, 0, 0}, {c.diagonal, 0, 0}}));
        EXPECT_DOUBLE_EQ(scene.pick_radius(), c.radius);
        EXPECT_DOUBLE_EQ(scene.voxel_size(), 2 * c.radius);
    }
}

TEST(ResidentCloudScene, RenderOriginRoundsHalvesAwayFromZero) {
    ResidentCloudScene scene;
    scene.attach(document_of({{0, -3, 1000000.25}, {5, 0, 1000000.75}}));
    EXPECT_EQ(scene.render_origin(), (Vec3d{3, -2, 1000001}));
}

TEST(ResidentCloudScene, IntensitiesAboveOneAreScaled) {
    for (const float top : {255.0f, 0.8f}) {
        ResidentCloudScene scene;
        scene.attach(document_of({{0, 0, 0}, {1, 0, 0}}, {top, 0.0f}));
        upload_all(scene);
        const auto points = handed_points(scene.store());
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].intensity, top > 1 ? 255 : 204);
    }
}

// The first colouring whose column tells the two points apart: colour, intensity, then height.
TEST(ResidentCloudScene, DefaultShade) {
    struct Case {
        const char* name;
        std::vector<float> intensities;
        std::vector<Vec3f> colours;
        int shade;
    };
    const Vec3f grey{0.5f, 0.5f, 0.5f};
    for (const Case& c : {Case{"colours differ", {1.0f, 1.0f}, {{0.1f, 0.2f, 0.3f}, grey}, 0},
                          Case{"one colour, intensities differ", {1.0f, 0.2f}, {grey, grey}, 1},
                          Case{"no colour, intensities differ", {1.0f, 0.2f}, {}, 1},
                          Case{"intensities all zero", {0.0f, 0.0f}, {}, 2},
                          Case{"one colour, one intensity", {0.7f, 0.7f}, {grey, grey}, 2},
                          Case{"positions only", {}, {}, 2}}) {
        ResidentCloudScene scene;
        scene.attach(document_of({{0, 0, 0}, {1, 0, 2}}, c.intensities, c.colours));
        EXPECT_EQ(scene.default_shade(), c.shade) << c.name;
    }
}

// A pointer a few pixels wide reaches further the deeper a point lies (a perspective view), the
// same at every depth in an orthographic view; the crop hides what it leaves out.
TEST(ResidentCloudScene, PickWithinThePointersConeAndTheCrop) {
    const PickCone perspective = view_pick_cone(4, 600, 0.9, 0);
    EXPECT_NEAR(perspective.at(100), 4 * 2 * std::tan(0.45) / 600 * 100, 1e-12);
    EXPECT_EQ(perspective.radius, 0.0);
    const PickCone ortho = view_pick_cone(4, 600, 0.9, 300);
    EXPECT_DOUBLE_EQ(ortho.at(0), 2.0);
    EXPECT_DOUBLE_EQ(ortho.at(1000), 2.0);
    EXPECT_EQ(view_pick_cone(4, 0, 0.9, 0).at(100), 0.0);

    // Bounds diagonal under 20: the scene's own radius is 0.02. The ray runs down z at x = y = 0.
    ResidentCloudScene scene;
    scene.attach(document_of({{0.5, 0, 0}, {9, 9, 5}}));
    upload_all(scene);
    const Vec3d o = scene.render_origin();
    const Vec3d start{-o[0], -o[1], 100 - o[2]};
    EXPECT_FALSE(scene.pick(start, {0, 0, -1})) << "0.5 off the ray is beyond the scene's radius";
    const PickCone wide{0.0, 0.01};  // 1 at depth 100
    auto hit = scene.pick(start, {0, 0, -1}, wide);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, 0u);
    EXPECT_FALSE(scene.pick(start, {0, 0, -1}, PickCone{0.0, 0.004})) << "0.4 at depth 100";
    CropBox crop;
    crop.enabled = true;
    crop.min = {1, 1, 1};
    crop.max = {10, 10, 10};
    EXPECT_FALSE(scene.pick(start, {0, 0, -1}, wide, crop)) << "the point lies outside the crop";
    EXPECT_TRUE(scene.pick({9 - o[0], 9 - o[1], 100 - o[2]}, {0, 0, -1}, wide, crop));
}

TEST(ResidentCloudScene, PickEdgeAndEdits) {
    ResidentCloudScene scene;
    // Bounds diagonal under 20: pick radius 0.02. The ray runs along z through x = 0, y = 0.
    scene.attach(document_of({{0.02, 0, 1}, {0.0, 0.0205, 2}, {10, 10, 0}}));
    upload_all(scene);
    const Vec3d o = scene.render_origin();
    const Vec3d start{-o[0], -o[1], 10 - o[2]};
    auto hit = scene.pick(start, {0, 0, -2});
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, 0u);  // the point at 2 is farther from the ray than the radius
    EXPECT_FALSE(scene.pick(start, {0, 0, 0}));
    EXPECT_FALSE(scene.pick({std::nan(""), 0, 0}, {0, 0, -1}));
    EXPECT_FALSE(scene.pick({-o[0], -o[1], -5 - o[2]}, {0, 0, -1}));  // everything behind
    // Delete the hit point: the ray then finds nothing.
    CloudSelection s;
    s.voxels = VoxelSet{0.01, {voxel_key(0.01, {0.02, 0, 1})}};
    ASSERT_TRUE(scene.set_edits({delete_edit(s)}));
    upload_all(scene);
    EXPECT_FALSE(scene.pick(start, {0, 0, -1}));
    const auto render = scene.pick_render_point({10 - o[0], 10 - o[1], 5 - o[2]}, {0, 0, -1});
    ASSERT_TRUE(render);
    EXPECT_EQ(*render, (Vec3d{10 - o[0], 10 - o[1], -o[2]}));
}

TEST(ResidentCloudScene, EqualEditsKeepTheStore) {
    ResidentCloudScene scene;
    scene.attach(document_of({{0, 0, 0}, {1, 1, 1}}));
    upload_all(scene);
    drain(scene.store());
    const std::uint64_t generation = scene.store().generation();
    EXPECT_FALSE(scene.set_edits({}));
    EXPECT_EQ(scene.store().pendingPoints(), 0u);
    // A different list updates the store in place: no new generation, no new upload.
    ASSERT_TRUE(scene.set_edits({delete_edit(square(0.5))}));
    EXPECT_EQ(scene.store().generation(), generation);
    EXPECT_FALSE(scene.uploading());
    EXPECT_EQ(scene.store().total(), 1u);
}

// Four square tiles of 65,536 points side by side along x, one block (and chunk) each, under an
// identity view: normalised device coordinates are x and y.
constexpr int kTileSide = 256;
std::vector<Vec3d> four_tiles() {
    std::vector<Vec3d> points;
    for (int tile = 0; tile < 4; ++tile) {
        for (int i = 0; i < kTileSide * kTileSide; ++i) {
            points.push_back({-0.85 + 0.5 * tile + 0.2 * (i % kTileSide) / kTileSide,
                              -0.1 + 0.2 * (i / kTileSide) / kTileSide, 0.5});
        }
    }
    return points;
}

CloudSelection box_selection(double x0, double x1) {
    CloudSelection s;
    s.polygon = {{x0, -0.5}, {x1, -0.5}, {x1, 0.5}, {x0, 0.5}};
    return s;
}

struct Handed {
    std::map<std::uint32_t, std::uint64_t> replaced;  // chunk: points it now holds
    std::uint64_t appended = 0;
};

// One hand-over with a small allowance, as a renderer busy with other work would take it.
Handed hand_over(ScenePointStore& store, SceneSyncState& state) {
    state.uploads.clear();
    EXPECT_TRUE(store.syncToRenderer(state, 1'000));
    Handed handed;
    for (const ChunkUpload& upload : state.uploads) {
        if (upload.replace) {
            handed.replaced[upload.chunk] += upload.points.size();
        } else {
            handed.appended += upload.points.size();
        }
    }
    return handed;
}

TEST(ResidentEdits, OnlyTheChunksAnEditReachesAreReplacedEachInOnePiece) {
    ResidentCloudScene scene;
    scene.attach(document_of(four_tiles()));
    upload_all(scene);
    ASSERT_EQ(scene.store().chunkCount(), 4u);
    SceneSyncState state;
    while (scene.store().pendingPoints() > 0) hand_over(scene.store(), state);
    const std::uint64_t generation = scene.store().generation();

    struct Step {
        const char* name;
        std::vector<CloudEdit> edits;
        std::map<std::uint32_t, std::uint64_t> replaced;
        std::uint64_t total;
    };
    const std::uint64_t tile = kTileSide * kTileSide;
    const CloudEdit first = delete_edit(box_selection(-0.9, -0.55));  // all of tile 0
    const CloudEdit second = delete_edit(box_selection(0.15, 0.25));  // part of tile 2
    const CloudEdit edge = delete_edit(box_selection(-0.55, -0.30));  // a quarter of tile 1
    const Step steps[] = {
        {"delete a tile", {first}, {{0, 0}}, 3 * tile},
        {"delete part of another", {first, second}, {{2, tile - tile / 2}}, 3 * tile - tile / 2},
        {"undo the last", {first}, {{2, tile}}, 3 * tile},
        {"undo all", {}, {{0, tile}}, 4 * tile},
        {"a tile's edge", {edge}, {{1, tile - tile / 4}}, 4 * tile - tile / 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(scene.set_edits(step.edits));
        EXPECT_FALSE(scene.uploading());
        EXPECT_EQ(scene.store().generation(), generation);
        EXPECT_EQ(scene.store().total(), step.total);
        const Handed handed = hand_over(scene.store(), state);
        EXPECT_EQ(handed.replaced, step.replaced);
        EXPECT_EQ(handed.appended, 0u);
        EXPECT_EQ(scene.store().pendingPoints(), 0u);
    }
}

// What a renderer holds after taking every hand-over: each chunk's points, level by level.
struct Mirror {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<ScenePoint>> levels;
    SceneSyncState state;

    void take(ScenePointStore& store) {
        do {
            ASSERT_TRUE(take_once(store));
        } while (store.pendingPoints() > 0);
    }
    bool take_once(ScenePointStore& store) {
        state.uploads.clear();
        if (!store.syncToRenderer(state, 1'000'000)) return false;
        for (const ChunkUpload& u : state.uploads) {
            std::vector<ScenePoint>& level = levels[{u.chunk, u.level}];
            if (u.replace) level.clear();
            level.resize(std::max<std::size_t>(level.size(), u.first + u.points.size()));
            std::copy(u.points.begin(), u.points.end(), level.begin() + static_cast<std::ptrdiff_t>(u.first));
        }
        return true;
    }
    std::vector<ScenePoint> all() const {
        std::vector<ScenePoint> out;
        for (const auto& [key, points] : levels) out.insert(out.end(), points.begin(), points.end());
        return out;
    }
};

// Points spread evenly at random over the square from -1 to 1 in x and y, on the plane z = 0.
std::vector<Vec3d> scattered_over_the_square(std::size_t count, std::uint64_t seed) {
    std::vector<Vec3d> points(count);
    for (Vec3d& p : points) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        p = {static_cast<double>(seed >> 40) / (1 << 23) - 1.0,
             static_cast<double>(seed >> 16 & 0xffffff) / (1 << 23) - 1.0, 0.0};
    }
    return points;
}

// A selection counted by the tally stands in for its test when an edit is made of it: a delete
// or a keep-only thins the chunks instead of filtering them again, and the undo of a thinning
// puts back only what it took. The view ends up as the filter leaves it, through a sequence of
// edits, undos and a redo, in a cloud large enough to go up in its two passes.
TEST(ResidentEdits, ACountedSelectionEditsAsItsTestWould) {
    const std::vector<Vec3d> points = scattered_over_the_square(1'100'000, 11);
    std::vector<float> intensities(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) intensities[i] = static_cast<float>(i % 97) / 96.0f;
    CloudSelection lasso = square(0.3);
    lasso.brush = {{0.3, 0.3, 0.2, true}};
    CloudSelection wide = square(0.8);
    wide.inverted = true;
    CloudEdit keep_only;
    keep_only.kind = CloudEditKind::KeepOnly;
    keep_only.selection = square(0.6);
    CloudEdit classify;
    classify.kind = CloudEditKind::ClassifyAs;
    classify.classification = 6;
    classify.selection = square(0.7);  // beyond the keep-only square: restored points keep class 6
    const std::vector<CloudEdit> base{classify};
    const std::vector<CloudEdit> one{classify, delete_edit(lasso)};
    const std::vector<CloudEdit> two{classify, delete_edit(lasso), delete_edit(wide)};
    const std::vector<CloudEdit> three{classify, delete_edit(lasso), delete_edit(wide), keep_only};
    struct Step {
        const char* name;
        std::vector<CloudEdit> edits;
        const CloudSelection* counted;  // the selection the tally counted before the step
    };
    const Step steps[] = {
        {"classify", base, &classify.selection},
        {"delete", one, &lasso},
        {"delete outside", two, &wide},
        {"keep only", three, &keep_only.selection},
        {"undo", two, nullptr},
        {"redo", three, &keep_only.selection},
        {"undo again", two, nullptr},
        {"undo the second", one, nullptr},
        {"undo all", {}, nullptr},
    };
    ResidentCloudScene tested, counted;
    Mirror tested_view, counted_view;
    for (auto* scene : {&tested, &counted}) {
        scene->attach(document_of(points, intensities));
        upload_all(*scene);
    }
    tested_view.take(tested.store());
    counted_view.take(counted.store());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::shared_ptr<const KnownSelection> known;
        if (step.counted) {
            const std::vector<CloudEdit> prior(step.edits.begin(), step.edits.end() - 1);
            known = tally_positions(points, {}, prior, step.counted, {0, 0, 0}, 0, nullptr).selected;
            ASSERT_TRUE(known);
        }
        tested.set_edits(step.edits);
        counted.set_edits(step.edits, known);
        tested_view.take(tested.store());
        counted_view.take(counted.store());
        const std::vector<ScenePoint> want = tested_view.all(), got = counted_view.all();
        EXPECT_EQ(tested.store().total(), want.size());
        EXPECT_EQ(counted.store().total(), want.size());
        EXPECT_EQ(counted.store().statistics().count, want.size());
        EXPECT_NEAR(counted.store().statistics().x_sum, tested.store().statistics().x_sum, 1e-3);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(ScenePoint)), 0) << i;
        }
    }
    EXPECT_EQ(counted.store().total(), points.size());
}

// With the work on a worker, edits that come while the upload or an earlier edit is still being
// worked off wait for it, and the newest of them wins: the view ends as the same edits leave it
// when every call does its work at once, through a thinning and the undo that restores it.
TEST(ResidentEdits, WorkOnAWorkerEndsAsTheSameWorkInPlace) {
    const std::vector<Vec3d> points = scattered_over_the_square(1'100'000, 5);
    const CloudEdit first = delete_edit(square(0.3));
    const CloudEdit second = delete_edit(square(0.5));
    const CloudEdit third = delete_edit(box_selection(0.6, 0.9));
    const std::vector<CloudEdit> one{first}, two{first, second}, three{first, second, third};
    const auto counted = [&](const std::vector<CloudEdit>& edits) {
        const std::vector<CloudEdit> prior(edits.begin(), edits.end() - 1);
        return tally_positions(points, {}, prior, &edits.back().selection, {0, 0, 0}, 0, nullptr).selected;
    };
    const auto work_off = [](ResidentCloudScene& scene) {
        while (scene.advance_work().working) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    struct Step {
        const char* name;
        // Given one after the other, each before the work of the one before is done.
        std::vector<std::vector<CloudEdit>> lists;
        bool counted_last;
    };
    const Step steps[] = {
        {"while uploading", {one, two}, false},
        {"a counted delete, then its undo", {three, two}, true},
        {"back to none", {one, {}}, false},
    };
    ResidentCloudScene in_place, on_worker;
    on_worker.work_on_worker();
    Mirror in_place_view, on_worker_view;
    in_place.attach(document_of(points));
    upload_all(in_place);
    in_place_view.take(in_place.store());
    on_worker.attach(document_of(points));
    ASSERT_TRUE(on_worker.advance_work().working);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (std::size_t k = 0; k < step.lists.size(); ++k) {
            const bool last_counted = step.counted_last && k == 0;
            const auto known = last_counted ? counted(step.lists[k]) : nullptr;
            in_place.set_edits(step.lists[k], known);
            on_worker.set_edits(step.lists[k], known);
            EXPECT_TRUE(on_worker.work_pending());
            if (k == 0) on_worker.advance_work();
        }
        work_off(on_worker);
        EXPECT_FALSE(on_worker.work_pending());
        in_place_view.take(in_place.store());
        on_worker_view.take(on_worker.store());
        const std::vector<ScenePoint> want = in_place_view.all(), got = on_worker_view.all();
        EXPECT_EQ(on_worker.store().total(), want.size());
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(ScenePoint)), 0) << i;
        }
    }
    EXPECT_EQ(on_worker.store().total(), points.size());
}

// Takes every hand-over of a scene that works on its worker while it works: a renderer that
// starts over waits for the points the scene makes again. False when it never comes to rest.
bool take_while_working(ResidentCloudScene& scene, Mirror& view) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool working = scene.advance_work().working;
        if (!view.take_once(scene.store())) continue;
        if (!working && !scene.work_pending() && scene.store().pendingPoints() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void expect_same_points(const std::vector<ScenePoint>& got, const std::vector<ScenePoint>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(ScenePoint)), 0) << i;
    }
}

// The points inside a box of each chunk's level 0 as the store counts them, and as a renderer
// counts its own copy.
std::vector<std::uint64_t> store_counts(const ScenePointStore& store, std::uint64_t stride) {
    std::vector<std::uint64_t> counts;
    for (std::uint32_t c = 0; c < store.chunkCount(); ++c)
        counts.push_back(
            store.countInside(c, 0, stride, ~0ULL, {-0.4f, -1.0f, -1.0f}, {0.2f, 0.5f, 1.0f}).value());
    return counts;
}
std::vector<std::uint64_t> mirror_counts(const Mirror& view, std::size_t chunks, std::uint64_t stride) {
    std::array<float, 16> identity{};
    for (std::size_t d = 0; d < 4; ++d) identity[5 * d] = 1.0f;
    std::vector<std::uint64_t> counts;
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const auto found = view.levels.find({c, 0});
        const std::vector<ScenePoint> none;
        const std::vector<ScenePoint>& points = found != view.levels.end() ? found->second : none;
        counts.push_back(count_points_inside(points, identity, stride, points.size(), {-0.4f, -1.0f, -1.0f},
                                             {0.2f, 0.5f, 1.0f}));
    }
    return counts;
}

// A scene on its worker keeps no copy of what its renderer was handed: the store holds no
// points once they are drawn. A renderer that starts over, before or after edits, still gets
// every point, and deletes, undos, a redo, a classification and a keep-only leave the view,
// the counts and the clip-box counts as a scene that keeps its points leaves them.
TEST(ResidentOnWorker, WhatWasDrawnIsHeldOnlyByTheRendererAndARendererStartingOverGetsItAgain) {
    const std::vector<Vec3d> points = scattered_over_the_square(1'100'000, 17);
    std::vector<float> intensities(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) intensities[i] = static_cast<float>(i % 89) / 88.0f;
    CloudEdit classify;
    classify.kind = CloudEditKind::ClassifyAs;
    classify.classification = 2;
    classify.selection = square(0.5);
    CloudEdit keep_only;
    keep_only.kind = CloudEditKind::KeepOnly;
    keep_only.selection = square(0.7);
    const CloudEdit first = delete_edit(square(0.2));
    const CloudEdit second = delete_edit(box_selection(0.3, 0.9));
    const std::vector<CloudEdit> one{first}, two{first, second}, classified{first, second, classify},
        kept{first, second, classify, keep_only};
    struct Step {
        const char* name;
        std::vector<CloudEdit> edits;
        bool counted;       // the tally counted the last edit's selection
        bool new_renderer;  // the view is made again before the edit
    };
    const Step steps[] = {
        {"opened", {}, false, true},       {"delete", one, true, false},
        {"delete more", two, true, false}, {"undo", one, false, false},
        {"redo", two, true, true},         {"classify", classified, false, false},
        {"keep only", kept, true, false},  {"undo the keep-only", classified, false, true},
        {"undo all", {}, false, false},
    };
    ResidentCloudScene held, on_worker;
    on_worker.work_on_worker();
    held.attach(document_of(points, intensities));
    upload_all(held);
    on_worker.attach(document_of(points, intensities));
    Mirror held_view;
    auto view = std::make_unique<Mirror>();
    ASSERT_TRUE(take_while_working(on_worker, *view));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.new_renderer) view = std::make_unique<Mirror>();
        std::shared_ptr<const KnownSelection> known;
        if (step.counted) {
            const std::vector<CloudEdit> prior(step.edits.begin(), step.edits.end() - 1);
            known = tally_positions(points, {}, prior, &step.edits.back().selection, {0, 0, 0}, 0, nullptr)
                        .selected;
        }
        held.set_edits(step.edits, known);
        on_worker.set_edits(step.edits, known);
        held_view.take(held.store());
        ASSERT_TRUE(take_while_working(on_worker, *view));
        EXPECT_EQ(on_worker.store().heldPoints(), 0u);
        ASSERT_NO_FATAL_FAILURE(expect_same_points(view->all(), held_view.all()));
        EXPECT_EQ(on_worker.store().total(), held.store().total());
        EXPECT_EQ(on_worker.store().statistics().count, held.store().statistics().count);
        EXPECT_NEAR(on_worker.store().statistics().x_sum, held.store().statistics().x_sum, 1e-3);
        for (const std::uint64_t stride : {1u, 3u}) {
            EXPECT_EQ(mirror_counts(*view, on_worker.store().chunkCount(), stride),
                      store_counts(held.store(), stride));
        }
    }
    EXPECT_EQ(on_worker.store().total(), points.size());
}

// What a renderer was handed stays its own whichever goes first, the renderer or the scene.
TEST(ResidentOnWorker, HandedPointsOutliveTheScene) {
    const std::vector<Vec3d> points = scattered_over_the_square(200'000, 23);
    Mirror reference;
    {
        ResidentCloudScene held;
        held.attach(document_of(points));
        upload_all(held);
        reference.take(held.store());
    }
    SceneSyncState renderer;
    {
        auto scene = std::make_unique<ResidentCloudScene>();
        scene->work_on_worker();
        scene->attach(document_of(points));
        while (scene->advance_work().working) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Handed, not yet uploaded, when the scene goes.
        ASSERT_TRUE(scene->store().syncToRenderer(renderer, 1'000'000));
        EXPECT_EQ(scene->store().heldPoints(), 0u);
    }
    std::vector<ScenePoint> handed;
    for (const ChunkUpload& u : renderer.uploads)
        handed.insert(handed.end(), u.points.begin(), u.points.end());
    ASSERT_NO_FATAL_FAILURE(expect_same_points(handed, reference.all()));
}

// One block whose first and second halves lie at the two ends of the view, as a strip-ordered
// file's block does: a selection in the gap between them reaches neither half, so the block's
// chunk stays as it is, while one over a half replaces it.
TEST(ResidentEdits, ASelectionBetweenTheRunsOfABlockLeavesItsChunkAlone) {
    std::vector<Vec3d> points;
    constexpr int half = 20'000;
    for (int i = 0; i < 2 * half; ++i) {
        const double x = (i < half ? -0.9 : 0.7) + 0.2 * (i % 200) / 200.0;
        points.push_back({x, -0.1 + 0.2 * ((i / 200) % 100) / 100.0, 0.5});
    }
    ResidentCloudScene scene;
    scene.attach(document_of(points));
    upload_all(scene);
    ASSERT_EQ(scene.store().chunkCount(), 1u);
    SceneSyncState state;
    while (scene.store().pendingPoints() > 0) hand_over(scene.store(), state);

    ASSERT_TRUE(scene.set_edits({delete_edit(box_selection(-0.3, 0.3))}));
    EXPECT_TRUE(hand_over(scene.store(), state).replaced.empty());
    EXPECT_EQ(scene.store().total(), 2u * half);

    ASSERT_TRUE(scene.set_edits({delete_edit(box_selection(0.6, 1.0))}));
    const Handed handed = hand_over(scene.store(), state);
    EXPECT_EQ(handed.replaced, (std::map<std::uint32_t, std::uint64_t>{{0, half}}));
    EXPECT_EQ(scene.store().total(), std::uint64_t{half});
}

TEST(ResidentEdits, AnEditDuringTheUploadReachesTheBlocksStillToCome) {
    ResidentCloudScene scene;
    scene.attach(document_of(four_tiles()));
    ASSERT_GT(scene.upload_next_batch(), 0u);  // tile 0 is up
    ASSERT_TRUE(scene.set_edits({delete_edit(box_selection(-1.0, 1.0))}));
    upload_all(scene);
    EXPECT_EQ(scene.store().total(), 0u);
}

TEST(ResidentEdits, SelectionsThatCannotReachABoxSaySo) {
    const CloudSelection s = box_selection(-0.5, 0.5);
    EXPECT_TRUE(s.may_select_within({-0.1, -0.1, 0}, {0.1, 0.1, 1}));
    EXPECT_TRUE(s.may_select_within({0.4, 0.4, 0}, {0.9, 0.9, 1}));  // overlaps a corner
    EXPECT_FALSE(s.may_select_within({0.6, -0.1, 0}, {0.9, 0.1, 1}));
    EXPECT_FALSE(s.may_select_within({1, 1, 1}, {0, 0, 0}));  // an empty box
    CloudSelection inverted = s;
    inverted.inverted = true;
    EXPECT_TRUE(inverted.may_select_within({0.6, -0.1, 0}, {0.9, 0.1, 1}));
    CloudSelection brushed = s;
    brushed.brush.push_back({0.8, 0.0, 0.05, true});
    EXPECT_TRUE(brushed.may_select_within({0.7, -0.1, 0}, {0.9, 0.1, 1}));
    // A box that reaches behind the eye of a perspective view cannot be told apart.
    CloudSelection perspective = s;
    perspective.view_projection[11] = -1.0;  // w = -z
    perspective.view_projection[15] = 0.0;
    EXPECT_TRUE(perspective.may_select_within({5, 5, -1}, {6, 6, 1}));
    EXPECT_FALSE(perspective.may_select_within({5, 5, -2}, {6, 6, -1}));
}

TEST(ResidentCloudScene, TheFirstSixteenthOfALargeCloudSpansTheWholeCloud) {
    // Over a million points along x in file order: once a sixteenth of them is up, the chunks
    // already reach from one end to the other, so the first frames show the whole cloud thinned.
    const std::size_t n = 1'200'000;
    std::vector<Vec3d> points(n);
    for (std::size_t i = 0; i < n; ++i) points[i] = {double(i) / n * 1000.0, 0.0, 0.0};
    ResidentCloudScene scene;
    scene.attach(document_of(std::move(points)));
    while (scene.uploaded() < n / 16) ASSERT_GT(scene.upload_next_batch(), 0u);
    SceneSyncState state;
    ASSERT_TRUE(scene.store().syncToRenderer(state, 10'000'000));
    float low = 1e9f, high = -1e9f;
    for (const ChunkHeaderUpdate& header : state.headers) {
        low = std::min(low, header.bounds_min[0]);
        high = std::max(high, header.bounds_max[0]);
    }
    EXPECT_GT(high - low, 990.0f);
    upload_all(scene);
    EXPECT_EQ(scene.store().total(), n);
}

// A tree of a root with eight children over [0, 8]^3, children counts given per octant.
CloudLodTree tree_with(std::uint32_t root_points, const std::array<std::uint32_t, 8>& child_points) {
    CloudLodTree tree;
    tree.is_open = true;
    tree.bounds.min = {0, 0, 0};
    tree.bounds.max = {8, 8, 8};
    LodNode root;
    root.edge = 8;
    root.point_count = root_points;
    tree.nodes.push_back(root);
    for (int o = 0; o < 8; ++o) {
        LodNode child;
        child.depth = 1;
        child.edge = 4;
        child.origin = {4.0 * (o & 1), 4.0 * ((o >> 1) & 1), 4.0 * ((o >> 2) & 1)};
        child.point_count = child_points[static_cast<std::size_t>(o)];
        tree.nodes[0].children[static_cast<std::size_t>(o)] = o + 1;
        tree.nodes.push_back(child);
    }
    tree.node_count = 9;
    return tree;
}

LodView whole_view() {
    LodView view;
    for (int i : {0, 5, 10}) view.view_projection[static_cast<std::size_t>(i)] = 1.0 / 8;
    view.viewport_height = 800;
    view.ortho_height = 8;
    return view;
}

PointChunk points_of(const LodNode& node) {
    PointChunk c;
    for (std::uint32_t i = 0; i < node.point_count; ++i) {
        const double f = (i + 0.5) / node.point_count;
        c.positions.push_back({node.origin[0] + f * node.edge, node.origin[1] + 0.5 * node.edge,
                               node.origin[2] + 0.5 * node.edge});
    }
    return c;
}

void stream_everything(StreamedCloudScene& scene) {
    for (int guard = 0; guard < 100000 && scene.has_pending(); ++guard) {
        if (const auto node = scene.next_node_to_load()) {
            scene.store_node(*node, points_of(scene.tree().nodes[static_cast<std::size_t>(*node)]));
        }
        if (scene.upload_next_batch() == 0 && !scene.next_node_to_load()) drain(scene.store());
    }
}

TEST(StreamedCloudScene, FirstRequestRestartsAndARepeatQueuesNothing) {
    StreamedCloudScene scene;
    EXPECT_FALSE(scene.request_view(whole_view(), false));
    scene.attach(tree_with(10, {5, 5, 5, 5, 5, 5, 5, 5}), {});
    EXPECT_EQ(scene.render_origin(), (Vec3d{4, 4, 4}));
    EXPECT_TRUE(scene.request_view(whole_view(), false));
    EXPECT_EQ(scene.queue().size(), 9u);
    stream_everything(scene);
    EXPECT_EQ(scene.shown_points(), 50u);
    EXPECT_FALSE(scene.request_view(whole_view(), false));
}

// A preview is drawn about the origin its bounds give and stays on show until the first batch of
// the attached tree goes up, so no frame between the two is empty; where the tree's origin is
// another, or the view selects nothing, it goes at once.
TEST(StreamedCloudScene, APreviewStaysOnShowUntilTheTreesFirstBatch) {
    struct Case {
        const char* name;
        std::optional<DeclaredBounds> declared;
        bool view_sees_nothing;
        Vec3d preview_origin;
        bool kept_after_attach;
    };
    const Case cases[] = {
        {"declared_as_the_tree", DeclaredBounds{{0, 0, 0}, {8, 8, 8}}, false, {4, 4, 4}, true},
        {"declared_elsewhere", DeclaredBounds{{0, 0, 0}, {10, 10, 10}}, false, {5, 5, 5}, false},
        {"framed_by_the_first_piece", std::nullopt, false, {2, 3, 3}, false},
        {"view_sees_nothing", DeclaredBounds{{0, 0, 0}, {8, 8, 8}}, true, {4, 4, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamedCloudScene scene;
        scene.begin_preview(c.declared);
        PointChunk piece;
        piece.positions = {{1, 2, 3}, {3, 4, 3}};
        scene.add_preview_points(piece);
        EXPECT_TRUE(scene.previewing());
        EXPECT_EQ(scene.preview_points(), 2u);
        EXPECT_EQ(scene.render_origin(), c.preview_origin);
        const std::vector<ScenePoint> shown = handed_points(scene.store());
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_FLOAT_EQ(shown[0].x, static_cast<float>(1 - c.preview_origin[0]));
        EXPECT_FLOAT_EQ(shown[1].y, static_cast<float>(4 - c.preview_origin[1]));
        // The renderer holds what it was handed; the store counts what it still holds.
        scene.add_preview_points(piece);
        ASSERT_EQ(scene.store().pendingPoints(), 2u);

        scene.attach(tree_with(10, {5, 5, 5, 5, 5, 5, 5, 5}), {});
        EXPECT_FALSE(scene.previewing());
        LodView view = whole_view();
        if (c.view_sees_nothing) {
            view.clip_enabled = true;
            view.clip_min = {20, 20, 20};
            view.clip_max = {30, 30, 30};
        }
        scene.request_view(view, false);
        EXPECT_EQ(scene.store().pendingPoints(), c.kept_after_attach ? 2u : 0u);
        if (c.view_sees_nothing) continue;
        scene.store_node(0, points_of(scene.tree().nodes[0]));
        EXPECT_EQ(scene.upload_next_batch(), 10u);
        EXPECT_EQ(scene.store().pendingPoints(), 10u);
    }
}

// The preview is scaled by its first piece's intensities until the first pass knows the whole
// range; then it is shaded again, at once or a piece a slice, and later pieces too, as the tree's
// levels shade the same values, so that nothing changes colour when the levels take over.
TEST(StreamedCloudScene, APreviewIsShadedAsTheLevelsOnceTheIntensityRangeIsKnown) {
    const std::vector<float> values = {400, 500, 0, 1000, 250};
    for (const bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "a piece a slice" : "at once");
        StreamedCloudScene scene;
        scene.begin_preview(DeclaredBounds{{0, 0, 0}, {8, 8, 8}});
        PointChunk narrow;  // its range, 400..500, is not the cloud's
        narrow.positions = {{1, 1, 1}, {2, 2, 2}};
        narrow.intensities = {values[0], values[1]};
        PointChunk wide;
        wide.positions = {{3, 3, 3}, {5, 5, 5}};
        wide.intensities = {values[2], values[3]};
        PointChunk later;
        later.positions = {{6, 6, 6}};
        later.intensities = {values[4]};
        scene.add_preview_points(narrow);
        scene.add_preview_points(wide);
        handed_points(scene.store());  // the renderer holds the first shading
        scene.scale_preview_intensities(0, 1000);
        const auto until = sliced ? std::chrono::steady_clock::time_point::min()
                                  : std::chrono::steady_clock::time_point::max();
        int slices = 1;
        while (scene.reshade_preview(until)) ++slices;
        EXPECT_EQ(slices, sliced ? 2 : 1);
        scene.add_preview_points(later);
        const std::vector<ScenePoint> preview = handed_points(scene.store());

        CloudLodTree tree = tree_with(5, {0, 0, 0, 0, 0, 0, 0, 0});
        tree.has_intensity = true;
        tree.intensity_min = 0;
        tree.intensity_max = 1000;
        scene.attach(std::move(tree), {});
        scene.request_view(whole_view(), false);
        PointChunk level = points_of(scene.tree().nodes[0]);
        level.intensities = values;
        scene.store_node(0, std::move(level));
        ASSERT_EQ(scene.upload_next_batch(), 5u);
        const std::vector<ScenePoint> levels = handed_points(scene.store());

        ASSERT_EQ(preview.size(), values.size());
        ASSERT_EQ(levels.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(values[i]);
            EXPECT_EQ(preview[i].intensity, levels[i].intensity);
        }
    }
}

TEST(StreamedCloudScene, RestartsOnlyWhenOverAQuarterIsStale) {
    struct Case {
        std::uint32_t low_x, high_x;
        bool restarts;
    };
    for (const Case c : {Case{30, 70, true}, Case{20, 80, false}}) {
        StreamedCloudScene scene;
        scene.attach(
            tree_with(0, {c.low_x, c.high_x, c.low_x, c.high_x, c.low_x, c.high_x, c.low_x, c.high_x}), {});
        scene.request_view(whole_view(), false);
        stream_everything(scene);
        ASSERT_EQ(scene.shown_points(), 400u);
        LodView half = whole_view();
        half.clip_enabled = true;
        half.clip_min = {4.5, 0, 0};
        half.clip_max = {8, 8, 8};
        EXPECT_EQ(scene.request_view(half, false), c.restarts);
        EXPECT_EQ(scene.shown_points(), c.restarts ? 0u : 400u);
    }
}

TEST(StreamedCloudScene, BatchesRespectThePendingLimit) {
    StreamedCloudScene scene;
    scene.attach(tree_with(60'000, {0, 0, 0, 0, 0, 0, 0, 0}), {});
    scene.request_view(whole_view(), false);
    const auto root = scene.next_node_to_load();
    ASSERT_EQ(root, 0);
    scene.store_node(0, points_of(scene.tree().nodes[0]));
    EXPECT_EQ(scene.upload_next_batch(), 25'000u);
    EXPECT_EQ(scene.upload_next_batch(), 25'000u);
    std::vector<Vec3d> filler(440'000);
    scene.store().appendBatch(filler, {}, 0, {}, {}, {});  // 490,000 now wait for the renderer
    EXPECT_EQ(scene.upload_next_batch(), 10'000u);
    EXPECT_TRUE(scene.is_shown(0));
    EXPECT_NE(scene.queue().front(), 0);
    EXPECT_TRUE(scene.page_cached(0));  // the head slot's points moved into the page cache
}

TEST(StreamedCloudScene, FullStoreBlocksUploads) {
    StreamedCloudScene scene;
    scene.attach(tree_with(100, {0, 0, 0, 0, 0, 0, 0, 0}), {});
    scene.request_view(whole_view(), false);
    scene.store_node(0, points_of(scene.tree().nodes[0]));
    std::vector<Vec3d> filler(500'000);
    scene.store().appendBatch(filler, {}, 0, {}, {}, {});
    EXPECT_EQ(scene.upload_next_batch(), 0u);
}

TEST(StreamedCloudScene, EditsRestartAndDeletedPointsAreNeitherShownNorPicked) {
    StreamedCloudScene scene;
    scene.attach(tree_with(128, {0, 0, 0, 0, 0, 0, 0, 0}), {});
    scene.request_view(whole_view(), false);
    stream_everything(scene);
    EXPECT_FALSE(scene.set_edits({}));
    CloudEdit labelled;
    labelled.kind = CloudEditKind::ClassifyByMap;
    labelled.label = "x";
    EXPECT_TRUE(scene.set_edits({labelled}));
    stream_everything(scene);
    // Points lie along x at y = z = 4, spaced 8/128: delete the one nearest x = 4.
    const double target = 4.0 + 0.5 * 8.0 / 128;  // point 64
    CloudSelection s;
    s.voxels = VoxelSet{0.01, {voxel_key(0.01, {target, 4, 4})}};
    ASSERT_TRUE(scene.set_edits({delete_edit(s)}));
    stream_everything(scene);
    EXPECT_EQ(scene.store().total(), 127u);
    const Vec3d o = scene.render_origin();
    const auto hit = scene.pick({target - o[0], 4 - o[1], 10 - o[2]}, {0, 0, -1});
    ASSERT_TRUE(hit);
    EXPECT_NE(hit->position[0], target - o[0]);
}

TEST(StreamedCloudScene, PickDistanceLimitIsOneAndAHalfGridSteps) {
    StreamedCloudScene scene;
    scene.attach(tree_with(1, {0, 0, 0, 0, 0, 0, 0, 0}), {});
    scene.request_view(whole_view(), false);
    PointChunk one;
    one.positions = {{4, 4, 4}};
    one.intensities = {7.0f};
    for (int guard = 0; guard < 100 && scene.has_pending(); ++guard) {
        if (const auto node = scene.next_node_to_load())
            scene.store_node(*node, *node == 0 ? one : PointChunk{});
        scene.upload_next_batch();
    }
    ASSERT_FALSE(scene.has_pending());
    const double r = 8.0 / 128;
    const Vec3d o = scene.render_origin();
    const auto near = scene.pick({4 + 1.49 * r - o[0], 4 - o[1], 9 - o[2]}, {0, 0, -1});
    ASSERT_TRUE(near);
    EXPECT_DOUBLE_EQ(near->spacing, r);
    EXPECT_EQ(near->intensity, 7.0f);
    EXPECT_EQ(near->colour, (Vec3f{1, 1, 1}));
    EXPECT_FALSE(scene.pick({4 + 1.51 * r - o[0], 4 - o[1], 9 - o[2]}, {0, 0, -1}));
    EXPECT_FALSE(scene.pick({4 - o[0], 4 - o[1], 9 - o[2]}, {0, 0, 0}));
    EXPECT_FALSE(scene.pick({4 - o[0], 4 - o[1], 9 - o[2]}, {0, 0, 1}));  // behind the origin
    const ResidentSummary tally = scene.tally_selection(nullptr, 10);
    EXPECT_EQ(tally.kept_points, 1u);
}

TEST(StreamedCloudScene, UnreadableNodeIsSkippedOnce) {
    StreamedCloudScene scene;
    CloudLodTree tree = tree_with(10, {5, 0, 0, 0, 0, 0, 0, 0});
    tree.pages_path = "/nonexistent/pages.bin";
    tree.node_pages.resize(9);
    scene.attach(std::move(tree), {});
    scene.request_view(whole_view(), false);
    const StreamSliceResult slice = scene.stream_slice(std::chrono::milliseconds(50));
    EXPECT_EQ(slice.read_failures, 2u);  // root and the one child with points
    EXPECT_EQ(slice.last_error, "cannot read viewer cache pages");
    EXPECT_EQ(scene.skipped_nodes(), 2u);
    EXPECT_FALSE(scene.next_node_to_load());
    EXPECT_FALSE(scene.request_view(whole_view(), false));  // not queued again
}

}  // namespace
}  // namespace zavrin::desktop
