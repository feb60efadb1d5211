// Reading a synthetic Livox Avia session back against writing it (the baseline), the heap that
// reading holds at its peak, and building the replay telemetry index. Argument `avia` 0 is ten
// minutes at the synthetic source's default rate (24,000 points/s), 1 one minute at the Avia's
// first-return rate (240,000 points/s): about the same bytes in packets ten times the size;
// the write benchmarks also take 2, twenty seconds at its triple-return rate (720,000 points/s).
// `realtime_headroom` is session seconds per second of writing (target >= 10 at triple return),
// `realtime_factor` session seconds per second of reading: both against real time.
//
//   zavrin_replay_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Payload MB/s is reported for writing and reading alike; the reading benchmark's counter
// peak_over_packet_bytes is its peak heap divided by the packets' own bytes. BM_CopyPacketsFloor
// shows what allocating and filling the packets alone costs on this machine.

#include "bench_scratch_folder.hpp"
#include "synthetic_feed.hpp"

#include "mcap/io.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_reader.hpp"
#include "replay/telemetry_collection.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

// ---- heap accounting: live bytes and their peak, through the global allocation functions ----

// The replaced operator delete frees what the replaced operator new took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_allocation(void* p) {
    if (p == nullptr) return;
    const auto now =
        g_live.fetch_add(std::int64_t(malloc_usable_size(p))) + std::int64_t(malloc_usable_size(p));
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    note_allocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(std::int64_t(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

using namespace zavrin;

namespace {

constexpr double kDefaultRateSeconds = 600.0;
constexpr double kAviaRateSeconds = 60.0;
constexpr double kAviaTripleSeconds = 20.0;

struct SyntheticSession {
    double seconds = 0.0;
    std::vector<domain::RawPacket> packets;
    std::uint64_t packet_bytes = 0;
    std::filesystem::path folder;
    std::filesystem::path file;  // written once through the real recorder
};

std::filesystem::path bench_folder() {
    return zavrin::bench::scratch_folder();
}

// Rate 0: the source's default; 1: the Avia's first return; 2: its triple return.
SyntheticSession make_session(int rate) {
    SyntheticSession made;
    made.seconds = rate == 0 ? kDefaultRateSeconds : rate == 1 ? kAviaRateSeconds : kAviaTripleSeconds;
    made.packets = rate == 0 ? desktop::testing::synthetic_packets(made.seconds)
                             : desktop::testing::synthetic_packets(
                                   made.seconds, livox_avia::avia_rate_config(rate == 1 ? 1 : 3));
    for (const auto& p : made.packets) made.packet_bytes += p.bytes.size();
    made.folder = bench_folder();
    made.file = made.folder / ("zavrin-session-bench-" + std::to_string(rate) + ".mcap");
    recording::McapRecordingSink sink(made.file);
    for (const auto& p : made.packets) sink.write_packet(p);
    sink.close();
    return made;
}

SyntheticSession& session(const benchmark::State& state) {
    if (state.range(0) == 2) {
        static SyntheticSession triple = make_session(2);
        return triple;
    }
    if (state.range(0) == 1) {
        static SyntheticSession avia = make_session(1);
        return avia;
    }
    static SyntheticSession default_rate = make_session(0);
    return default_rate;
}

// The recorder's file output without the durable close, so the baseline is the encoding and
// writing alone, not the disk's sync.
class UnsyncedOutput : public mcap::Output {
public:
    explicit UnsyncedOutput(int fd) : fd_(fd) {}
    ~UnsyncedOutput() override { close(); }
    mcap::Status write(const std::uint8_t* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) return mcap::Status::failure(mcap::StatusCode::WriteFailed, "write failed");
            done += std::size_t(n);
        }
        return mcap::Status::success();
    }
    mcap::Status close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return mcap::Status::success();
    }

private:
    int fd_;
};

void write_session(benchmark::State& state, bool durable) {
    SyntheticSession& s = session(state);
    const auto target = s.folder / "written.mcap";
    for (auto _ : state) {
        recording::McapSinkHooks hooks;
        if (!durable) {
            hooks.create_output = [](const std::filesystem::path& path,
                                     mcap::Status& status) -> std::unique_ptr<mcap::Output> {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    status = mcap::Status::failure(mcap::StatusCode::OpenFailed, "open failed");
                    return nullptr;
                }
                return std::make_unique<UnsyncedOutput>(fd);
            };
        }
        recording::McapRecordingSink sink(target, recording::kDefaultFreeSpaceReserve, hooks);
        for (const auto& p : s.packets) sink.write_packet(p);
        if (!sink.close()) state.SkipWithError("the recorder failed");
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.packet_bytes));
    state.counters["packets"] = double(s.packets.size());
    state.counters["realtime_headroom"] =
        benchmark::Counter(s.seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteSessionBaseline(benchmark::State& state) {
    write_session(state, false);
}
BENCHMARK(BM_WriteSessionBaseline)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("avia")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WriteSessionDurable(benchmark::State& state) {
    write_session(state, true);
}
BENCHMARK(BM_WriteSessionDurable)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("avia")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void read_session_rounds(benchmark::State& state, bool first_load) {
    SyntheticSession& s = session(state);
    if (first_load) malloc_trim(0);
    double peak_over_packets = 0.0;
    for (auto _ : state) {
        const std::int64_t before = g_live.load();
        g_peak.store(before);
        replay::SessionContents contents = replay::read_session(s.file);
        peak_over_packets = double(g_peak.load() - before) / double(s.packet_bytes);
        if (contents.packets.size() != s.packets.size()) state.SkipWithError("packets went missing");
        state.PauseTiming();
        contents = {};
        if (first_load) malloc_trim(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.packet_bytes));
    state.counters["realtime_factor"] =
        benchmark::Counter(s.seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_over_packet_bytes"] = peak_over_packets;
    state.counters["packet_MB"] = double(s.packet_bytes) / 1e6;
    state.counters["file_MB"] = double(std::filesystem::file_size(s.file)) / 1e6;
}

// The first session a process loads: the packets land in memory the system has to hand over
// page by page, so what a round freed is handed back to the system before the next (outside the
// timing). The file is read through the page cache, as a session just recorded or loaded before is.
void BM_ReadSession(benchmark::State& state) {
    read_session_rounds(state, true);
}
BENCHMARK(BM_ReadSession)->Arg(0)->Arg(1)->ArgName("avia")->Unit(benchmark::kMillisecond)->UseRealTime();

// A second load in the same process, as in an application that has loaded a session before,
// with the allocator's settings the application runs with (it sets none): glibc may hand the
// freed memory back to the system, so part of the first-touch cost BM_CopyPacketsFloor shows
// can come again.
void BM_ReadSessionWarmHeap(benchmark::State& state) {
    { replay::SessionContents warm_up = replay::read_session(session(state).file); }
    read_session_rounds(state, false);
}
BENCHMARK(BM_ReadSessionWarmHeap)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("avia")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of any whole-session reader: putting the packets' bytes into freshly allocated
// RawPackets, with nothing read or decoded. On machines where first touches of new memory are
// slow (virtual machines) this, not the file, bounds the reading speed.
void BM_CopyPacketsFloor(benchmark::State& state) {
    SyntheticSession& s = session(state);
    for (auto _ : state) {
        std::vector<domain::RawPacket> copy;
        copy.reserve(s.packets.size());
        for (const auto& p : s.packets) copy.push_back(p);
        benchmark::DoNotOptimize(copy.data());
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.packet_bytes));
}
BENCHMARK(BM_CopyPacketsFloor)->Arg(0)->Arg(1)->ArgName("avia")->Unit(benchmark::kMillisecond)->UseRealTime();

// 1 M packets in the synthetic source's mix (point and IMU packets); the index reads every
// packet's data-type byte and decodes the IMU packets only.
void BM_TelemetryIndexBuild1M(benchmark::State& state) {
    const SyntheticSession& s = session(state);
    std::vector<domain::RawPacket> packets;
    packets.reserve(1'000'000);
    while (packets.size() < 1'000'000) {
        for (const auto& p : s.packets) {
            if (packets.size() == 1'000'000) break;
            packets.push_back(p);
        }
    }
    std::size_t imu = 0;
    for (auto _ : state) {
        replay::TelemetryTimeline timeline;
        replay::TelemetryRows rows = replay::collect_telemetry(packets);
        timeline.assign(std::move(rows.imu_samples), std::move(rows.gnss_rows));
        imu = timeline.imu_samples.size();
        benchmark::DoNotOptimize(timeline.imu_samples.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1'000'000);
    state.counters["imu_samples"] = double(imu);
}
BENCHMARK(BM_TelemetryIndexBuild1M)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
