#include "replay/playback_rate.hpp"

#include <gtest/gtest.h>

namespace zavrin::replay {
namespace {

constexpr std::uint64_t kT0 = 1'700'000'000'000'000'000ull;

TEST(PlaybackRateWindow, ReportsEachSecondOfPlaybackAndStartsAfresh) {
    PlaybackRateWindow window;
    EXPECT_FALSE(window.close_if_due(5000, kT0, 0.0));  // no traced tick yet
    for (int i = 0; i < 60; ++i) window.tick(100 + 16 * i, kT0 + 40'000'000ull * i);
    window.backpressure(16);
    window.backpressure(16);
    EXPECT_FALSE(window.close_if_due(1099, kT0 + 2'000'000'000, 0.25));
    const auto line = window.close_if_due(1100, kT0 + 2'500'000'000, 0.25);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "[rate] recording=2.500s wall=1.000s factor=2.500 backpressure=0.032s ticks=60 (bp 2) "
              "tick_hz=60.0 queue_lag=0.25s");

    // The next window opens where this one closed; a seek back gives a negative recording span.
    window.tick(1116, kT0);
    EXPECT_FALSE(window.close_if_due(2099, kT0, 0.0));
    EXPECT_EQ(window.close_if_due(2100, kT0 + 2'000'000'000, 0.0),
              "[rate] recording=-0.500s wall=1.000s factor=-0.500 backpressure=0.000s ticks=1 (bp 0) "
              "tick_hz=1.0 queue_lag=0.00s");
}

}  // namespace
}  // namespace zavrin::replay
