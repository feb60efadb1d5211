// The GUI-thread work of a live capture: one pump tick that moves 256 Avia packets from the
// driver's ring to the recorder and the mapping worker (a full tick at the Avia's rate), and
// one mapping status poll while the worker maps. Each has an in-run baseline: the same packets
// only taken from the ring, and a bare copy of the status record.

#include "bench_scratch_folder.hpp"

#include "capture/capture_session.hpp"
#include "capture/datagram_gaps.hpp"
#include "capture/status_poll_events.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mapping/capture_profile.hpp"
#include "mapping/mapping_worker.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

using namespace zavrin;

constexpr std::size_t kPacketsPerTick = 256;
constexpr auto kPumpPeriod = std::chrono::milliseconds(15);

// Distinct point and IMU packets in time order, as the synthetic rig makes them.
std::vector<domain::RawPacket> avia_packets(std::size_t count, std::uint64_t& next_time) {
    livox_avia::SyntheticSource source;
    source.start();
    std::vector<domain::RawPacket> packets;
    packets.reserve(count);
    while (packets.size() < count) {
        auto packet = *source.take_packet();
        packet.host_time_ns += next_time;
        packets.push_back(std::move(packet));
    }
    next_time = packets.back().host_time_ns + 1;
    return packets;
}

// A connected LiDAR driver whose ring the benchmark fills.
class RingSource final : public domain::Source, public capture::LiveDriverView {
public:
    void start() override {}
    void stop() override {}
    bool running() const override { return true; }
    bool connected() const override { return true; }
    bool is_synthetic() const override { return false; }
    std::optional<domain::RawPacket> take_packet() override {
        if (ring.empty()) return std::nullopt;
        domain::RawPacket packet = std::move(ring.front());
        ring.pop_front();
        return packet;
    }
    std::uint64_t dropped_packets() const override { return 0; }
    std::uint8_t phase() const override { return capture::kPhaseSampling; }
    std::uint32_t discovery_retries() const override { return 0; }
    livox_avia::DeviceEndpoint device_endpoint() const override { return {}; }
    std::string broadcast_code() const override { return "3WEDH7600101621"; }
    std::string scan_pattern_status() const override { return {}; }
    bool scan_pattern_applied() const override { return true; }
    std::string device_warnings() const override { return {}; }
    livox_avia::StreamSilence stream_silence() const override { return {}; }
    std::uint64_t points_back_ns() const override { return 0; }
    std::uint64_t ring_dropped() const override { return 0; }
    std::string last_error() const override { return {}; }
    livox_avia::DataReach data_reach() const override { return livox_avia::DataReach::Arrived; }

    std::deque<domain::RawPacket> ring;
};

class RingFactory final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind, const livox_avia::DeviceSettings&,
                                     const livox_avia::DeviceEndpoint&) override {
        auto source = std::make_unique<RingSource>();
        newest = source.get();
        capture::BuiltSource built;
        built.live = source.get();
        built.source = std::move(source);
        return built;
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(const std::filesystem::path& path) override {
        return real.make_recorder(path);
    }
    capture::StandardSourceFactory real;
    RingSource* newest = nullptr;
};

class QuietEvents final : public capture::CaptureEvents {
public:
    void note_at(capture::EventLevel, const std::string&, std::string_view) override {}
    void recording_started(const std::filesystem::path&) override {}
    void recording_stopped(const std::filesystem::path&, bool) override {}
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A recording capture on the live source with the real recorder and a running mapping worker;
// between ticks the benchmark waits a pump period, as the timer would.
void BM_PumpTick256Packets(benchmark::State& state) {
    desktop::ScenePointStore store;
    desktop::MappingWorker worker(store,
                                  desktop::mapping_config_for_profile(desktop::CaptureProfile::Outdoor));
    RingFactory factory;
    QuietEvents events;
    capture::CaptureInputs inputs;
    inputs.capture_directory = [] { return bench::scratch_folder(); };
    inputs.device_settings = [] { return livox_avia::DeviceSettings{}; };
    inputs.steady_ns = now_ns;
    inputs.system_ns = now_ns;
    capture::CaptureSession session(factory, worker, events, inputs);
    session.choose_source(capture::SourceKind::Live);
    session.start({});
    std::uint64_t next_time = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(kPumpPeriod);
        for (auto& packet : avia_packets(kPacketsPerTick, next_time))
            factory.newest->ring.push_back(std::move(packet));
        state.ResumeTiming();
        benchmark::DoNotOptimize(session.tick());
    }
    state.counters["dropped"] = static_cast<double>(session.controller().dropped_count());
    session.stop();
}
BENCHMARK(BM_PumpTick256Packets)->Unit(benchmark::kMicrosecond)->Iterations(300);

// A second of the device's own streams at its own rate, points of `returns` returns a ray and
// IMU readings, in time order.
std::vector<domain::RawPacket> avia_second(std::uint8_t returns) {
    livox_avia::SyntheticSource source(livox_avia::avia_rate_config(returns));
    source.start();
    std::vector<domain::RawPacket> packets;
    for (auto packet = source.take_packet(); packet->host_time_ns < 1'000'000'000;
         packet = source.take_packet()) {
        ++packet->host_time_ns;  // a receive time, never 0
        packets.push_back(std::move(*packet));
    }
    return packets;
}

// The loss count's part of the pump's work: every datagram of a second of the device's streams
// (on one return and on three) noted, with its receive time, by a count that starts afresh.
void BM_GapsNoteOneSecond(benchmark::State& state) {
    const std::vector<domain::RawPacket> packets = avia_second(static_cast<std::uint8_t>(state.range(0)));
    state.counters["datagrams"] = static_cast<double>(packets.size());
    for (auto _ : state) {
        capture::DatagramGaps gaps;
        for (const domain::RawPacket& packet : packets) benchmark::DoNotOptimize(gaps.note(packet));
    }
}
BENCHMARK(BM_GapsNoteOneSecond)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// Baseline: the same packets only taken from the ring.
void BM_RingDrain256Packets(benchmark::State& state) {
    RingSource source;
    std::uint64_t next_time = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& packet : avia_packets(kPacketsPerTick, next_time))
            source.ring.push_back(std::move(packet));
        state.ResumeTiming();
        while (auto packet = source.take_packet()) benchmark::DoNotOptimize(packet->bytes.data());
    }
}
BENCHMARK(BM_RingDrain256Packets)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The poll's GUI-thread part while the worker maps a synthetic walk: take the snapshot,
// compare it and derive the timeline marks.
void BM_StatusPoll(benchmark::State& state) {
    desktop::ScenePointStore store;
    desktop::MappingWorker worker(store,
                                  desktop::mapping_config_for_profile(desktop::CaptureProfile::Outdoor));
    worker.start();
    std::uint64_t next_time = 0;
    desktop::MappingStatus held = worker.status();
    capture::PollMemory memory;
    std::uint64_t poll_ns = 0;  // the poll's clock, a poll every 100 ms
    std::size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& packet : avia_packets(150, next_time)) worker.submitPacket(std::move(packet));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
        desktop::MappingStatus now = worker.status();
        changed += now != held ? 1 : 0;
        poll_ns += 100'000'000;
        benchmark::DoNotOptimize(capture::status_change_marks(held, now, memory, poll_ns));
        held = std::move(now);
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMicrosecond)->Iterations(300);

// Baseline: a copy of a status record.
void BM_StatusCopy(benchmark::State& state) {
    desktop::MappingStatus status;
    status.status_text = "Tracking — 60 scans";
    for (auto _ : state) {
        desktop::MappingStatus copy = status;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StatusCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
