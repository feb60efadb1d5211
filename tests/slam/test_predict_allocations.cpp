// Counts heap allocations around the IMU prediction, which runs at the IMU rate and must not
// allocate. Kept in its own executable because it replaces the global operator new.
#include "slam/error_state_filter.hpp"
#include "slam/lio_config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
}

[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zavrin::slam {
namespace {

TEST(PredictAllocations, PredictAndPropagateAllocateNothing) {
    ErrorStateFilter filter(LioConfig{});
    filter.reset(LioState{});
    domain::ImuSample sample;
    sample.gyro = {0.1, -0.2, 0.3};
    sample.accel = {0.2, 0.1, 9.8};
    bool accepted = true;
    const long before = g_allocations.load();
    for (int i = 1; i <= 1000; ++i) {
        sample.device_time_ns = static_cast<std::uint64_t>(i) * 5'000'000ULL;
        accepted = filter.predict(sample) && accepted;
    }
    const LioState next = propagate_state(filter.state, sample);
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(next.time_ns, sample.device_time_ns);
}

}  // namespace
}  // namespace zavrin::slam
