#include "replay/replay_playback.hpp"
#include "replay/replay_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zavrin::replay {
namespace {

constexpr std::uint64_t ms = 1'000'000;

struct Harness {
    ReplayPlayback playback;
    std::vector<std::uint64_t> times;
    std::vector<PacketRange> handed;
    bool backlogged = false;

    explicit Harness(std::vector<std::uint64_t> host_times) : times(std::move(host_times)) {
        playback.reset(times.size());
    }
    ReplayPlayback::Tick tick(std::int64_t now_ms, double speed = 1.0) {
        handed.clear();
        return playback.advance(
            now_ms, speed, times, [&] { return backlogged; }, [&](PacketRange r) { handed.push_back(r); });
    }
};

std::vector<std::uint64_t> spaced(std::size_t n, std::uint64_t step_ns) {
    std::vector<std::uint64_t> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = 1000 * ms + i * step_ns;
    return t;
}

struct PaceCase {
    const char* name;
    std::vector<std::uint64_t> times;
    std::int64_t second_tick_ms;  // second tick's clock reading (first tick at 0)
    double speed;
    std::uint64_t first_tick;  // packets handed over by the first tick
    std::uint64_t second_tick;
};

class PacketsPerTick : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PacketsPerTick, FollowsTheRecordedPaceWithinTheBudget) {
    const PaceCase& c = GetParam();
    Harness h(c.times);
    ASSERT_TRUE(h.playback.play(false));
    h.tick(0, c.speed);
    EXPECT_EQ(h.handed.size(), c.first_tick);
    h.tick(c.second_tick_ms, c.speed);
    EXPECT_EQ(h.handed.size(), c.second_tick);
}

INSTANTIATE_TEST_SUITE_P(
    Replay, PacketsPerTick,
    ::testing::Values(
        // 16 ms budget: the cursor packet and the one 10 ms later; the third lies at 20 ms.
        PaceCase{"ten_ms_apart", spaced(100, 10 * ms), 16, 1.0, 2, 2},
        // a stall of 2 s is capped at 250 ms of recording time
        PaceCase{"after_a_stall", spaced(1000, 10 * ms), 2000, 1.0, 2, 26},
        // 20x: 16 ms of wall time is 320 ms of recording
        PaceCase{"twenty_times", spaced(1000, 10 * ms), 16, 20.0, 33, 33},
        // a 3 s silence goes out in the same tick as the packet before it
        PaceCase{"long_silence", {0, 3000 * ms, 3005 * ms, 3100 * ms}, 16, 1.0, 2, 1},
        // a 1.5 s silence waits for the next tick
        PaceCase{"short_silence", {0, 1500 * ms, 1505 * ms, 1600 * ms}, 16, 1.0, 1, 2},
        // a host time earlier than its predecessor's counts as a gap
        PaceCase{"time_goes_back", {500 * ms, 100 * ms, 110 * ms, 900 * ms}, 16, 1.0, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayPlayback, OneTickMakesAtMostFiftyThousandSteps) {
    Harness h(std::vector<std::uint64_t>(120'000, 5 * ms));
    h.playback.play(false);
    EXPECT_EQ(h.tick(0).steps, ReplayPlayback::max_steps_per_tick);
    EXPECT_EQ(h.playback.cursor.submitted, 50'000u);
    h.tick(16);
    h.tick(32);
    EXPECT_EQ(h.playback.cursor.submitted, 120'000u);
    EXPECT_FALSE(h.playback.playing());
}

TEST(ReplayPlayback, WaitsForABackloggedWorkerOnlyAtTheFrontier) {
    Harness h(spaced(100, 10 * ms));
    h.playback.play(false);
    h.backlogged = true;
    auto t = h.tick(0);
    EXPECT_TRUE(t.waited_for_mapping);
    EXPECT_TRUE(t.limited_changed);
    EXPECT_TRUE(h.handed.empty());
    EXPECT_TRUE(h.playback.mapping_limited());
    t = h.tick(16);
    EXPECT_TRUE(t.waited_for_mapping);
    EXPECT_FALSE(t.limited_changed);  // raised once
    h.backlogged = false;
    t = h.tick(5000);  // the wait invalidated the tick clock: 16 ms budget, not 250
    EXPECT_TRUE(t.limited_changed);
    EXPECT_FALSE(h.playback.mapping_limited());
    EXPECT_EQ(h.handed.size(), 2u);

    // Browsing behind the frontier ignores the backlog and maps nothing.
    h.playback.seek(0);
    h.playback.play(false);
    h.backlogged = true;
    t = h.tick(6000);
    EXPECT_FALSE(t.waited_for_mapping);
    EXPECT_TRUE(h.handed.empty());
    EXPECT_EQ(h.playback.cursor.current, 2u);
}

TEST(ReplayPlayback, BrowsingBehindTheFrontierCatchesUpThenMapsOn) {
    Harness h(spaced(1000, 1 * ms));
    h.playback.play(false);
    for (std::int64_t now = 0; h.playback.cursor.submitted < 500; now += 16) h.tick(now);
    const auto mapped = h.playback.cursor.submitted;
    h.playback.seek(10);
    EXPECT_EQ(h.playback.cursor.submitted, mapped);  // a seek never alters the map
    h.playback.play(false);
    std::vector<PacketRange> handed;
    std::int64_t now = 10'000;
    while (h.playback.cursor.submitted < mapped + 20) {
        const auto before = h.playback.cursor.current;
        h.tick(now += 16);
        EXPECT_GT(h.playback.cursor.current, before);
        handed.insert(handed.end(), h.handed.begin(), h.handed.end());
    }
    EXPECT_GT(now, 10'000 + 16 * 10);  // the walk back to the frontier is paced
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.front().first, mapped);
}

TEST(ReplayPlayback, BeyondTheFrontierPlaysToTheEndWithoutMapping) {
    Harness h(spaced(1000, 1 * ms));
    h.playback.play(false);
    h.tick(0);
    h.playback.seek(800);
    h.playback.play(false);
    std::uint64_t handed = 0;
    for (std::int64_t now = 100; h.playback.playing(); now += 16) {
        h.tick(now);
        handed += h.handed.size();
    }
    EXPECT_EQ(handed, 0u);
    EXPECT_EQ(h.playback.cursor.current, 999u);
}

TEST(ReplayPlayback, PlayIsRefusedWithoutPacketsOrWhileBlocked) {
    Harness empty({});
    EXPECT_FALSE(empty.playback.play(false));
    EXPECT_FALSE(empty.tick(0).ran);
    Harness h(spaced(10, ms));
    EXPECT_FALSE(h.playback.play(true));
    EXPECT_FALSE(h.playback.playing());
}

TEST(ReplayPlayback, LastPacketHandedOverEndsPlayback) {
    Harness h(spaced(3, ms));
    h.playback.play(false);
    h.tick(0);
    EXPECT_EQ(h.handed.size(), 3u);
    EXPECT_FALSE(h.playback.playing());
    h.playback.play(false);  // everything handed over, cursor on the last packet
    EXPECT_TRUE(h.tick(16).ran);
    EXPECT_TRUE(h.handed.empty());
    EXPECT_FALSE(h.playback.playing());
}

TEST(ReplayPlayback, SeekAndStepsStayInsideTheSession) {
    Harness h(spaced(10, ms));
    h.playback.seek(4);
    EXPECT_EQ(h.playback.cursor.current, 4u);
    for (std::int64_t bad : {-1LL, 10LL, 1LL << 40}) {
        h.playback.play(false);
        h.playback.seek(bad);
        EXPECT_EQ(h.playback.cursor.current, 4u) << bad;
        EXPECT_FALSE(h.playback.playing());
    }
    h.playback.seek(9);
    h.playback.play(false);
    h.playback.step_forward();
    EXPECT_EQ(h.playback.cursor.current, 9u);
    EXPECT_FALSE(h.playback.playing());
    h.playback.seek(0);
    h.playback.step_back();
    EXPECT_EQ(h.playback.cursor.current, 0u);
    EXPECT_EQ(h.playback.cursor.submitted, 0u);  // moving the cursor never maps
}

TEST(ReplayPlayback, PanelsRefreshAtMostEveryHundredMilliseconds) {
    Harness h(spaced(10'000, ms));
    h.playback.play(false);
    std::vector<std::int64_t> refreshed;
    for (std::int64_t now = 0; now <= 320; now += 16)
        if (h.tick(now).panels_due) refreshed.push_back(now);
    EXPECT_EQ(refreshed, (std::vector<std::int64_t>{0, 112, 224}));
}

TEST(ReplayPlayback, SpeedIsClamped) {
    EXPECT_EQ(clamp_playback_speed(50.0), 20.0);
    EXPECT_EQ(clamp_playback_speed(0.01), 0.1);
    EXPECT_EQ(clamp_playback_speed(2.5), 2.5);
    EXPECT_EQ(clamp_playback_speed(std::nan("")), 0.1);
}

}  // namespace
}  // namespace zavrin::replay
