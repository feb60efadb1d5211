// Soak: the recorder a capture makes, fed the Livox Avia's fastest stream (7,500 triple-return
// datagrams and 200 IMU readings a second) in real time, on two cores that two busy loops share
// with it, while its disk is held up. It measures how long the disk may stall before the
// recorder refuses a packet, and the memory its queue and the process then hold; then a stall a
// second shorter, with the stream going on after it, must lose nothing and leave every packet in
// the file. The figures are printed as "RECORDER STALL:" lines.

#include "fastest_avia_stream.hpp"
#include "held_disk.hpp"
#include "platform/memory_info.hpp"
#include "recording/threaded_recording_sink.hpp"
#include "replay/session_reader.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace zavrin::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCores = 2;

// Holds this thread, and every thread it starts from now on, to the first two cores it may use.
bool keep_to_two_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < kCores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return taken == kCores && ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// Two loops that keep both cores busy for as long as they live.
class BusyLoops {
public:
    BusyLoops() {
        for (int i = 0; i < kCores; ++i) {
            loops_.emplace_back([this] {
                std::uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++spin;
                sink_.fetch_add(spin, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& loop : loops_) loop.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> loops_;
};

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The stream handed to a recorder as a capture hands it: every packet at its time.
class PacedFeed {
public:
    explicit PacedFeed(recording::RecordingSink& recorder)
        : recorder_(recorder), stream_(1'700'000'000'000'000'000) {}

    // Hands on the packets due by now; false once the recorder refused one.
    bool feed_due() {
        const auto now = Clock::now();
        while (start_ + std::chrono::nanoseconds(stream_.next_offset_ns()) <= now) {
            ++sent_;
            if (!recorder_.write_packet(stream_.next())) {
                ++refused_;
            }
        }
        std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(stream_.next_offset_ns()));
        return refused_ == 0;
    }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t refused() const { return refused_; }

private:
    recording::RecordingSink& recorder_;
    testing::FastestAviaStream stream_;
    Clock::time_point start_ = Clock::now();
    std::uint64_t sent_ = 0;
    std::uint64_t refused_ = 0;
};

std::uint64_t queued_bytes(recording::RecordingSink& recorder) {
    return dynamic_cast<recording::ThreadedRecordingSink&>(recorder).queued_packet_bytes();
}

TEST(RecorderStallSoak, TheLongestStallAtTheFastestStreamOnTwoBusyCoresLosesNothing) {
    ASSERT_TRUE(keep_to_two_cores()) << "this machine does not offer two cores to keep to";
    test_support::ScratchFolder scratch("zavrin-recorder-stall");
    ASSERT_FALSE(scratch.path().empty());
    BusyLoops busy;

    // A disk held until the queue is full: the longest stall, and what the queue holds then.
    double longest_s = 0.0;
    {
        auto disk = std::make_shared<testing::HeldDisk>();
        const std::uint64_t resident_before = platform::resident_bytes().value_or(0);
        auto recorder = testing::recorder_on_held_disk(scratch.path() / "limit.mcap", disk);
        PacedFeed feed(*recorder);
        while (feed.seconds() < 60.0 && feed.feed_due()) {
        }
        ASSERT_GT(feed.refused(), 0u) << "the queue never filled in a minute";
        // The writer is held, so the queue is as full as it gets.
        longest_s = feed.seconds();
        const std::uint64_t queued = queued_bytes(*recorder);
        const std::uint64_t resident = platform::resident_bytes().value_or(0);
        EXPECT_TRUE(disk->held());
        std::printf(
            "RECORDER STALL: the queue is full after %.2f s of the fastest stream (%llu packets); it "
            "then holds %.1f MiB as it counts them, the process %.1f MiB more than before\n",
            longest_s, static_cast<unsigned long long>(feed.sent() - feed.refused()), mib(queued),
            mib(resident - std::min(resident, resident_before)));
        disk->let_go();
        EXPECT_TRUE(recorder->close());
    }

    // A stall a second shorter, and the stream going on after it: nothing is lost.
    const double stall_s = longest_s - 1.0;
    auto disk = std::make_shared<testing::HeldDisk>();
    const std::filesystem::path path = scratch.path() / "shorter.mcap";
    auto recorder = testing::recorder_on_held_disk(path, disk);
    PacedFeed feed(*recorder);
    while (feed.seconds() < stall_s) feed.feed_due();
    const std::uint64_t queued_at_let_go = queued_bytes(*recorder);
    disk->let_go();
    const double let_go_at = feed.seconds();
    double caught_up_s = -1.0;
    while (feed.seconds() < let_go_at + 10.0) {
        feed.feed_due();
        if (caught_up_s < 0.0 && queued_bytes(*recorder) < 64 * 1024)
            caught_up_s = feed.seconds() - let_go_at;
    }
    EXPECT_EQ(feed.refused(), 0u);
    ASSERT_TRUE(recorder->close());
    EXPECT_EQ(recorder->dropped(), 0u);
    std::printf(
        "RECORDER STALL: a stall of %.2f s then 10 s more of the stream: %llu packets, %llu refused; "
        "%.1f MiB queued when the disk went on, the writer caught up %.2f s later\n",
        stall_s, static_cast<unsigned long long>(feed.sent()),
        static_cast<unsigned long long>(feed.refused()), mib(queued_at_let_go), caught_up_s);
    const replay::SessionContents contents = replay::read_session(path);
    ASSERT_EQ(contents.error, "");
    EXPECT_EQ(contents.packets.size(), feed.sent());
    // The queue covers a stall of 13 s by its sizing; a shorter reach means the writer falls
    // behind the stream or the queue counts more than it should.
    EXPECT_GT(longest_s, 12.0);
}

}  // namespace
}  // namespace zavrin::capture
