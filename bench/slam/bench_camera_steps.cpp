// The two camera steps per frame at 1280 x 720 over a rendered textured room, the camera
// walking forwards and back so that consecutive frames always overlap. Every frame starts from
// a filter pose that is wrong by a few centimetres, so no update runs on a converged state.
// The in-run baseline is the grey pyramid that every frame costs before either step.
#include "slam/frame_tracking.hpp"
#include "slam/textured_scene.hpp"
#include "slam/visual_map_step.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace zavrin::slam {
namespace {

constexpr int kFrames = 12;
// Four times the texture of the tests' 320-pixel camera, for a camera of four times the pixels.
constexpr double kTextureScale = 4.0;

// truth[k] and frames[k] belong together: the frame is rendered from exactly that pose. Member
// order matters, since geometry is built from planes and the constructor body uses planes, camera
// and body_from_camera.
struct Course {
    std::vector<testing::ScenePlane> planes = testing::room_corner();
    camera::CameraModel camera = testing::scene_camera(1280, 720);
    Eigen::Matrix4d body_from_camera = testing::forward_looking_camera();
    VoxelMap geometry = testing::scene_geometry(planes, 0.05);
    std::vector<LioState> truth;
    std::vector<CameraObservation> frames;

    Course() {
        for (int k = 0; k < kFrames; ++k) {
            LioState s;
            // Small steps keep the views overlapping: about 4 cm per frame, 0.44 m along x by the
            // last one, with frames 50 ms apart.
            s.position = Vector3d(0.04 * k, 0.015 * k, -0.005 * k);
            s.rotation = so3_exp(Vector3d(0.002 * k, -0.003 * k, 0.05 + 0.004 * k));
            s.time_ns = static_cast<std::uint64_t>(k) * 50'000'000;
            truth.push_back(s);
            frames.push_back(testing::scene_frame(planes, camera, s, body_from_camera,
                                                  static_cast<std::int64_t>(s.time_ns), kTextureScale));
        }
    }

    // Forwards then back along the course: 0, 1, ..., 11, 10, ..., 1, 0, 1, ...
    int frameAt(std::int64_t i) const {
        // The period is 22, as the two end frames are not repeated: i = 11 gives 11, i = 12 gives
        // 22 - 12 = 10, i = 21 gives 1 and i = 22 is back at 0.
        const std::int64_t period = 2 * (kFrames - 1);
        const std::int64_t k = i % period;
        return static_cast<int>(k < kFrames ? k : period - k);
    }

    // Offsets the true pose by about 3.9 cm and 0.0054 rad (0.3 degrees). The sign flips with i,
    // so consecutive frames start wrong in opposite directions. The rotation error is applied on
    // the right, that is in the body frame.
    LioState wrongStart(int k, std::int64_t i) const {
        LioState s = truth[static_cast<std::size_t>(k)];
        const double sign = (i % 2) ? 1.0 : -1.0;
        s.position += sign * Vector3d(0.03, -0.02, 0.015);
        s.rotation = s.rotation * so3_exp(sign * Vector3d(0.003, 0.002, -0.004));
        return s;
    }
};

const Course& course() {
    // Rendering twelve frames is slow, so it is done once and shared; each benchmark fetches the
    // course before its loop to keep this out of the timing.
    static const Course c;
    return c;
}

// Standard deviations of 0.1 m and about 0.032 rad, well above the errors wrongStart adds. A
// tighter prior would hold the filter near the wrong pose and leave the image rows little to
// correct.
FilterParams loose_prior() {
    FilterParams params;
    params.initial_position_variance = 0.01;
    params.initial_rotation_variance = 0.001;
    return params;
}

void BM_GreyPyramidBaseline(benchmark::State& state) {
    const Course& c = course();
    std::int64_t i = 0;
    for (auto _ : state) {
        // Rebuilds from the first level of a pyramid the stored frame already holds, so rendering
        // plays no part in this time.
        camera::ImagePyramid p =
            camera::build_image_pyramid(c.frames[static_cast<std::size_t>(c.frameAt(i++))].pyramid[0], 3);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GreyPyramidBaseline)->Unit(benchmark::kMillisecond);

void BM_FrameTrackingStep(benchmark::State& state) {
    const Course& c = course();
    TrackingParams params;
    params.body_from_camera = c.body_from_camera;
    FrameTrackingStep step(params);
    ErrorStateFilter filter(loose_prior());
    filter.reset(c.truth[0]);
    // The first frame is processed untimed, so that the timed calls follow a frame already seen.
    // The loop then begins at i = 1.
    step.process(c.frames[0], filter, c.geometry);
    std::int64_t i = 1;
    double tracks = 0.0;
    double seeded = 0.0;
    for (auto _ : state) {
        const int k = c.frameAt(i);
        // The step keeps its state from frame to frame, but the filter is reset each time so that
        // neither a converged pose nor a shrunken covariance carries over. The same i must pick
        // both the frame and the start error, so it is incremented only afterwards.
        filter.reset(c.wrongStart(k, i));
        ++i;
        const TrackingStepResult r = step.process(c.frames[static_cast<std::size_t>(k)], filter, c.geometry);
        tracks += static_cast<double>(r.observed_tracks);
        seeded += static_cast<double>(r.new_tracks);
    }
    // Sums divided by the iteration count: 100, 110 and 90 tracks over three iterations report
    // 100.
    state.counters["observed_tracks"] = benchmark::Counter(tracks, benchmark::Counter::kAvgIterations);
    state.counters["new_tracks"] = benchmark::Counter(seeded, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameTrackingStep)->Unit(benchmark::kMillisecond);

void BM_VisualMapStep(benchmark::State& state) {
    const Course& c = course();
    VisualStepParams params;
    params.body_from_camera = c.body_from_camera;
    // The step is const here; what carries over between frames sits in the map, which is passed in
    // and is not cleared between iterations.
    const VisualMapStep step(params);
    VisualMap map;
    ErrorStateFilter filter(loose_prior());
    filter.reset(c.truth[0]);
    step.process(c.frames[0], filter, map, c.geometry);
    std::int64_t i = 1;
    double rows = 0.0;
    for (auto _ : state) {
        const int k = c.frameAt(i);
        filter.reset(c.wrongStart(k, i));
        ++i;
        const VisualStepResult r =
            step.process(c.frames[static_cast<std::size_t>(k)], filter, map, c.geometry);
        rows += static_cast<double>(r.observations);
    }
    state.counters["rows"] = benchmark::Counter(rows, benchmark::Counter::kAvgIterations);
    // The map's size after the last iteration, not an average, so it can depend on how many
    // iterations ran.
    state.counters["patches"] = static_cast<double>(map.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VisualMapStep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zavrin::slam
