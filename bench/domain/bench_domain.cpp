#include "domain/packet_codec.hpp"
#include "domain/packet_ring.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace zavrin::domain;

std::vector<RawPoint> varied_returns(std::size_t count) {
    std::vector<RawPoint> returns;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::int32_t>(i);
        // Every third return of a group is "no echo" so the multi-return skip path is exercised.
        const bool no_echo = i % 3 == 2;
        returns.push_back({no_echo ? 0 : 4000 + v, no_echo ? 0 : -1500 + 7 * v, no_echo ? 0 : 300 - v,
                           static_cast<std::uint8_t>(i), 0});
    }
    return returns;
}

void count_points(benchmark::State& state, std::size_t points_per_iteration) {
    state.counters["points/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * points_per_iteration), benchmark::Counter::kIsRate);
}

// Baseline: copying the packet's bytes, the least any decoder has to touch.
void BM_CopyPacketBytes96(benchmark::State& state) {
    const auto packet = encode_point_packet(varied_returns(96), 1);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(packet);
        benchmark::DoNotOptimize(copy.data());
    }
    count_points(state, 96);
}
BENCHMARK(BM_CopyPacketBytes96);

void BM_DecodeSingleReturn96(benchmark::State& state) {
    const auto packet = encode_point_packet(varied_returns(96), 1);
    for (auto _ : state) {
        auto decoded = decode_packet(packet, 2);
        benchmark::DoNotOptimize(decoded);
    }
    count_points(state, 96);
}
BENCHMARK(BM_DecodeSingleReturn96);

// 96 points of three returns each; a third of the returns are empty and skipped, so 192
// points come out of 288 returns. The rate counts decoded points.
void BM_DecodeTripleReturn96(benchmark::State& state) {
    const auto packet = encode_multi_return_packet(varied_returns(96 * 3), 3, 1);
    const auto decoded_once = decode_packet(packet, 2);
    const std::size_t points = std::get<kDecodedPointsIndex>(*decoded_once).size();
    for (auto _ : state) {
        auto decoded = decode_packet(packet, 2);
        benchmark::DoNotOptimize(decoded);
    }
    count_points(state, points);
    state.counters["returns/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 96 * 3), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeTripleReturn96);

void BM_DecodeImu(benchmark::State& state) {
    const auto packet = encode_imu_packet(0.1f, 0.2f, 0.3f, 0.0f, 0.0f, 1.0f, 1);
    for (auto _ : state) {
        auto decoded = decode_packet(packet, 2);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeImu);

// One producer thread pushes packets of state.range(0) bytes into a LiDAR-sized ring while the
// benchmark thread pops them; the rate is packets handed over per second. With 16-byte packets
// the figure is the hand-over itself; with 1362 bytes (a 96-point packet) it includes the
// allocator's cost of freeing on one thread what another allocated.
void BM_RingPushPopTwoThreads(benchmark::State& state) {
    auto ring = std::make_unique<PacketRing<4097>>();
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            RawPacket packet{payload, n};
            while (!ring->push(std::move(packet))) {
                if (stop.load(std::memory_order_relaxed)) return;
                packet = RawPacket{payload, n};
                std::this_thread::yield();
            }
            ++n;
        }
    });
    std::uint64_t received = 0;
    for (auto _ : state) {
        std::optional<RawPacket> packet;
        while (!(packet = ring->pop())) {
        }
        benchmark::DoNotOptimize(packet->bytes.data());
        ++received;
    }
    stop.store(true);
    producer.join();
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingPushPopTwoThreads)->Arg(16)->Arg(1362)->UseRealTime();

// Baseline for the ring: the same hand-over through a mutex-guarded bounded deque.
void BM_MutexQueuePushPopTwoThreads(benchmark::State& state) {
    std::mutex mutex;
    std::deque<RawPacket> queue;
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            RawPacket packet{payload, n};
            while (true) {
                {
                    std::lock_guard lock(mutex);
                    if (queue.size() < 4096) {
                        queue.push_back(std::move(packet));
                        break;
                    }
                }
                if (stop.load(std::memory_order_relaxed)) return;
                std::this_thread::yield();
            }
            ++n;
        }
    });
    std::uint64_t received = 0;
    for (auto _ : state) {
        std::optional<RawPacket> packet;
        while (!packet) {
            std::lock_guard lock(mutex);
            if (!queue.empty()) {
                packet = std::move(queue.front());
                queue.pop_front();
            }
        }
        benchmark::DoNotOptimize(packet->bytes.data());
        ++received;
    }
    stop.store(true);
    producer.join();
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MutexQueuePushPopTwoThreads)->Arg(16)->Arg(1362)->UseRealTime();

// The same hand-over without the copy of the payload: moving pre-made packets only.
void BM_RingPushPopSameThread(benchmark::State& state) {
    auto ring = std::make_unique<PacketRing<4097>>();
    RawPacket packet{std::vector<std::uint8_t>(1362, 1), 0};
    for (auto _ : state) {
        ring->push(std::move(packet));
        packet = std::move(*ring->pop());
        benchmark::DoNotOptimize(packet.bytes.data());
    }
}
BENCHMARK(BM_RingPushPopSameThread);

}  // namespace
