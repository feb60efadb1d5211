#pragma once

#include "domain/raw_packet.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

namespace zavrin::domain {

// Lock-free single-producer single-consumer ring of packets, with N slots holding at most
// N - 1 packets. One thread pushes, one thread pops; neither operation allocates or locks:
// byte vectors are moved in and out of slots that live inside the ring object.
//
// A slot belongs to the producer until the write index passes it and to the consumer until
// the read index passes it; the release store of the index that hands a slot over is what
// makes its contents visible to the other side, which loads that index with acquire.
template <std::size_t N>
class PacketRing {
    static_assert(N >= 2, "a ring needs at least two slots to hold one packet");

public:
    static constexpr std::size_t slot_count = N;
    static constexpr std::size_t capacity = N - 1;

    PacketRing() = default;
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // Producer side. Moves the packet in and returns true, or, when the ring is full, counts a
    // drop, frees the packet and returns false (the newest packet is the one lost). Either way
    // the caller's packet is left empty.
    bool push(RawPacket&& packet) {
        const std::uint64_t write = write_index_.load(std::memory_order_relaxed);
        const std::uint64_t read = read_index_.load(std::memory_order_acquire);
        const std::uint64_t next = (write + 1) % N;
        if (next == read) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            std::vector<std::uint8_t>().swap(packet.bytes);
            packet.host_time_ns = 0;
            return false;
        }
        RawPacket& slot = slots_[write];
        slot.bytes = std::move(packet.bytes);  // releases whatever the slot still held
        slot.host_time_ns = packet.host_time_ns;
        slot.refused_before = packet.refused_before;
        packet.bytes.clear();
        packet.host_time_ns = 0;
        write_index_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side. Moves the oldest packet out, or returns no value when the ring is empty.
    std::optional<RawPacket> pop() {
        const std::uint64_t read = read_index_.load(std::memory_order_relaxed);
        const std::uint64_t write = write_index_.load(std::memory_order_acquire);
        if (read == write) {
            return std::nullopt;
        }
        RawPacket& slot = slots_[read];
        RawPacket packet{std::move(slot.bytes), slot.host_time_ns, slot.refused_before};
        slot.bytes = {};
        slot.host_time_ns = 0;
        read_index_.store((read + 1) % N, std::memory_order_release);
        return packet;
    }

    // Packets refused because the ring was full; only grows. Readable from any thread.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Consumer side. The packets that a pop would give from now on, as many as were pushed so far.
    std::size_t waiting() const {
        const std::uint64_t read = read_index_.load(std::memory_order_relaxed);
        const std::uint64_t write = write_index_.load(std::memory_order_acquire);
        return static_cast<std::size_t>((write + N - read) % N);
    }

private:
    // The two indexes sit on their own cache lines so producer and consumer do not contend.
    static constexpr std::size_t kCacheLine = 64;
    alignas(kCacheLine) std::atomic<std::uint64_t> write_index_{0};
    alignas(kCacheLine) std::atomic<std::uint64_t> read_index_{0};
    alignas(kCacheLine) std::atomic<std::uint64_t> dropped_{0};
    alignas(kCacheLine) std::array<RawPacket, N> slots_{};
};

}  // namespace zavrin::domain
