// The per-frame and per-point camera work: JPEG encoding of a grabbed frame (the camera
// thread, 30 frames a second), decoding to luma, and projecting map points through the lens
// (the colouring of every camera frame), each over distinct inputs. The baselines in the same
// run: decoding without the luma pass, and projecting without the lens.

#include "camera/camera_frame_codec.hpp"
#include "camera/camera_model.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace zavrin::camera {
namespace {

// The benchmarks cycle through this many inputs, so consecutive iterations never work on the same
// frame. At 1280 x 720 the raw set takes about 44 MB.
constexpr std::size_t kDistinctFrames = 16;

// Smooth gradients with noise, so the JPEG coder has a camera-like amount of detail.
std::vector<CameraFrame> raw_frames(std::uint32_t width, std::uint32_t height) {
    // The fixed seed gives each benchmark of one size the same frames.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<CameraFrame> frames(kDistinctFrames);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        CameraFrame& frame = frames[f];
        frame.width = width;
        frame.height = height;
        frame.pixel_format = PixelFormat::Bgr8;
        frame.bytes.resize(std::size_t(width) * height * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                for (std::uint32_t c = 0; c < 3; ++c) {
                    // The frame number shifts the pattern, so no two of the 16 frames share a
                    // gradient. For x 100, y 50, channel 1 and frame 2 the sum is 200 + 100 + 74 =
                    // 374, which wraps to 118.
                    const int base = int((x * (c + 1) + y * (3 - c) + f * 37) % 256);
                    // Without the clamp, 250 plus a noise of 12 would wrap to 6 in the byte
                    // instead of stopping at 255.
                    frame.bytes[(std::size_t(y) * width + x) * 3 + c] =
                        std::uint8_t(std::clamp(base + noise(random), 0, 255));
                }
            }
        }
    }
    return frames;
}

// Encodes with the same setting as BM_EncodeJpeg, and its callers run it before their timed loop,
// so the decoding times contain no encoding.
std::vector<CameraFrame> jpeg_frames(std::uint32_t width, std::uint32_t height) {
    std::vector<CameraFrame> frames;
    for (const CameraFrame& raw : raw_frames(width, height)) frames.push_back(*encode_frame_jpeg(raw, 90));
    return frames;
}

void BM_EncodeJpeg(benchmark::State& state) {
    const std::vector<CameraFrame> frames =
        raw_frames(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_frame_jpeg(frames[i++ % frames.size()], 90));
    }
}
BENCHMARK(BM_EncodeJpeg)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_DecodeFrame(benchmark::State& state) {
    const std::vector<CameraFrame> frames =
        jpeg_frames(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_camera_frame(frames[i++ % frames.size()]));
    }
}
BENCHMARK(BM_DecodeFrame)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// Works on the same JPEG bytes as BM_DecodeFrame at each size, so the two times can be compared
// directly.
void BM_FrameToLuma(benchmark::State& state) {
    const std::vector<CameraFrame> frames =
        jpeg_frames(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame_to_luma(frames[i++ % frames.size()]));
    }
}
BENCHMARK(BM_FrameToLuma)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// One pass over 200,000 distinct camera-frame points, about what one frame projects of a
// dense local map.
void project_points(benchmark::State& state, const CameraIntrinsics& intrinsics) {
    // The model and the points are made before the loop, so only the projection is timed.
    const CameraModel model = make_camera_model(intrinsics);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> lateral(-0.8, 0.8);
    std::uniform_real_distribution<double> depth(0.5, 40.0);
    std::vector<Eigen::Vector3d> points(200'000);
    for (Eigen::Vector3d& p : points) {
        const double z = depth(random);
        // Scaling by depth spreads the points evenly over the view at any distance: x/z stays
        // within 0.8 and y/z within 0.6. Through the pinhole camera below, u runs from about -80
        // to 720 and v from -60 to 540, so roughly a third of the points miss the 640 x 480 image
        // and both outcomes are timed. Depth starts at 0.5, so no point lies at or behind the
        // camera.
        p = Eigen::Vector3d(lateral(random) * z, lateral(random) * z * 0.75, z);
    }
    for (auto _ : state) {
        std::size_t inside = 0;
        for (const Eigen::Vector3d& p : points) inside += model.project(p).has_value();
        // Handing over the count keeps the compiler from dropping the projections as unused.
        benchmark::DoNotOptimize(inside);
    }
    // Makes the report show points per second, with 200,000 points to an iteration.
    state.SetItemsProcessed(state.iterations() * std::int64_t(points.size()));
}

void BM_ProjectPinhole(benchmark::State& state) {
    project_points(state, CameraIntrinsics{640, 480, 500, 500, 319.5, 239.5, {}});
}
BENCHMARK(BM_ProjectPinhole)->Unit(benchmark::kMillisecond);

void BM_ProjectWithLens(benchmark::State& state) {
    // Same size, focal lengths and centre as BM_ProjectPinhole, and the same seeded points, so the
    // difference between the two is the cost of the distortion.
    project_points(state,
                   CameraIntrinsics{640, 480, 500, 500, 319.5, 239.5, {-0.3, 0.1, 0.001, -0.001, -0.02}});
}
BENCHMARK(BM_ProjectWithLens)->Unit(benchmark::kMillisecond);

void BM_UnprojectWithLens(benchmark::State& state) {
    const CameraModel model = make_camera_model(
        CameraIntrinsics{640, 480, 500, 500, 319.5, 239.5, {-0.3, 0.1, 0.001, -0.001, -0.02}});
    std::vector<Eigen::Vector2d> pixels;
    // Every second row and column gives 320 x 240 = 76,800 pixels. The fractions keep them off
    // whole coordinates, and the last one, (638.25, 478.75), is still inside the image.
    for (int v = 0; v < 480; v += 2)
        for (int u = 0; u < 640; u += 2) pixels.emplace_back(u + 0.25, v + 0.75);
    for (auto _ : state) {
        double sum = 0.0;
        for (const Eigen::Vector2d& p : pixels) sum += model.unproject(p).x();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(pixels.size()));
}
BENCHMARK(BM_UnprojectWithLens)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zavrin::camera
