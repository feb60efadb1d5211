/*
 * Checks a fixed-size packet queue, first from one thread and then with a producer and a consumer
 * thread running at once. Packets are built from a running number, so the reading side can
 * recompute what each one must contain. The single-thread tests pin down capacity, drop counting
 * and order across wraps. The threaded tests share one helper, which reconciles packets popped
 * with packets accepted or dropped once the producer has been joined.
 */
#include "domain/packet_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace zavrin::domain {
namespace {

// The low 24 bits of `n` go into the bytes, lowest first: 300 gives {44, 1, 0}, host time 1300 and
// a refused count of 6. Numbers below 2^24 therefore have distinct bytes.
RawPacket packet_numbered(std::uint64_t n) {
    RawPacket packet;
    packet.bytes = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                    static_cast<std::uint8_t>(n >> 16)};
    packet.host_time_ns = 1000 + n;
    packet.refused_before = static_cast<std::uint32_t>(n % 7);
    return packet;
}

// A failed ASSERT leaves only this helper, before the empty optional is dereferenced; the calling
// test carries on.
void expect_numbered(const std::optional<RawPacket>& packet, std::uint64_t n) {
    ASSERT_TRUE(packet.has_value()) << n;
    EXPECT_EQ(packet->host_time_ns, 1000 + n);
    EXPECT_EQ(packet->refused_before, n % 7) << "what the socket refused before it goes with it";
    EXPECT_EQ(packet->bytes, packet_numbered(n).bytes);
}

TEST(PacketRing, HoldsOneFewerThanItsSlotsAndCountsTheDrop) {
    PacketRing<5> ring;
    for (std::uint64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.push(packet_numbered(i))) << i;
    }
    RawPacket refused = packet_numbered(99);
    // A refused push still empties the packet it was given, so a caller that wants to try again
    // must build it anew.
    EXPECT_FALSE(ring.push(std::move(refused)));
    EXPECT_TRUE(refused.bytes.empty()) << "the refused packet is gone";
    EXPECT_EQ(ring.dropped(), 1u);

    expect_numbered(ring.pop(), 0);
    EXPECT_TRUE(ring.push(packet_numbered(4)));
    EXPECT_EQ(ring.dropped(), 1u) << "pops never clear the drop count";
    for (std::uint64_t i = 1; i <= 4; ++i) {
        expect_numbered(ring.pop(), i);
    }
    EXPECT_FALSE(ring.pop().has_value());
}

TEST(PacketRing, FullSizeRingTakes4096) {
    auto ring = std::make_unique<PacketRing<4097>>();
    for (std::uint64_t i = 0; i < 4096; ++i) {
        ASSERT_TRUE(ring->push(packet_numbered(i)));
    }
    EXPECT_FALSE(ring->push(packet_numbered(4096)));
    EXPECT_EQ(ring->dropped(), 1u);
}

TEST(PacketRing, PopOnNewOrDrainedRingChangesNothing) {
    PacketRing<3> ring;
    EXPECT_FALSE(ring.pop().has_value());
    EXPECT_FALSE(ring.pop().has_value());
    ASSERT_TRUE(ring.push(packet_numbered(1)));
    expect_numbered(ring.pop(), 1);
    EXPECT_FALSE(ring.pop().has_value());
    EXPECT_EQ(ring.dropped(), 0u);
    ASSERT_TRUE(ring.push(packet_numbered(2)));
    expect_numbered(ring.pop(), 2);
}

TEST(PacketRing, KeepsOrderAcrossManyWraps) {
    PacketRing<4> ring;
    std::uint64_t next_in = 0;
    std::uint64_t next_out = 0;
    for (int round = 0; round < 100; ++round) {
        // Bursts run 1, 2, 3, 1 and so on, never above the three packets that four slots hold, so
        // no push is refused while 199 packets pass through.
        const int burst = 1 + round % 3;
        for (int i = 0; i < burst; ++i) ASSERT_TRUE(ring.push(packet_numbered(next_in++)));
        for (int i = 0; i < burst; ++i) expect_numbered(ring.pop(), next_out++);
    }
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(PacketRing, RefusedPushLeavesQueuedPacketsUntouched) {
    PacketRing<3> ring;
    ASSERT_TRUE(ring.push(packet_numbered(7)));
    ASSERT_TRUE(ring.push(packet_numbered(8)));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(ring.push(packet_numbered(100 + i)));
    EXPECT_EQ(ring.dropped(), 5u);
    expect_numbered(ring.pop(), 7);
    expect_numbered(ring.pop(), 8);
    EXPECT_FALSE(ring.pop().has_value());
}

// A short sleep, not a yield: on a machine whose cores are all busy a yield puts the thread behind
// every busy one for a whole time slice, thousands of times a run, while a sleeper is woken first.
void wait_for_the_other_thread() {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// One producer and one consumer thread. The consumer sees packets in push order with their
// contents intact; everything pushed is either popped or counted as dropped.
template <std::size_t N>
void run_two_threads(std::uint64_t total, bool producer_retries) {
    auto ring = std::make_unique<PacketRing<N>>();
    std::uint64_t accepted = 0;
    std::atomic<bool> producer_done{false};
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < total; ++i) {
            if (producer_retries) {
                RawPacket packet = packet_numbered(i);
                while (!ring->push(std::move(packet))) {
                    // The failed push has emptied `packet`; without rebuilding it the next try
                    // would queue a packet with no bytes.
                    packet = packet_numbered(i);
                    wait_for_the_other_thread();
                }
                ++accepted;
            } else if (ring->push(packet_numbered(i))) {
                ++accepted;
            }
        }
        producer_done.store(true, std::memory_order_release);
    });

    std::uint64_t popped = 0;
    // Starts below zero so that packet 0 passes the `n > last` check.
    std::int64_t last = -1;
    bool order_ok = true;
    bool contents_ok = true;
    auto take = [&](const RawPacket& packet) {
        const auto n = static_cast<std::int64_t>(packet.host_time_ns) - 1000;
        // Gaps are allowed, since dropped packets leave them; a repeated or older number fails.
        order_ok = order_ok && n > last;
        contents_ok = contents_ok && packet.bytes == packet_numbered(static_cast<std::uint64_t>(n)).bytes;
        last = n;
        ++popped;
    };
    std::uint64_t spins = 0;
    while (true) {
        if (auto packet = ring->pop()) {
            take(*packet);
            continue;
        }
        // Read only after an empty pop. The producer may push its last packets and set the flag
        // between that pop and this load, so the ring can still hold packets when the loop ends.
        if (producer_done.load(std::memory_order_acquire)) break;
        if (++spins % 64 == 0) wait_for_the_other_thread();
    }
    // After the join `accepted`, a plain integer written by the producer, is final and can be read
    // here, and the drain below misses nothing.
    producer.join();
    while (auto packet = ring->pop()) take(*packet);

    EXPECT_TRUE(order_ok);
    EXPECT_TRUE(contents_ok);
    EXPECT_EQ(popped, accepted);
    if (producer_retries) {
        // Drops are not compared here, because a retried packet adds one for each refused try.
        EXPECT_EQ(popped, total);
        EXPECT_EQ(last, static_cast<std::int64_t>(total) - 1);
    } else {
        // Without retries each refused push loses exactly one packet, so the two counts add up to
        // the total, even if nothing was dropped.
        EXPECT_EQ(popped + ring->dropped(), total);
    }
}

TEST(PacketRingTwoThreads, EveryPacketArrivesInOrderWhenTheProducerWaits) {
    run_two_threads<17>(200'000, true);
}

TEST(PacketRingTwoThreads, DropsAreCountedAndTheRestStaysInOrder) {
    run_two_threads<5>(200'000, false);
}

TEST(PacketRingTwoThreads, LidarSizedRingUnderLoad) {
    run_two_threads<4097>(300'000, false);
}

}  // namespace
}  // namespace zavrin::domain
