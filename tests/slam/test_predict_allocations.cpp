// Counts heap allocations around the IMU prediction, which runs at the IMU rate and must not
// allocate. Kept in its own executable because it replaces the global operator new.
#include "slam/error_state_filter.hpp"
#include "slam/lio_config.hpp"

#include "support/counting_new.hpp"

#include <gtest/gtest.h>

namespace zavrin::slam {
namespace {

TEST(PredictAllocations, PredictAndPropagateAllocateNothing) {
    ErrorStateFilter filter(LioConfig{});
    filter.reset(LioState{});
    domain::ImuSample sample;
    sample.gyro = {0.1, -0.2, 0.3};
    sample.accel = {0.2, 0.1, 9.8};
    bool accepted = true;
    const long before = testing::allocation_count.load();
    for (int i = 1; i <= 1000; ++i) {
        sample.device_time_ns = static_cast<std::uint64_t>(i) * 5'000'000ULL;
        accepted = filter.predict(sample) && accepted;
    }
    const LioState next = propagate_state(filter.state, sample);
    EXPECT_EQ(testing::allocation_count.load(), before);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(next.time_ns, sample.device_time_ns);
}

}  // namespace
}  // namespace zavrin::slam
