// A streamed scene over a real cache of a synthetic LAS file: view requests, restarts, chunked
// upload to a renderer that takes 250,000 points a frame, and picking. The CI case uses 2 M
// points; the soak case (label "soak") 50 M.

#include "cloud_edit/streamed_cloud_scene.hpp"
#include "memory_point_source.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "synthetic_las.hpp"
#include "viewer_cache/lod_cache_build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace zavrin::desktop {
namespace {

// Column-major perspective view-projection looking from eye towards target (z up).
Matrix4d look_at(const Vec3d& eye, const Vec3d& target, double fov, double aspect, double near, double far) {
    auto sub = [](const Vec3d& a, const Vec3d& b) { return Vec3d{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto cross = [](const Vec3d& a, const Vec3d& b) {
        return Vec3d{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto norm = [](Vec3d v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return Vec3d{v[0] / l, v[1] / l, v[2] / l};
    };
    auto dot = [](const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const Vec3d f = norm(sub(target, eye));
    const Vec3d s = norm(cross(f, {0, 0, 1}));
    const Vec3d u = cross(s, f);
    Matrix4d view{s[0], u[0], -f[0], 0, s[1],         u[1],         -f[1],       0,
                  s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
    const double t = 1.0 / std::tan(fov / 2);
    Matrix4d proj{t / aspect,
                  0,
                  0,
                  0,
                  0,
                  t,
                  0,
                  0,
                  0,
                  0,
                  (far + near) / (near - far),
                  -1,
                  0,
                  0,
                  2 * far * near / (near - far),
                  0};
    Matrix4d out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) out[4 * c + r] += proj[4 * k + r] * view[4 * c + k];
    return out;
}

LodView perspective(const Vec3d& eye, const Vec3d& target) {
    LodView view;
    view.eye = eye;
    view.view_projection = look_at(eye, target, 0.7853981633974483, 1.5, 1.0, 1e5);
    view.viewport_height = 1000;
    return view;
}

struct Renderer {
    SceneSyncState state;
    std::uint64_t received = 0;
    void frame(ScenePointStore& store) {
        if (store.syncToRenderer(state, 250'000)) {
            for (const auto& u : state.uploads) received += u.points.size();
            state.uploads.clear();
            state.headers.clear();
        }
    }
};

// Runs streaming slices and renderer frames until the scene has nothing left to do.
void stream_until_idle(StreamedCloudScene& scene, Renderer& renderer) {
    for (int frame = 0; frame < 100'000; ++frame) {
        const StreamSliceResult slice = scene.stream_slice(std::chrono::milliseconds(10));
        EXPECT_EQ(slice.read_failures, 0u) << slice.last_error;
        renderer.frame(scene.store());
        if (!scene.has_pending() && scene.store().pendingPoints() == 0) return;
    }
    ADD_FAILURE() << "streaming never finished";
}

void run_scenario(std::uint64_t points) {
    const testing::ScratchDir scratch("scenario");
    const auto& dir = scratch.path();
    const auto las = dir / "terrain.las";
    ASSERT_TRUE(testing::write_synthetic_las(las, points));
    PointStreamOpenResult opened = open_point_stream(las, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    const auto cache = dir / "cache";
    LodBuildOptions options;
    options.memory_budget = 256ULL << 20;
    const LodBuildResult built = build_lod_cache(*opened.stream, cache, options, {});
    ASSERT_TRUE(built.ok) << built.error;
    EXPECT_EQ(built.stored_points + built.dropped_points, points);
    CloudLodTree tree;
    std::string error;
    ASSERT_TRUE(open_lod_cache(cache, las, tree, error)) << error;
    EXPECT_TRUE(tree.has_intensity && tree.has_classification && tree.has_returns);

    StreamedCloudScene scene;
    StreamSettings settings;
    settings.point_budget = 2'000'000;
    settings.cache_budget = 128ULL << 20;
    scene.attach(std::move(tree), settings);
    const Vec3d o = scene.render_origin();
    const Vec3d centre{testing::synthetic_origin_x + 1000, testing::synthetic_origin_y + 1000, 100};
    Renderer renderer;

    // Overview from high above: coarse nodes of the whole area.
    ASSERT_TRUE(scene.request_view(perspective({centre[0] - 1500, centre[1] - 1500, 2500}, centre), false));
    stream_until_idle(scene, renderer);
    EXPECT_LE(scene.selection().total_points, settings.point_budget);
    EXPECT_EQ(scene.shown_points(), scene.selection().total_points);
    EXPECT_EQ(renderer.received, scene.selection().total_points);

    // Pick straight down onto a point of the deepest shown node: the hit lies within the pick
    // tolerance of the ray, on the ground or on vegetation above it.
    std::int32_t deepest = -1;
    for (std::uint32_t node : scene.selection().nodes) {
        const auto id = static_cast<std::int32_t>(node);
        if (scene.is_shown(id) && scene.page_cached(id) && scene.tree().nodes[node].point_count > 0 &&
            (deepest < 0 ||
             scene.tree().nodes[node].depth > scene.tree().nodes[static_cast<std::size_t>(deepest)].depth)) {
            deepest = id;
        }
    }
    ASSERT_GE(deepest, 0);
    PointChunk target_page;
    ASSERT_TRUE(scene.tree().read_node(static_cast<std::uint32_t>(deepest), target_page, error)) << error;
    const Vec3d spot = target_page.positions.front();
    const auto hit = scene.pick({spot[0] - o[0], spot[1] - o[1], 400 - o[2]}, {0, 0, -1});
    ASSERT_TRUE(hit);
    const double hit_z = hit->position[2] + o[2];
    EXPECT_NEAR(hit->position[0] + o[0], spot[0], 1.5 * hit->spacing + 1e-6);
    EXPECT_GE(hit_z, testing::synthetic_ground(spot[0] - testing::synthetic_origin_x,
                                               spot[1] - testing::synthetic_origin_y) -
                         1.0);

    // Close to the ground: finer nodes come in; a big change of view restarts.
    const std::uint64_t received_before = renderer.received;
    scene.request_view(
        perspective({centre[0] + 50, centre[1] + 50, 130}, {centre[0] + 300, centre[1] + 300, 100}), false);
    stream_until_idle(scene, renderer);
    EXPECT_GT(renderer.received, received_before);
    EXPECT_LE(scene.selection().total_points, settings.point_budget);

    // Forced restart on a display-detail change, then an edit that deletes the vegetation class
    // region around the centre: deleted points are neither shown nor picked.
    settings.min_projected_size = 0.0;
    settings.point_budget = 1'000'000;
    scene.set_display_lod(settings);
    ASSERT_TRUE(scene.request_view(perspective({centre[0] - 1500, centre[1] - 1500, 2500}, centre), true));
    stream_until_idle(scene, renderer);
    EXPECT_LE(scene.shown_points(), 1'000'000u);
    CloudEdit remove;
    remove.kind = CloudEditKind::Delete;
    remove.selection.band = PlaneBand{{0, 0, 1}, {0, 0, 0}, 1e6};
    remove.selection.polygon = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    remove.selection.view_projection = identity_matrix();
    remove.selection.view_projection[12] = -spot[0];
    remove.selection.view_projection[13] = -spot[1];
    for (int i : {0, 5})
        remove.selection.view_projection[static_cast<std::size_t>(i)] = 1.0 / 20;  // 40 m square
    remove.selection.view_projection[12] /= 20;
    remove.selection.view_projection[13] /= 20;
    ASSERT_TRUE(scene.set_edits({remove}));
    stream_until_idle(scene, renderer);
    EXPECT_LT(scene.store().total(), scene.shown_points());
    // Coarse nodes pick with a wide tolerance, so a hit may remain: never one that was deleted.
    if (const auto after = scene.pick({spot[0] - o[0], spot[1] - o[1], 400 - o[2]}, {0, 0, -1})) {
        const double dx = std::abs(after->position[0] + o[0] - spot[0]);
        const double dy = std::abs(after->position[1] + o[1] - spot[1]);
        EXPECT_TRUE(dx > 20.0 || dy > 20.0) << dx << " " << dy;
    }
    const ResidentSummary tally = scene.tally_selection(&remove.selection, 1000);
    EXPECT_EQ(tally.selected_points, 0u);
    EXPECT_GT(tally.kept_points, 0u);
}

// The point count and the test's name come from the build target (CI size or soak size).
TEST(StreamedScenario, ZAVRIN_SCENARIO_NAME) {
    run_scenario(ZAVRIN_SCENARIO_POINTS);
}

}  // namespace
}  // namespace zavrin::desktop
