// Projection of Sequoia captures onto a scan's map at the size of a long scan: up to 20 M ground
// points along a 1 km corridor and 500 four-band captures of 1280 x 960 pixels, taken once a
// second from 10 m above the ground looking down. The band pixels are loaded from their files
// per capture, as in a real run. Reports wall time and the peak resident memory of the process
// (the points included). Arguments: points, captures, workers.

#include "bench_scratch_folder.hpp"
#include "multispectral/band_fixture.hpp"  // the tests' band file writer
#include "multispectral/sequoia_projection.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace zavrin::camera;
using namespace zavrin::test_support;

double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Four band files with the camera's image size, a fisheye of about 62 degrees across and a
// six-term vignetting polynomial; read back as metadata only.
const std::vector<SequoiaBand>& band_templates() {
    static const std::vector<SequoiaBand> bands = [] {
        std::vector<SequoiaBand> read;
        std::mt19937 random(7);
        const char* names[] = {"Green", "Red", "Red edge", "NIR"};
        for (int b = 0; b < 4; ++b) {
            auto keys = sequoia_band_keys(names[b], "template");
            set_key(keys, "FisheyePolynomial", {"0", "1860", "0", "0"});
            set_key(keys, "PrincipalPoint", {"2.4", "1.8"});
            set_key(keys, "VignettingPolynomial2DName",
                    {"0", "0", "1", "0", "0", "1", "2", "0", "0", "2", "1", "1"});
            set_key(keys, "VignettingPolynomial2D", {"1", "0.1", "0.1", "-0.1", "-0.1", "0.05"});
            BandFile file;
            file.width = 1280;
            file.height = 960;
            file.exif = sequoia_exif();
            file.exif->focal_plane_x_resolution = 266.666667;
            file.xmp = make_xmp_packet(keys, XmpForm::attributes);
            file.pixels.resize(std::size_t(file.width) * file.height);
            for (auto& p : file.pixels) p = std::uint16_t(2000 + random() % 20000);
            const auto path = zavrin::bench::scratch_folder() / ("IMG_0001_" + std::to_string(b) + ".TIF");
            if (!write_band_file(path, file)) throw std::runtime_error("cannot write a band file");
            auto band = read_sequoia_band(path, BandContent::metadata_only);
            if (!band.band) throw std::runtime_error(band.error);
            read.push_back(std::move(*band.band));
        }
        return read;
    }();
    return bands;
}

void BM_ProjectCaptures(benchmark::State& state) {
    const auto point_count = static_cast<std::size_t>(state.range(0));
    const auto capture_count = static_cast<int>(state.range(1));
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> rough(0.0, 0.05);
    // In the order a scan's map holds them: slab after slab along the corridor, as keyframes add
    // them, scattered within each 1 m slab.
    std::vector<Eigen::Vector3d> points(point_count);
    for (std::size_t i = 0; i < point_count; ++i) {
        const double slab = std::floor(1100.0 * double(i) / double(point_count));
        points[i] = {-50.0 + slab + unit(random), -50.0 + 100.0 * unit(random), rough(random)};
    }

    std::vector<TrajectorySample> trajectory;
    for (int i = 0; i <= 5000; ++i) {
        TrajectorySample sample;
        sample.time_s = i * 0.1;
        sample.pose.translation() = Eigen::Vector3d(i * 0.2, 0.0, 10.0);
        trajectory.push_back(sample);
    }
    std::vector<SequoiaCapture> captures;
    for (int c = 0; c < capture_count; ++c) {
        SequoiaCapture capture{"capture-" + std::to_string(c), band_templates()};
        for (auto& band : capture.bands) {
            band.capture_id = capture.capture_id;
            band.capture_time_us = std::int64_t(c) * 500'000'000 / capture_count;  // spread over the 500 s
        }
        captures.push_back(std::move(capture));
    }
    SequoiaProjectionOptions options;
    options.mount.linear() = Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitX()).toRotationMatrix();
    options.max_workers = static_cast<std::uint32_t>(state.range(2));

    std::uint64_t used = 0;
    for (auto _ : state) {
        SequoiaProjection result;
        run_sequoia_jobs(result, captures, points, trajectory, SequoiaClock{}, options);
        used = result.captures_used;
        benchmark::DoNotOptimize(result.band_values.data());
    }
    state.counters["captures_used"] = double(used);
    state.counters["peak_rss_MB"] = peak_resident_mb();
}

// The in-run baseline (a tenth of the load on one worker), then the full load.
BENCHMARK(BM_ProjectCaptures)
    ->Args({2'000'000, 50, 1})
    ->Args({2'000'000, 50, 8})
    ->Args({20'000'000, 500, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
