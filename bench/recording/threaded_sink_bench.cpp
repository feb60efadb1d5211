// What a producer pays per packet handed to the threaded sink (lock, copy, notify), against a
// plain copy of the same packet as the baseline. The inner sink discards; the producer pauses
// (untimed) every 4096 packets until the writer has caught up, so no packet is refused and the
// figure is the cost of an accepted packet. The sink's queues are bounded as the capture's
// recorder bounds them.

#include "capture/capture_sources.hpp"
#include "recording/threaded_recording_sink.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace zavrin;

namespace {

class DiscardingSink : public recording::RecordingSink {
public:
    explicit DiscardingSink(std::atomic<std::uint64_t>& received) : received_(received) {}
    bool ok() const override { return true; }
    bool write_packet(const domain::RawPacket& p) override {
        benchmark::DoNotOptimize(p.bytes.data());
        received_.fetch_add(1, std::memory_order_release);
        return true;
    }
    bool close() override { return true; }
    std::uint64_t dropped() const override { return 0; }

private:
    std::atomic<std::uint64_t>& received_;
};

domain::RawPacket avia_sized_packet() {
    return {std::vector<std::uint8_t>(1362, 0x5A), 1};
}

void BM_ThreadedSinkWritePacket(benchmark::State& state) {
    std::atomic<std::uint64_t> received{0};
    recording::ThreadedRecordingSink sink(std::make_unique<DiscardingSink>(received),
                                          capture::kRecorderQueuePacketBytes,
                                          capture::kRecorderQueueFrameBytes);
    const domain::RawPacket packet = avia_sized_packet();
    std::uint64_t sent = 0;
    std::int64_t refused = 0;
    for (auto _ : state) {
        refused += sink.write_packet(packet) ? 0 : 1;
        if (++sent % 4096 == 0) {
            state.PauseTiming();
            while (received.load(std::memory_order_acquire) + std::uint64_t(refused) < sent)
                std::this_thread::yield();
            state.ResumeTiming();
        }
    }
    sink.close();
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_ThreadedSinkWritePacket);

void BM_PacketCopyBaseline(benchmark::State& state) {
    const domain::RawPacket packet = avia_sized_packet();
    for (auto _ : state) {
        domain::RawPacket copy = packet;
        benchmark::DoNotOptimize(copy.bytes.data());
    }
}
BENCHMARK(BM_PacketCopyBaseline);

}  // namespace
