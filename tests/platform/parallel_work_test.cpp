#include "platform/parallel_work.hpp"

#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace zavrin::platform {
namespace {

struct RangeCase {
    std::size_t count;
    std::size_t grain;
};

TEST(ParallelWork, RangesCoverEveryIndexExactlyOnce) {
    const RangeCase cases[] = {{0, 1}, {1, 1}, {7, 3}, {5, 100}, {1000, 1}, {1000, 64}, {4097, 0}};
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " indices in pieces of " << c.grain);
        std::vector<std::atomic<int>> visits(c.count);
        std::atomic<bool> empty_range{false};
        parallel_ranges(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
            if (begin >= end || end > c.count) empty_range = true;
            for (std::size_t i = begin; i < end && i < c.count; ++i) ++visits[i];
        });
        EXPECT_FALSE(empty_range.load());
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i;
    }
}

TEST(ParallelWork, EachIndexIsCalledOnce) {
    std::vector<std::atomic<int>> visits(300);
    parallel_each(visits.size(), [&](std::size_t i) { ++visits[i]; });
    for (std::size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i;
}

TEST(ParallelWork, WhatAPieceThrowsReachesTheCaller) {
    EXPECT_THROW(parallel_ranges(100, 1,
                                 [](std::size_t begin, std::size_t) {
                                     if (begin == 37) throw std::runtime_error("piece 37");
                                 }),
                 std::runtime_error);
    // The loop is usable again afterwards.
    std::atomic<std::size_t> sum{0};
    parallel_each(10, [&](std::size_t i) { sum += i; });
    EXPECT_EQ(sum.load(), 45u);
}

TEST(ParallelWork, TaskGroupRunsEveryTaskAndHandsOnAFailureOnce) {
    TaskGroup group;
    std::atomic<int> ran{0};
    // Restarted many times, as a decoder that stops on a full window is.
    for (int round = 0; round < 200; ++round) group.run([&] { ++ran; });
    group.wait();
    EXPECT_EQ(ran.load(), 200);

    group.run([] { throw std::runtime_error("task failed"); });
    EXPECT_THROW(group.wait(), std::runtime_error);
    group.run([&] { ++ran; });
    EXPECT_NO_THROW(group.wait());
    EXPECT_EQ(ran.load(), 201);
}

// Only a build that runs the pieces on its own threads promises that two of them are in at once:
// TBB may run every piece on the caller's thread. The checker sees a race between two pieces only
// if they do run side by side.
TEST(ParallelWork, UnderTheThreadCheckerPiecesRunSideBySide) {
    if (!parallel_work_on_own_threads()) GTEST_SKIP() << "TBB chooses where the pieces run";
    std::atomic<int> inside{0};
    std::atomic<int> met{0};
    tbb::task_arena(2).execute([&] {
        parallel_each(2, [&](std::size_t) {
            ++inside;
            if (test_support::wait_until([&] { return inside.load() == 2; }, std::chrono::seconds(60))) ++met;
        });
    });
    EXPECT_EQ(met.load(), 2);

    TaskGroup group;
    inside = 0;
    met = 0;
    const auto meet = [&] {
        ++inside;
        if (test_support::wait_until([&] { return inside.load() == 2; }, std::chrono::seconds(60))) ++met;
    };
    group.run(meet);
    group.run(meet);
    group.wait();
    EXPECT_EQ(met.load(), 2);
}

}  // namespace
}  // namespace zavrin::platform
