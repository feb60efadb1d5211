// The sync that closes a recording file after a capture's worth of writing, `file_MiB` in 64 KiB
// writes (the sensor's triple returns fill about 10 MiB a second). `write_behind` 1 writes through
// FileOutput, which sends the file to the disk in windows while it grows; 0 is the baseline, timed
// in the same run: the same bytes written to a plain descriptor, all of them synced at the close.
// The time is the close's; `write_ms` is the writing before it. The writing here outruns the disk,
// which a capture does not, so write-behind keeps less than here in the page cache during a
// capture. A busy disk makes both slower:
//
//   zavrin_file_output_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "bench_scratch_folder.hpp"
#include "mcap/io.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kWriteBytes = 64 * 1024;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PlainFile {
    int fd = -1;
    bool write(const std::uint8_t* data, std::size_t size) const {
        return ::write(fd, data, size) == static_cast<ssize_t>(size);
    }
    bool close() const { return ::fdatasync(fd) == 0 && ::close(fd) == 0; }
};

void BM_CloseAfterLongCapture(benchmark::State& state) {
    const bool write_behind = state.range(0) != 0;
    const std::size_t file_bytes = static_cast<std::size_t>(state.range(1)) << 20;
    const std::vector<std::uint8_t> bytes(kWriteBytes, 0x5a);
    int run = 0;
    double write_seconds = 0.0;
    for (auto _ : state) {
        const auto path = zavrin::bench::scratch_folder() / ("close-" + std::to_string(run++) + ".mcap");
        bool ok = true;
        double close_seconds = 0.0;
        if (write_behind) {
            zavrin::mcap::Status status;
            auto output =
                zavrin::mcap::FileOutput::create(path, zavrin::mcap::CreateMode::Exclusive, true, status);
            if (!output) {
                state.SkipWithError(status.message.c_str());
                break;
            }
            write_seconds += seconds_of([&] {
                for (std::size_t done = 0; done < file_bytes && ok; done += kWriteBytes)
                    ok = output->write(bytes.data(), bytes.size()).ok();
            });
            close_seconds = seconds_of([&] { ok = ok && output->close().ok(); });
        } else {
            const PlainFile file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
            write_seconds += seconds_of([&] {
                for (std::size_t done = 0; done < file_bytes && ok; done += kWriteBytes)
                    ok = file.write(bytes.data(), bytes.size());
            });
            close_seconds = seconds_of([&] { ok = ok && file.close(); });
        }
        std::filesystem::remove(path);
        if (!ok) {
            state.SkipWithError("the file could not be written");
            break;
        }
        state.SetIterationTime(close_seconds);
    }
    state.counters["write_ms"] =
        write_seconds * 1e3 / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_CloseAfterLongCapture)
    ->ArgsProduct({{0, 1}, {64, 512}})
    ->ArgNames({"write_behind", "file_MiB"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
