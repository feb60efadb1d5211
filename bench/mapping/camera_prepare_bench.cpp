// Preparing one recorded camera frame for the mapping worker (decode, luma, photometric
// correction, pyramid, RGB copy), on distinct JPEG frames; the baseline in the same run is the
// decode alone.

#include "camera/camera_frame_codec.hpp"
#include "mapping/camera_frame_preparation.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace zavrin::desktop {
namespace {

// Makes sixteen JPEG frames from a fixed seed, then times work on them in rotation. Full
// preparation runs with and without a photometric model, and decoding runs alone; for the same
// size all three get identical frames, so their times differ by the work done and not by the
// images. Encoding happens before the timed loops.
std::vector<camera::CameraFrame> jpeg_frames(std::uint32_t width, std::uint32_t height) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 24);
    std::vector<camera::CameraFrame> frames;
    for (std::size_t f = 0; f < 16; ++f) {
        camera::CameraFrame frame;
        frame.width = width;
        frame.height = height;
        frame.pixel_format = camera::PixelFormat::Bgr8;
        frame.bytes.resize(std::size_t(width) * height * 3);
        for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
            // A diagonal ramp of column plus row, shifted by 37 per frame, with noise of 0 to 24
            // drawn for each byte. At width 640, byte 1923 is pixel 641, so column 1, row 1; in
            // frame 2 it holds 1 + 1 + 74 = 76 plus noise.
            frame.bytes[i] =
                std::uint8_t((i / 3 % width + i / 3 / width + f * 37 + std::size_t(noise(random))) % 256);
        }
        frames.push_back(*camera::encode_frame_jpeg(frame, 90));
    }
    return frames;
}

void prepare(benchmark::State& state, bool photometric) {
    const auto width = std::uint32_t(state.range(0));
    const auto height = std::uint32_t(state.range(1));
    const std::vector<camera::CameraFrame> frames = jpeg_frames(width, height);
    const camera::CameraModel model =
        camera::make_camera_model({width, height, 500, 500, width / 2.0, height / 2.0, {}});
    // Stays empty for the plain benchmark, which passes it on as no correction.
    std::optional<camera::PhotometricModel> correction;
    if (photometric) {
        correction = camera::PhotometricModel::from_gamma(2.2, width, height);
        correction->set_vignetting(1.0, -0.2, 0.05);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps after the sixteenth frame, so consecutive iterations never prepare the
        // same image.
        benchmark::DoNotOptimize(
            prepare_camera_frame(frames[i++ % frames.size()], model, Eigen::Vector3d::Zero(), correction));
    }
}

void BM_PrepareFrame(benchmark::State& state) {
    prepare(state, false);
}
BENCHMARK(BM_PrepareFrame)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_PrepareFramePhotometric(benchmark::State& state) {
    prepare(state, true);
}
BENCHMARK(BM_PrepareFramePhotometric)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
    const std::vector<camera::CameraFrame> frames =
        jpeg_frames(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera::decode_camera_frame(frames[i++ % frames.size()]));
    }
}
BENCHMARK(BM_DecodeOnly)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zavrin::desktop
